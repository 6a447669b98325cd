// HDF5: the codes as a uint16 dataset "codes" (N rows x recorded channels, chunked, extended at
// every drain) with the conversion to volts on it, and the description as attributes of the
// root group. Written in single-writer/multiple-reader mode, so that the file stays consistent
// at every flush: after a crash of the writer `h5clear -s FILE` makes it open again with every
// flushed sample.
#pragma once

#include <memory>
#include <string>

#include "recording_writer.h"

namespace pelmor::files {

std::unique_ptr<RecordingWriter> createHdf5Writer(const std::string& path,
                                                  const RecordingDescription& description,
                                                  std::string& error);

}  // namespace pelmor::files
