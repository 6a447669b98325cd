/*
 * Opens a serial port raw and exchanges one text line for one reply line over it, blocking the
 * caller until a newline arrives or the deadline passes. A failed open leaves the descriptor
 * empty, which makes request() refuse at once. Bytes read beyond a reply's newline stay in
 * pending_ between calls.
 */
#include "host_control.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace pelmor::usbvm {
namespace {

// Only a safety net: pelmor-redir answers at once.
constexpr auto kReplyDeadline = std::chrono::seconds(30);

}  // namespace

HostControl::HostControl(const std::string& ttyPath)
    : tty_(::open(ttyPath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {
  termios mode{};
  if (!tty_ || ::tcgetattr(tty_.get(), &mode) != 0) {
    tty_.reset();
    return;
  }
  // No echo, no line editing, no CR/LF translation: the bytes as they are.
  ::cfmakeraw(&mode);
  ::cfsetspeed(&mode, B115200);
  ::tcsetattr(tty_.get(), TCSANOW, &mode);
  ::tcflush(tty_.get(), TCIOFLUSH);
}

bool HostControl::request(const std::string& line, std::string& reply) {
  reply.clear();
  if (!tty_) {
    reply = "the control line is not open";
    return false;
  }
  const std::string out = line + "\n";
  if (::write(tty_.get(), out.data(), out.size()) != static_cast<ssize_t>(out.size())) {
    reply = std::string("cannot write the control line: ") + std::strerror(errno);
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + kReplyDeadline;
  for (;;) {
    // The buffer is searched before polling, since an earlier read may already hold a full line.
    // With "ok\nab" pending, reply becomes "ok" and "ab" stays.
    if (const auto end = pending_.find('\n'); end != std::string::npos) {
      reply = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return reply == "ok";
    }
    // Recomputed on every pass, so a reply arriving in fragments shares one deadline.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd ready{tty_.get(), POLLIN, 0};
    if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
      reply = "no reply to '" + line + "'";
      return false;
    }
    char buffer[256];
    const ssize_t got = ::read(tty_.get(), buffer, sizeof(buffer));
    if (got > 0) pending_.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace pelmor::usbvm
