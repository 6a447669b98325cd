// Transfer objects kept between the exchanges on one unit, so that the worker polling it
// allocates none once it has run. Lock-free: a taker on another thread finds the slots empty at
// worst and allocates, a giver finds them full and frees.
#pragma once

#include <libusb.h>

#include <array>
#include <atomic>

namespace pelmor::usbkit {

// Threads: any. A transfer is given back only once it completed (or never went out).
class SpareTransfers {
 public:
  SpareTransfers() = default;
  ~SpareTransfers();
  SpareTransfers(const SpareTransfers&) = delete;
  SpareTransfers& operator=(const SpareTransfers&) = delete;

  // One kept from an earlier run, cleared as libusb_alloc_transfer(0) leaves a new one, or a
  // new one. nullptr when memory ran out.
  libusb_transfer* take();
  // Keeps `transfer` for a later take when a slot is free, else frees it. Null is ignored.
  void give(libusb_transfer* transfer);

 private:
  // Two: an exchange holds a write and a read.
  std::array<std::atomic<libusb_transfer*>, 2> slots_{};
};

}  // namespace pelmor::usbkit
