// What the sigrok session writer and reader share.
#pragma once

#include <memory>
#include <string>

struct zip;  // libzip's archive (zip_t)

namespace pelmor::files {

// The bytes of the session's member `name`; `found` is false when the archive has none such or
// it cannot be read whole.
std::string zipMember(struct zip* archive, const std::string& name, bool& found);

// The session at `path` opened for reading, closed with its owner; throws std::runtime_error
// ("PATH: not a sigrok session ...") when it cannot be opened.
using ZipArchive = std::unique_ptr<struct zip, int (*)(struct zip*)>;
ZipArchive openSigrokSession(const std::string& path);

// The session's own metadata has room for the sample rate and the channel names only; the
// whole description rides along in a member of its own, which sigrok's readers leave alone.
inline constexpr const char* kSigrokDescriptionMember = "pelmor-recording.json";

// "analog-1-<channel>-<chunk>": the samples of analog channel `channel` (1, 2, ...), in
// chunks numbered from 1, as little-endian float32 volts.
inline std::string sigrokChunkName(int channel, int chunk) {
  return "analog-1-" + std::to_string(channel) + "-" + std::to_string(chunk);
}

}  // namespace pelmor::files
