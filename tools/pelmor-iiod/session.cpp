#include "session.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "device_model.h"
#include "server_log.h"

namespace pelmor::iiod {
namespace {

constexpr int kChunkPairs = 16384;
// How long a buffer read waits between drains: about the time the samples still owed take to
// arrive (the library itself collects them every 10 ms or more), within these bounds. libiio's
// clients take a buffer only once it is whole, so sending its parts sooner gains them nothing:
// the longest wait keeps the drains, sends and wake-ups per buffer few (a 4096-sample buffer at
// 10 kHz goes in 2 or 3 sends instead of 20). A client leaving or the server stopping still
// ends the wait at once (the wait is a poll on the connection).
constexpr auto kShortestWait = std::chrono::milliseconds(2);
constexpr auto kLongestWait = std::chrono::milliseconds(200);

constexpr std::string_view kHelp =
    "Available commands:\n"
    "\tHELP\n\tEXIT\n\tPRINT\n\tVERSION\n\tTIMEOUT <timeout_ms>\n"
    "\tOPEN <device> <samples_count> <mask>\n\tCLOSE <device>\n"
    "\tREAD <device> DEBUG|BUFFER|[INPUT|OUTPUT <channel>] [<attribute>]\n"
    "\tWRITE <device> DEBUG|BUFFER|[INPUT|OUTPUT <channel>] [<attribute>] <bytes_count>\n"
    "\tREADBUF <device> <bytes_count>\n\tGETTRIG <device>\n\tSETTRIG <device> [<trigger>]\n"
    "\tSET <device> BUFFERS_COUNT <count>\n";

bool parseMask(std::string_view text, std::uint32_t& mask) {
  if (text.size() != 8) return false;
  mask = 0;
  for (char c : text) {
    int digit = 0;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      return false;
    mask = mask << 4 | static_cast<std::uint32_t>(digit);
  }
  return true;
}

// A command line for the log: at most 200 characters, control bytes as '?'.
std::string printable(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  std::string out;
  for (char c : line.substr(0, 200)) out += (c >= 0x20 && c < 0x7f) ? c : '?';
  if (line.size() > 200) out += "...";
  return out;
}

}  // namespace

Session::Session(int fd, std::string peer, UnitTable& units, const SessionLimits& limits,
                 const std::atomic<bool>& stopping)
    : fd_(fd),
      peer_(std::move(peer)),
      units_(units),
      limits_(limits),
      stopping_(stopping),
      in_(limits.maxLine) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(limits_.stallTimeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>(limits_.stallTimeout.count() % 1000 * 1000);
  setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &limits_.sendBuffer, sizeof limits_.sendBuffer);
  // A dead link (cable pulled, peer's machine gone) shows no error on its own while the output
  // still fits the send buffer, which at a slow stream can take minutes to fill. Data left
  // unacknowledged for the stall time-out ends the connection instead, and keepalive probes
  // after the same idle time find a dead peer of a connection that sends nothing.
  const auto stallMs = static_cast<unsigned>(limits_.stallTimeout.count());
  setsockopt(fd_, IPPROTO_TCP, TCP_USER_TIMEOUT, &stallMs, sizeof stallMs);
  const int on = 1;
  const int idle = std::max(1, static_cast<int>(stallMs / 1000));
  const int interval = std::max(1, idle / 3);
  const int probes = 3;
  setsockopt(fd_, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  setsockopt(fd_, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  setsockopt(fd_, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  setsockopt(fd_, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
}

void Session::noteLinkDead(int error) {
  socklen_t size = sizeof error;
  if (error == 0 && getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return;
  if (error == 0) return;
  // A reset or a closed pipe is the client leaving: the default reason says so already.
  if (error != ETIMEDOUT && error != EHOSTUNREACH && error != ENETUNREACH) return;
  // The kernel gave up: for the stall time-out the peer acknowledged no data, either because
  // the link is dead or because the client stopped reading (a closed window); the kernel does
  // not tell which.
  endReason_ =
      "client stalled: nothing acknowledged for " + std::to_string(limits_.stallTimeout.count()) +
      " ms (it stopped reading, or the link is dead: " + std::strerror(error) + "), dropped";
  logLine(peer_ + ": " + endReason_);
}

Session::~Session() {
  closeAll(stopping_ ? "server stopping" : endReason_);
}

void Session::closeAll(std::string_view reason) {
  for (const auto& [unit, buffer] : open_) units_.stopRecording(unit, this, reason);
  open_.clear();
}

void Session::run() {
  std::string line;
  while (!stopping_) {
    const LineBuffer::Next next = in_.nextLine(line);
    if (next == LineBuffer::Next::NeedMore) {
      if (!fill()) return;
      continue;
    }
    if (next == LineBuffer::Next::Overlong) {
      logLine(peer_ + ": command line longer than " + std::to_string(limits_.maxLine) +
              " bytes refused");
      if (!sendValue(-EINVAL)) return;
      continue;
    }
    logVerbose(peer_ + ": " + printable(line));
    const Command command = parseCommand(line);
    if (!handle(command)) return;
  }
  endReason_ = "server stopping";
}

bool Session::fill() {
  char chunk[4096];
  while (true) {
    const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    if (n > 0) {
      in_.append(chunk, static_cast<std::size_t>(n));
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) noteLinkDead(errno);
    return false;
  }
}

bool Session::readPayload(std::size_t size, std::string& out) {
  out.resize(size);
  std::size_t got = in_.take(out.data(), size);
  while (got < size) {
    if (!fill()) return false;
    got += in_.take(out.data() + got, size - got);
  }
  return true;
}

bool Session::sendAll(std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      endReason_ = "client stalled: it read nothing for " +
                   std::to_string(limits_.stallTimeout.count()) + " ms, dropped";
      logLine(peer_ + ": " + endReason_);
    } else if (n < 0) {
      noteLinkDead(errno);
    }
    return false;
  }
  return true;
}

bool Session::sendValue(long long value) {
  return sendAll(std::to_string(value) + "\n");
}

bool Session::peerGone(std::chrono::milliseconds wait) const {
  pollfd p{fd_, POLLRDHUP, 0};
  if (poll(&p, 1, static_cast<int>(wait.count())) < 0) return errno != EINTR;
  return (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

std::optional<int> Session::openUnit(std::string_view device) const {
  std::array<bool, kUnitCount> opened{};
  for (const auto& [unit, buffer] : open_) opened[unit] = true;
  return findUnit(device, opened);
}

bool Session::handle(const Command& c) {
  switch (c.kind) {
    case CommandKind::Empty:
      return true;
    case CommandKind::Invalid:
      return sendValue(-EINVAL);
    case CommandKind::Exit:
      endReason_ = "client left";
      return false;
    case CommandKind::Help:
      return sendAll(kHelp);
    case CommandKind::Version:
      return sendAll(kVersionLine);
    case CommandKind::Print: {
      const std::string xml = contextXml(units_.present(), kServerVersion);
      return sendAll(std::to_string(xml.size()) + "\n" + xml + "\n");
    }
    case CommandKind::ZPrint:
      return sendValue(-EINVAL);  // no compressed form: the client asks PRINT instead
    case CommandKind::Timeout:
      timeout_ = std::chrono::milliseconds(std::min<std::uint64_t>(c.number, 86'400'000));
      return sendValue(0);
    case CommandKind::Open:
      return handleOpen(c);
    case CommandKind::Close: {
      const auto unit = openUnit(c.device);
      if (!unit) return sendValue(findUnit(c.device, units_.present()) ? -ENXIO : -ENODEV);
      units_.stopRecording(*unit, this, "buffer closed by the client");
      open_.erase(*unit);
      return sendValue(0);
    }
    case CommandKind::ReadBuf: {
      const auto unit = openUnit(c.device);
      if (!unit) return sendValue(findUnit(c.device, units_.present()) ? -EBADF : -ENODEV);
      return readBuffer(*unit, open_.at(*unit), c.number);
    }
    case CommandKind::WriteBuf:
      return sendValue(findUnit(c.device, units_.present()) ? -ENOSYS : -ENODEV);
    case CommandKind::Read:
      return handleRead(c);
    case CommandKind::Write:
      return handleWrite(c);
    case CommandKind::GetTrig:
      return sendValue(findUnit(c.device, units_.present()) ? -ENOENT : -ENODEV);
    case CommandKind::SetTrig:
      if (!findUnit(c.device, units_.present())) return sendValue(-ENODEV);
      return sendValue(c.trigger.empty() ? 0 : -ENOENT);
    case CommandKind::SetBuffersCount:
      if (!findUnit(c.device, units_.present())) return sendValue(-ENODEV);
      return sendValue(c.number >= 1 ? 0 : -EINVAL);
  }
  return sendValue(-EINVAL);
}

bool Session::handleOpen(const Command& c) {
  const auto unit = findUnit(c.device, units_.present());
  if (!unit) return sendValue(-ENODEV);
  std::uint32_t mask = 0;
  if (c.cyclic || !parseMask(c.mask, mask) || (mask & 3) == 0 || (mask & ~3U) != 0)
    return sendValue(-EINVAL);
  if (open_.contains(*unit)) return sendValue(-EBUSY);
  const int r = units_.startRecording(*unit, mask, this, peer_);
  if (r == 0) open_[*unit] = OpenBuffer{mask, mask == 3 ? 4U : 2U, units_.recordingPeriodNs(*unit)};
  return sendValue(r);
}

bool Session::readBuffer(int unit, const OpenBuffer& buffer, std::uint64_t bytes) {
  std::uint64_t remaining = bytes - bytes % buffer.sampleSize;
  if (remaining == 0) return sendValue(0);
  bool first = true;
  auto lastData = std::chrono::steady_clock::now();
  char maskLine[16];
  std::snprintf(maskLine, sizeof maskLine, "%08x\n", buffer.mask);
  ch1_.resize(kChunkPairs);
  ch2_.resize(kChunkPairs);
  std::string out;
  while (remaining >= buffer.sampleSize) {
    const auto wanted =
        static_cast<int>(std::min<std::uint64_t>(remaining / buffer.sampleSize, kChunkPairs));
    const DrainResult d = units_.drain(unit, ch1_.data(), ch2_.data(), wanted);
    if (d.pairs > 0) {
      const std::size_t size = static_cast<std::size_t>(d.pairs) * buffer.sampleSize;
      out = std::to_string(size) + "\n";
      if (first) out += maskLine;
      const std::size_t header = out.size();
      out.resize(header + size);
      char* p = out.data() + header;
      for (int i = 0; i < d.pairs; ++i) {
        for (int ch = 0; ch < 2; ++ch) {
          if (!(buffer.mask >> ch & 1)) continue;
          const auto code = static_cast<std::uint16_t>((ch == 0 ? ch1_ : ch2_)[i]);
          *p++ = static_cast<char>(code & 0xff);
          *p++ = static_cast<char>(code >> 8);
        }
      }
      if (!sendAll(out)) return false;
      remaining -= size;
      first = false;
      lastData = std::chrono::steady_clock::now();
      if (d.pairs == wanted) continue;  // more may be ready at once
    } else if (d.error != 0) {
      units_.noteEnd(unit, d.reason);
      return sendValue(d.error);
    } else if (timeout_.count() > 0 && std::chrono::steady_clock::now() - lastData > timeout_) {
      return sendValue(-ETIMEDOUT);
    }
    if (remaining < buffer.sampleSize) break;
    if (stopping_) return false;
    const auto owed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::nanoseconds(
            buffer.periodNs > 0
                ? static_cast<std::int64_t>(remaining / buffer.sampleSize) * buffer.periodNs
                : std::int64_t{kLongestWait.count()} * 1'000'000));
    if (peerGone(std::clamp(owed, kShortestWait, kLongestWait))) {
      noteLinkDead();
      return false;
    }
  }
  return true;
}

bool Session::handleRead(const Command& c) {
  const auto unit = findUnit(c.device, units_.present());
  if (!unit) return sendValue(-ENODEV);
  std::string value;
  int r = -ENOENT;
  if (c.attribute.empty()) {
    // Every attribute of the set at once: per attribute a big-endian 32-bit length (or negative
    // errno), then the value padded to 4 bytes, as libiio's read-all calls unpack.
    std::optional<int> channel;
    if (c.scope == AttrScope::Channel) {
      channel = findChannel(c.channel, c.output);
      if (!channel) return sendValue(-ENXIO);
    }
    const auto add = [&value](int result, const std::string& text) {
      const auto n =
          static_cast<std::uint32_t>(result < 0 ? result : static_cast<int>(text.size()));
      for (int shift = 24; shift >= 0; shift -= 8) value += static_cast<char>(n >> shift & 0xff);
      if (result < 0) return;
      value += text;
      value.append((4 - text.size() % 4) % 4, '\0');
    };
    std::string one;
    if (c.scope == AttrScope::Device) {
      for (std::string_view name : kDeviceAttributes)
        add(units_.readDeviceAttribute(*unit, name, one), one);
    } else if (c.scope == AttrScope::Channel) {
      for (std::string_view name : kChannelAttributes)
        add(units_.readChannelAttribute(*unit, *channel, name, one), one);
    }
    r = 0;
  } else if (c.scope == AttrScope::Device) {
    r = units_.readDeviceAttribute(*unit, c.attribute, value);
  } else if (c.scope == AttrScope::Channel) {
    const auto channel = findChannel(c.channel, c.output);
    r = !channel ? -ENXIO
        : isChannelAttribute(c.attribute)
            ? units_.readChannelAttribute(*unit, *channel, c.attribute, value)
            : -ENOENT;
  }
  if (r < 0) return sendValue(r);
  return sendAll(std::to_string(value.size()) + "\n" + value + "\n");
}

bool Session::handleWrite(const Command& c) {
  if (c.number > limits_.maxAttributeBytes) {
    // The payload that follows cannot be skipped safely at any length: end the connection.
    logLine(peer_ + ": attribute value of " + std::to_string(c.number) +
            " bytes refused, connection closed");
    sendValue(-EFBIG);
    endReason_ = "client sent an oversized attribute value";
    return false;
  }
  std::string value;
  if (!readPayload(static_cast<std::size_t>(c.number), value)) return false;
  const auto unit = findUnit(c.device, units_.present());
  if (!unit) return sendValue(-ENODEV);
  int r = -ENOENT;
  if (c.attribute.empty()) {
    r = -ENOSYS;
  } else if (c.scope == AttrScope::Device) {
    r = units_.writeDeviceAttribute(*unit, c.attribute, value);
  } else if (c.scope == AttrScope::Channel) {
    const auto channel = findChannel(c.channel, c.output);
    r = !channel ? -ENXIO : isChannelAttribute(c.attribute) ? -EACCES : -ENOENT;
  }
  if (r < 0) return sendValue(r);
  return sendValue(static_cast<long long>(c.number));
}

}  // namespace pelmor::iiod
