// One client connection: reads its command lines, answers them in the format libiio's network
// back-end parses (a decimal result line, then the data it announces), and owns the recordings
// of the buffers it opened. Ending the session, for whatever reason, stops them.
//
// Threads: run() on the connection's own thread; the session is used by no other.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "command_parser.h"
#include "line_buffer.h"
#include "unit_table.h"

namespace pelmor::iiod {

struct SessionLimits {
  std::size_t maxLine = 4096;                      // a longer command line is refused
  std::size_t maxAttributeBytes = 4096;            // a longer WRITE payload ends the connection
  std::chrono::milliseconds stallTimeout{10'000};  // a send that cannot progress this long
  int sendBuffer = 256 * 1024;  // the kernel's output buffer per client: what a stall may hold
};

inline constexpr std::string_view kServerVersion = "0.1.0";
// What VERSION answers: libiio's major and minor, and a seven-character tag.
inline constexpr std::string_view kVersionLine = "0.24.pelmor0\n";

class Session {
 public:
  Session(int fd, std::string peer, UnitTable& units, const SessionLimits& limits,
          const std::atomic<bool>& stopping);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Serves the connection until EXIT, the peer leaves, a send stalls or the server stops.
  void run();

 private:
  struct OpenBuffer {
    std::uint32_t mask = 0;
    std::size_t sampleSize = 0;
    std::int64_t periodNs = 0;  // of the recording; 0 on the external clock
  };

  bool handle(const Command& command);  // false ends the session
  bool readBuffer(int unit, const OpenBuffer& buffer, std::uint64_t bytes);
  bool handleRead(const Command& command);
  bool handleWrite(const Command& command);
  bool handleOpen(const Command& command);
  std::optional<int> openUnit(std::string_view device) const;

  bool fill();  // receives more bytes into in_; false at the end of the connection
  bool readPayload(std::size_t size, std::string& out);
  bool sendAll(std::string_view data);
  bool sendValue(long long value);
  // Waits up to `wait` for the peer to hang up; true when it did.
  bool peerGone(std::chrono::milliseconds wait) const;
  // After a failed send or receive (its errno), or a poll that saw the connection end (0: the
  // socket's pending error): when the kernel gave up on the link, that is the end reason.
  void noteLinkDead(int error = 0);
  void closeAll(std::string_view reason);

  int fd_;
  std::string peer_;
  UnitTable& units_;
  SessionLimits limits_;
  const std::atomic<bool>& stopping_;
  LineBuffer in_;
  std::map<int, OpenBuffer> open_;
  std::chrono::milliseconds timeout_{0};  // TIMEOUT: the longest a READBUF waits for samples
  std::string endReason_ = "client disconnected";
  std::vector<std::int16_t> ch1_, ch2_;
};

}  // namespace pelmor::iiod
