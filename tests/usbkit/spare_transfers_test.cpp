#include "spare_transfers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

namespace pelmor::usbkit::testing {
namespace {

// A transfer as a finished run leaves it: every field written.
void dirty(libusb_transfer& transfer, std::uint8_t* buffer) {
  auto* const someHandle = reinterpret_cast<libusb_device_handle*>(buffer);
  libusb_fill_bulk_transfer(&transfer, someHandle, 0x81, buffer, 64, nullptr, buffer, 500);
  transfer.flags = LIBUSB_TRANSFER_SHORT_NOT_OK | LIBUSB_TRANSFER_ADD_ZERO_PACKET;
  transfer.status = LIBUSB_TRANSFER_TIMED_OUT;
  transfer.actual_length = 17;
}

TEST(SpareTransfersTest, ATransferGivenBackIsTakenAgainWithNothingOfItsLastRun) {
  std::uint8_t buffer[64] = {};
  SpareTransfers spares;
  libusb_transfer* const first = spares.take();
  ASSERT_NE(first, nullptr);
  dirty(*first, buffer);
  spares.give(first);

  libusb_transfer* const again = spares.take();
  EXPECT_EQ(again, first) << "a kept transfer was freed and a new one made";
  EXPECT_EQ(again->dev_handle, nullptr);
  EXPECT_EQ(again->flags, 0);
  EXPECT_EQ(again->endpoint, 0);
  EXPECT_EQ(again->type, 0);
  EXPECT_EQ(again->timeout, 0u);
  EXPECT_EQ(again->status, LIBUSB_TRANSFER_COMPLETED);
  EXPECT_EQ(again->length, 0);
  EXPECT_EQ(again->actual_length, 0);
  EXPECT_EQ(again->callback, nullptr);
  EXPECT_EQ(again->user_data, nullptr);
  EXPECT_EQ(again->buffer, nullptr);
  EXPECT_EQ(again->num_iso_packets, 0);
  spares.give(again);
}

// An exchange takes a write and a read; the next exchange gets both back. More than two given
// back at once are freed (the leak checker of the sanitizer builds sees it when not).
TEST(SpareTransfersTest, AnExchangesPairIsKeptAndMoreAreFreed) {
  SpareTransfers spares;
  libusb_transfer* const write = spares.take();
  libusb_transfer* const read = spares.take();
  libusb_transfer* const third = spares.take();
  ASSERT_NE(write, nullptr);
  ASSERT_NE(read, nullptr);
  ASSERT_NE(third, nullptr);
  EXPECT_NE(write, read);
  spares.give(read);
  spares.give(write);
  spares.give(third);
  spares.give(nullptr);

  libusb_transfer* const nextWrite = spares.take();
  libusb_transfer* const nextRead = spares.take();
  EXPECT_TRUE((nextWrite == write && nextRead == read) || (nextWrite == read && nextRead == write));
  spares.give(nextWrite);
  spares.give(nextRead);
}

// Several workers on one unit at once: no transfer is ever handed to two of them.
TEST(SpareTransfersTest, ConcurrentTakersNeverShareATransfer) {
  SpareTransfers spares;
  constexpr int kThreads = 4;
  constexpr int kRounds = 5000;
  std::vector<int> faults(kThreads, 0);
  std::vector<std::thread> workers;
  for (int id = 0; id < kThreads; ++id) {
    workers.emplace_back([&spares, &faults, id] {
      int* const mine = &faults[static_cast<std::size_t>(id)];
      for (int round = 0; round < kRounds; ++round) {
        libusb_transfer* const write = spares.take();
        libusb_transfer* const read = spares.take();
        if (write == nullptr || read == nullptr || write == read) {
          ++*mine;
        } else {
          write->user_data = mine;
          read->user_data = mine;
          std::this_thread::yield();
          if (write->user_data != mine || read->user_data != mine) ++*mine;
        }
        spares.give(read);
        spares.give(write);
      }
    });
  }
  for (auto& worker : workers) worker.join();
  for (int id = 0; id < kThreads; ++id) {
    EXPECT_EQ(faults[static_cast<std::size_t>(id)], 0) << "worker " << id;
  }
}

}  // namespace
}  // namespace pelmor::usbkit::testing
