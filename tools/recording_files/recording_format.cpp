#include "recording_format.h"

#include <algorithm>
#include <cctype>

namespace pelmor::files {

std::optional<RecordingFormat> formatFromName(std::string_view name) {
  if (name == "dat") return RecordingFormat::Dat;
  if (name == "csv") return RecordingFormat::Csv;
  if (name == "h5" || name == "hdf5") return RecordingFormat::Hdf5;
  if (name == "sr") return RecordingFormat::Sigrok;
  return std::nullopt;
}

std::optional<RecordingFormat> formatFromPath(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  const std::size_t slash = path.rfind('/');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return std::nullopt;
  }
  std::string extension(path.substr(dot + 1));
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return formatFromName(extension);
}

std::string_view formatName(RecordingFormat format) {
  switch (format) {
    case RecordingFormat::Dat:
      return "dat";
    case RecordingFormat::Csv:
      return "csv";
    case RecordingFormat::Hdf5:
      return "h5";
    case RecordingFormat::Sigrok:
      return "sr";
  }
  return "dat";
}

}  // namespace pelmor::files
