#include "spare_transfers.h"

namespace pelmor::usbkit {

namespace {

// A transfer's last run must not leak into the next: flags, status and length are not all
// written again by the fill helpers.
void clear(libusb_transfer& transfer) {
  transfer.dev_handle = nullptr;
  transfer.flags = 0;
  transfer.endpoint = 0;
  transfer.type = 0;
  transfer.timeout = 0;
  transfer.status = LIBUSB_TRANSFER_COMPLETED;
  transfer.length = 0;
  transfer.actual_length = 0;
  transfer.callback = nullptr;
  transfer.user_data = nullptr;
  transfer.buffer = nullptr;
  transfer.num_iso_packets = 0;
}

}  // namespace

SpareTransfers::~SpareTransfers() {
  for (auto& slot : slots_) libusb_free_transfer(slot.exchange(nullptr));
}

libusb_transfer* SpareTransfers::take() {
  for (auto& slot : slots_) {
    if (libusb_transfer* const kept = slot.exchange(nullptr, std::memory_order_acquire)) {
      clear(*kept);
      return kept;
    }
  }
  return libusb_alloc_transfer(0);
}

void SpareTransfers::give(libusb_transfer* transfer) {
  if (transfer == nullptr) return;
  for (auto& slot : slots_) {
    libusb_transfer* empty = nullptr;
    if (slot.compare_exchange_strong(empty, transfer, std::memory_order_release,
                                     std::memory_order_relaxed)) {
      return;
    }
  }
  libusb_free_transfer(transfer);
}

}  // namespace pelmor::usbkit
