// One connection to the simulator as its units and their transfers see it: the socket to write
// to, the transfers waiting for their results, and which units are still plugged in.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "completion_signal.h"
#include "simbus_protocol.h"
#include "usb_device.h"

namespace pelmor::usbkit {

// Shared (shared_ptr) by the backend's session thread and every device object of the
// connection, so a device that outlives the connection or the backend still finds it; once
// closed, everything on it fails at once.
//
// Threads: the session thread reads the socket and calls the unit*/deliverResult/close
// functions; any number of transfer threads call transfer and resetPipe.
// writeMutex_ guards writes to the socket and fd_; stateMutex_ guards everything else. A
// transfer never holds both. A result is matched under stateMutex_ and handed over outside it,
// and the waiting thread never takes stateMutex_ on its way out of a settled wait, so a woken
// transfer thread (a recording worker runs at real-time priority) never blocks on a lock the
// session thread still holds.
class SimbusConnection {
 public:
  // Takes ownership of the connected socket.
  explicit SimbusConnection(int fd);
  ~SimbusConnection();
  SimbusConnection(const SimbusConnection&) = delete;
  SimbusConnection& operator=(const SimbusConnection&) = delete;

  // The device side. Non-zero results: 1 failed (no such unit, connection gone, or a status
  // other than Ok), 2 timed out.
  int transfer(std::uint32_t unit, std::uint8_t pipe, Direction direction, std::uint8_t* buffer,
               std::uint32_t length, std::uint32_t* moved, unsigned timeoutMs);
  // A write and the read of its reply, sent together; the caller wakes once, when the read is
  // done (or the write failed). Results as transfer() gives them.
  ExchangeResult exchange(std::uint32_t unit, std::uint8_t outPipe, const std::uint8_t* out,
                          std::uint32_t outLength, std::uint8_t inPipe, std::uint8_t* in,
                          std::uint32_t inLength, unsigned timeoutMs);
  void resetPipe(std::uint32_t unit, std::uint8_t pipe);
  // Ends the unit's waiting transfers as failed; each withdraws its request from the server.
  void cancelTransfers(std::uint32_t unit);

  // The session side.
  bool send(const simbus::Message& message);
  // False when the unit is known already.
  bool unitArrived(std::uint32_t unit);
  // Fails the unit's waiting transfers; later ones fail at once.
  void unitLeft(std::uint32_t unit);
  // Hands a TransferResult to the transfer waiting for its seq; ignored when none waits (it
  // timed out and was cancelled, or the server is confused).
  void deliverResult(simbus::Message&& result);
  // The connection is lost or the backend stops: fails every waiting transfer, wakes every
  // blocked writer and closes the socket. Every unit counts as gone from here on.
  void close();

 private:
  enum class Outcome : std::uint8_t { Waiting, Answered, Failed, Cancelled };

  // One part of a waiting transfer or exchange: its seq while its result is outstanding (0 once
  // answered), then what the result said.
  struct Part {
    std::uint32_t seq = 0;
    bool answered = false;
    std::int32_t status = 0;
    std::uint32_t moved = 0;
    bool overflow = false;  // a read's reply was longer than asked for
  };

  // Lives on the waiting thread's stack. The entries in pending_ point at it while a part is
  // outstanding; the part fields are guarded by stateMutex_ until `signal` is claimed, after
  // which only the claimer writes them, until it settles.
  struct Waiter {
    explicit Waiter(std::uint32_t unitIn) : unit(unitIn) {}
    const std::uint32_t unit;
    Part write;
    Part read;
    std::uint8_t* readBuffer = nullptr;
    std::uint32_t readLength = 0;
    Outcome outcome = Outcome::Waiting;
    CompletionSignal signal;
  };

  struct Entry {
    std::uint32_t seq;
    Waiter* waiter;
  };

  // Registers the parts of `waiter` that have a write or read to wait for (`wantWrite`,
  // `wantRead`), giving them fresh seqs. False when the unit is gone or the connection closed.
  bool registerWaiter(Waiter& waiter, bool wantWrite, bool wantRead);
  // Puts the frames in `frames` on the wire and waits for `waiter` to settle, withdrawing what
  // is outstanding when it times out or is cancelled. Returns how the wait ended.
  Outcome await(Waiter& waiter, const std::vector<std::uint8_t>& frames,
                std::chrono::steady_clock::time_point deadline, bool& timedOut);
  // Withdraws an outstanding read from the server, which keeps it until it has data.
  void withdraw(const Waiter& waiter);
  // The caller holds stateMutex_.
  void eraseEntry(std::uint32_t seq);
  void eraseEntriesOf(const Waiter& waiter);
  // Ends every waiting transfer of `unit` (all of them when `everyUnit`) with `outcome`; the
  // caller holds stateMutex_.
  void endWaiting(std::uint32_t unit, bool everyUnit, Outcome outcome);

  bool sendBytes(const std::vector<std::uint8_t>& bytes);
  // This thread's buffer for outgoing frames, emptied.
  static std::vector<std::uint8_t>& sendBuffer();

  std::mutex writeMutex_;
  // -1 once closed. Writers read it under writeMutex_; the session thread, the only one that
  // closes it, may read it without.
  int fd_;

  std::mutex stateMutex_;
  bool closed_ = false;
  std::uint32_t nextSeq_ = 1;
  std::unordered_set<std::uint32_t> liveUnits_;
  // Few at a time (a transfer or exchange per unit and thread): a short vector searched in
  // place costs no allocation per transfer, as a node-based map would.
  std::vector<Entry> pending_;
};

}  // namespace pelmor::usbkit
