#include "recording_writer.h"

#include "hdf5_writer.h"
#include "sigrok_writer.h"
#include "text_writers.h"

namespace pelmor::files {

std::unique_ptr<RecordingWriter> createWriter(RecordingFormat format, const std::string& path,
                                              const RecordingDescription& description, bool sidecar,
                                              std::string& error) {
  switch (format) {
    case RecordingFormat::Dat:
      return createDatWriter(path, description, sidecar, error);
    case RecordingFormat::Csv:
      return createCsvWriter(path, description, error);
    case RecordingFormat::Hdf5:
      return createHdf5Writer(path, description, error);
    case RecordingFormat::Sigrok:
      return createSigrokWriter(path, description, error);
  }
  error = "unknown format";
  return nullptr;
}

}  // namespace pelmor::files
