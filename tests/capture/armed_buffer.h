// A capture buffer set up the way a recording start leaves it: trigger settings kept, reset,
// armed with the given ring.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "capture_buffer.h"

namespace pelmor::testing {

struct RecordingSetup {
  TriggerType triggerType = 0;
  std::uint16_t level = 0;
  std::uint16_t hysteresis = 0;
  std::int32_t preTriggerCount = 0;
  ChannelMode channelMode = kChannel1Only;
  std::uint8_t triggerChannel = 0;
  std::int32_t ringSize = 64;
};

inline std::unique_ptr<CaptureBuffer> armedBuffer(const RecordingSetup& setup) {
  auto buffer = std::make_unique<CaptureBuffer>();
  EXPECT_EQ(
      buffer->SetTrigger(setup.preTriggerCount, setup.hysteresis, setup.level, setup.triggerType),
      kSuccess);
  buffer->Reset();
  EXPECT_EQ(buffer->Arm(setup.channelMode, setup.triggerChannel, setup.ringSize), kSuccess);
  EXPECT_EQ(buffer->GetState(), CaptureState::Armed);
  return buffer;
}

}  // namespace pelmor::testing
