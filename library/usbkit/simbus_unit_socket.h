// A unit's own connection to the simulator, for its transfers: the thread that transfers writes
// the frames and reads the results itself. A result thus wakes the one thread waiting for it,
// with no other thread in between, and a recording worker's exchange costs one socket round
// trip.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "simbus_protocol.h"
#include "usb_device.h"

namespace pelmor::usbkit {

// Threads: one transfer at a time (transfer, exchange, resetPipe): the owner serialises them.
// cancelTransfers and markGone may come from any thread at any time.
class SimbusUnitSocket {
 public:
  // Connects to the simulator at `busName` as a transfer connection for `unit`; null when no
  // simulator answers there.
  static std::unique_ptr<SimbusUnitSocket> open(const std::string& busName, std::uint32_t unit);
  ~SimbusUnitSocket();
  SimbusUnitSocket(const SimbusUnitSocket&) = delete;
  SimbusUnitSocket& operator=(const SimbusUnitSocket&) = delete;

  // Results as SimbusConnection gives them: 0 done, 1 failed, 2 timed out.
  int transfer(std::uint8_t pipe, Direction direction, std::uint8_t* buffer, std::uint32_t length,
               std::uint32_t* moved, unsigned timeoutMs);
  ExchangeResult exchange(std::uint8_t outPipe, const std::uint8_t* out, std::uint32_t outLength,
                          std::uint8_t inPipe, std::uint8_t* in, std::uint32_t inLength,
                          unsigned timeoutMs);
  void resetPipe(std::uint8_t pipe);

  // Ends the transfer waiting now, if any, as failed; it withdraws its read from the server.
  void cancelTransfers();
  // The unit left, or its bus connection was lost or closed: the waiting transfer and every
  // later one fail at once. `connectionLost` also shuts the socket down, so that a write
  // blocked on it returns.
  void markGone(bool connectionLost);
  // The socket itself failed (the simulator hung up, or sent what cannot be read); the owner
  // sends the unit's transfers another way.
  bool broken() const { return broken_.load(std::memory_order_acquire); }
  // The simulator refused the socket (it serves only so many clients at once): it is broken
  // and none of its requests reached the unit, so the one that failed may go another way.
  bool refused() const { return refused_.load(std::memory_order_acquire); }

 private:
  SimbusUnitSocket(int fd, int wakeFd, std::uint32_t unit);

  // One outstanding request: a write or a read, by the seq it went out with.
  struct Request {
    std::uint32_t seq = 0;  // 0: none
    bool answered = false;
    std::int32_t status = 0;
    std::uint32_t moved = 0;
    bool overflow = false;
    std::uint8_t* buffer = nullptr;  // a read's
    std::uint32_t length = 0;        // a read's
  };
  enum class End : std::uint8_t { Answered, TimedOut, Cancelled, Gone, Broken };

  std::uint32_t freshSeq();
  // Sends `out_` and reads results until the read (or, without one, the write) is answered,
  // the write fails, or the wait ends otherwise. A read left waiting at the server is withdrawn
  // unless the unit or the connection is gone.
  End run(Request& write, Request& read, std::chrono::steady_clock::time_point deadline);
  // Takes the results already received; true when the exchange is settled.
  bool takeResults(Request& write, Request& read);
  // Waits until the socket or the wake-up turns readable, or `deadline`; reads what came.
  // False when the socket failed.
  bool receive(std::chrono::steady_clock::time_point deadline);
  // After the socket broke: reads what the simulator still sent, to learn whether that was a
  // refusal.
  void lookForRefusal();
  void withdraw(const Request& read);
  bool sendOut();
  void breakDown();

  const int fd_;
  const int wakeFd_;  // an eventfd: cancelTransfers and markGone wake the waiting thread
  const std::uint32_t unit_;
  std::uint32_t nextSeq_ = 1;
  bool answeredOnce_ = false;  // a result came: the simulator served this socket
  std::atomic<bool> gone_{false};
  std::atomic<bool> broken_{false};
  std::atomic<bool> refused_{false};
  std::atomic<std::uint64_t> cancels_{0};
  std::vector<std::uint8_t> out_;  // the frames of the transfer on its way
  std::vector<std::uint8_t> in_;   // received, [inBegin_, inEnd_) not read yet
  std::size_t inBegin_ = 0;
  std::size_t inEnd_ = 0;
};

}  // namespace pelmor::usbkit
