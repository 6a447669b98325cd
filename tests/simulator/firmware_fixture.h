// One emulated unit on a manual clock, with helpers that speak its wire format.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sample_patterns.h"
#include "steady_clock.h"
#include "unit_firmware.h"

namespace pelmor::firmware::testing {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint8_t kDeviceId = 7;

inline Bytes frame(std::string_view text) {
  // Built as a string: g++ 12 at -O2 warns falsely on inserting into a one-byte vector.
  const std::string framed = char(kStx) + std::string(text) + char(kEtx);
  return Bytes(framed.begin(), framed.end());
}

inline Bytes raw(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

class FirmwareTest : public ::testing::Test {
 protected:
  FirmwareTest() { powerUp(UnitSetup{kDeviceId}); }

  void powerUp(const UnitSetup& setup) { unit = std::make_unique<UnitFirmware>(clock, setup); }

  void write(const Bytes& bytes) {
    const OutResult result = unit->writeOut(bytes.data(), bytes.size());
    ASSERT_EQ(result.status, PipeStatus::Ok);
    ASSERT_EQ(result.taken, bytes.size());
  }
  void send(std::string_view text) { write(frame(text)); }

  // Every reply message queued, each read whole, oldest first.
  std::vector<Bytes> drainReplies() {
    std::vector<Bytes> messages;
    while (unit->replyWaiting()) messages.push_back(unit->readIn(1u << 20).data);
    return messages;
  }

  // Sends `text` and expects exactly one reply message.
  Bytes exchange(std::string_view text) {
    send(text);
    const std::vector<Bytes> replies = drainReplies();
    EXPECT_EQ(replies.size(), 1u) << "command " << text;
    return replies.empty() ? Bytes{} : replies.front();
  }

  // The words that a D for `count` words returns.
  std::vector<std::uint16_t> fetchWords(std::size_t count) {
    char text[8];
    std::snprintf(text, sizeof text, "D%04zx", count * 2);
    const Bytes bytes = exchange(text);
    std::vector<std::uint16_t> words;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
      words.push_back(static_cast<std::uint16_t>(bytes[i] << 8 | bytes[i + 1]));
    }
    return words;
  }

  struct PollReply {
    std::uint8_t status;
    std::size_t words;
  };
  PollReply poll() {
    const Bytes reply = exchange("C");
    if (reply.size() != 3) return {0xFF, 0};
    return {reply[0], static_cast<std::size_t>(reply[1] << 8 | reply[2])};
  }

  ManualClock clock;
  std::unique_ptr<UnitFirmware> unit;
};

}  // namespace pelmor::firmware::testing
