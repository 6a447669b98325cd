#include "sidecar.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "json_fields.h"

namespace pelmor::files {
namespace {

std::string errnoText() {
  return std::strerror(errno != 0 ? errno : EIO);
}

}  // namespace

std::string sidecarPath(const std::string& datPath) {
  return datPath + ".json";
}

std::string writeSidecar(const std::string& datPath, const RecordingDescription& description) {
  const std::string target = sidecarPath(datPath);
  const std::string temporary = target + ".part";
  std::FILE* file = std::fopen(temporary.c_str(), "w");
  if (file == nullptr) return "cannot write " + target + ": " + errnoText();
  const std::string json = fieldsToJson(describe(description));
  const bool written = std::fwrite(json.data(), 1, json.size(), file) == json.size();
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed || std::rename(temporary.c_str(), target.c_str()) != 0) {
    const std::string why = errnoText();
    std::remove(temporary.c_str());
    return "cannot write " + target + ": " + why;
  }
  return {};
}

}  // namespace pelmor::files
