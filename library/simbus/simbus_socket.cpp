#include "simbus_socket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace pelmor::simbus {
namespace {

// 0 when the name does not fit: two long names must never meet on one cut-off address.
socklen_t fillAddress(const std::string& name, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (name.size() > sizeof addr.sun_path - 1) {
    errno = ENAMETOOLONG;
    return 0;
  }
  // Abstract namespace: a leading NUL, no file on disk.
  std::memcpy(addr.sun_path + 1, name.data(), name.size());
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

}  // namespace

std::string socketName(uid_t uid) {
  return "pelmor-sim." + std::to_string(uid);
}

std::string defaultBusName() {
  // The one setting read from the environment: lets several simulators (tests, tools, users)
  // run side by side. Whatever the name, both ends still check the peer's user.
  const char* chosen = std::getenv(kBusVariable);
  if (chosen != nullptr && *chosen != '\0') return chosen;
  return socketName(getuid());
}

int listenForClients(const std::string& name) {
  sockaddr_un addr;
  const socklen_t len = fillAddress(name, addr);
  if (len == 0) return -1;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd, 64) != 0) {
    const int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

int connectToSimulator(const std::string& name, ConnectFailure* why) {
  ConnectFailure ignored = ConnectFailure::None;
  ConnectFailure& failure = why != nullptr ? *why : ignored;
  failure = ConnectFailure::Failed;
  // Non-blocking connect: a simulator whose accept backlog is full answers EAGAIN at once
  // instead of holding the caller (and with it PELMOR_Unload); the caller tries again later.
  sockaddr_un addr;
  const socklen_t len = fillAddress(name, addr);
  if (len == 0) return -1;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    const int cause = errno;
    close(fd);
    if (cause == ECONNREFUSED || cause == ENOENT) failure = ConnectFailure::NotListening;
    if (cause == EAGAIN) failure = ConnectFailure::Busy;
    return -1;
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    close(fd);
    return -1;
  }
  if (!peerIsSameUser(fd)) {
    close(fd);
    failure = ConnectFailure::OtherUser;
    return -1;
  }
  failure = ConnectFailure::None;
  return fd;
}

bool peerIsSameUser(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == getuid();
}

bool writeAll(int fd, const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace pelmor::simbus
