// One connection to the simulator as its units and their transfers see it: the socket to write
// to, the transfers waiting for their results, and which units are still plugged in.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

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
// transfer never holds both.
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

  // Lives on the waiting transfer's stack; the map below points at it while it waits.
  struct PendingTransfer {
    explicit PendingTransfer(std::uint32_t unitIn) : unit(unitIn) {}
    const std::uint32_t unit;
    Outcome outcome = Outcome::Waiting;
    simbus::Message result;
    std::condition_variable settled;
  };

  bool sendBytes(const std::vector<std::uint8_t>& bytes);
  // Marks a waiting transfer failed and wakes it; the caller holds stateMutex_.
  static void fail(PendingTransfer& pending);

  std::mutex writeMutex_;
  // -1 once closed. Writers read it under writeMutex_; the session thread, the only one that
  // closes it, may read it without.
  int fd_;

  std::mutex stateMutex_;
  bool closed_ = false;
  std::uint32_t nextSeq_ = 1;
  std::unordered_set<std::uint32_t> liveUnits_;
  std::unordered_map<std::uint32_t, PendingTransfer*> pending_;  // by seq
};

}  // namespace pelmor::usbkit
