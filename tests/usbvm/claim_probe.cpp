/*
 * Walks the bus, tries to claim interface 0 of each matching unit and gives it straight back, then
 * prints how the attempts ended.
 */
#include "claim_probe.h"

#include <libusb.h>

#include <iostream>

#include "unit_identity.h"

namespace pelmor::usbvm {
using usbkit::kProductId;
using usbkit::kVendorId;

int runClaimProbe() {
  libusb_context* context = nullptr;
  if (libusb_init(&context) != LIBUSB_SUCCESS) return 1;
  libusb_device** devices = nullptr;
  const ssize_t count = libusb_get_device_list(context, &devices);
  int claimable = 0;
  int busy = 0;
  int other = 0;
  for (ssize_t i = 0; i < count; ++i) {
    libusb_device_descriptor descriptor{};
    // Devices with an unreadable descriptor or another identity are left out of all three counts.
    if (libusb_get_device_descriptor(devices[i], &descriptor) != LIBUSB_SUCCESS ||
        descriptor.idVendor != kVendorId || descriptor.idProduct != kProductId) {
      continue;
    }
    libusb_device_handle* handle = nullptr;
    if (libusb_open(devices[i], &handle) != LIBUSB_SUCCESS) {
      // A unit that cannot be opened was never tested for a claim, so it does not count as busy.
      ++other;
      continue;
    }
    const int claimed = libusb_claim_interface(handle, 0);
    if (claimed == LIBUSB_SUCCESS) {
      ++claimable;
      libusb_release_interface(handle, 0);
    } else if (claimed == LIBUSB_ERROR_BUSY) {
      // Busy means another program or driver holds the interface.
      ++busy;
    } else {
      ++other;
    }
    libusb_close(handle);
  }
  if (count > 0) libusb_free_device_list(devices, 1);
  libusb_exit(context);
  std::cout << "claimable " << claimable << " busy " << busy << " other " << other << std::endl;
  return 0;
}

}  // namespace pelmor::usbvm
