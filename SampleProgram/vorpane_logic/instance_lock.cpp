#include "instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vorpane {
namespace {

// A bus name may hold any byte; the file name keeps letters, digits, '.', '-' and '_' and
// writes every other byte as %XX, so that two names never share a file.
std::string fileNamePart(const std::string& busName) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : busName) {
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                       (byte >= '0' && byte <= '9') || byte == '.' || byte == '-' || byte == '_';
    if (plain && !(out.empty() && byte == '.')) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

}  // namespace

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

std::string InstanceLock::pathFor(const char* runtimeDir, uid_t uid, const std::string& busName) {
  const std::string world = busName.empty() ? std::string() : "-bus-" + fileNamePart(busName);
  if (runtimeDir != nullptr && runtimeDir[0] == '/') {
    return std::string(runtimeDir) + "/vorpane" + world + ".lock";
  }
  return "/tmp/vorpane-" + std::to_string(uid) + world + ".lock";
}

std::string InstanceLock::defaultPath() {
  const char* bus = std::getenv("PELMOR_SIM_BUS");
  return pathFor(std::getenv("XDG_RUNTIME_DIR"), ::getuid(), bus != nullptr ? bus : "");
}

InstanceLock::Result InstanceLock::acquire(const std::string& path, std::string& error) {
  if (fd_ >= 0) return Result::Acquired;
  // No link followed and the owner checked: in /tmp another user could have put something
  // there first.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = path + ": " + std::strerror(errno);
    return Result::Failed;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || info.st_uid != ::getuid() || !S_ISREG(info.st_mode)) {
    ::close(fd);
    error = path + ": not a file of this user";
    return Result::Failed;
  }
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const int why = errno;
    ::close(fd);
    if (why == EWOULDBLOCK) return Result::HeldElsewhere;
    error = path + ": " + std::strerror(why);
    return Result::Failed;
  }
  fd_ = fd;
  return Result::Acquired;
}

}  // namespace vorpane
