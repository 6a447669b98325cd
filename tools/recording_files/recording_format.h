// The four file formats a recording can be kept in, and which one a file name asks for.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pelmor::files {

enum class RecordingFormat {
  Dat,     // the sample application's "CH1,CH2" lines of codes, nothing else (a JSON sidecar
           // beside it may hold the description)
  Csv,     // "# key: value" lines, a header, then time and volts per recorded channel
  Hdf5,    // codes as uint16 N x channels with the description as attributes
  Sigrok,  // a sigrok session (.sr): volts per channel, for sigrok-cli and PulseView
};

// dat, csv, h5 (or hdf5), sr; nullopt for anything else.
std::optional<RecordingFormat> formatFromName(std::string_view name);
// By the file name's extension (.dat, .csv, .h5/.hdf5, .sr); nullopt for another one.
std::optional<RecordingFormat> formatFromPath(std::string_view path);
std::string_view formatName(RecordingFormat format);

}  // namespace pelmor::files
