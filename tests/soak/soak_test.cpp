// Sixteen units of one pelmor-sim under a random mix for a configurable time: recordings
// started and stopped with random settings and drained as a client does, soft triggers, units
// unplugged and plugged back, and DIO and clock-output traffic from a second client thread.
// Every recording's pairs follow the simulator's counter pattern up to its end (or the unit's
// unplugging), every call returns within the transport's bounds, and resident memory stays
// flat after warm-up.
//
// PELMOR_SOAK_SECONDS: length (default 100 s, 30 s under AddressSanitizer, which CI runs as
// well); PELMOR_SOAK_SEED: the random seed (printed, so that a failing run can be repeated).
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "library_on_bus.h"
#include "pelmordrv.h"
#include "recording_checker.h"
#include "registration_watch.h"
#include "result_code.h"
#include "sim_process.h"
#include "usb_device.h"

namespace pelmor::testing {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kUnits = PELMOR_DEVICE_COUNT;
constexpr int kMostUnplugged = 4;
constexpr auto kClientPace = std::chrono::milliseconds(5);
// No export makes more than a few transfers, each bounded by the transport's time-out; a call
// that takes longer than this is stuck.
constexpr auto kCallBound = std::chrono::milliseconds(3 * usbkit::kTransferTimeoutMs);
// Rings are allocated per recording and touched as they fill; growth beyond this after warm-up
// is a leak, not the working set of the recordings still held.
constexpr long kResidentGrowthKiB = 160 * 1024;

int envInt(const char* name, int fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::atoi(text) : fallback;
}

int soakSeconds() {
#if defined(__SANITIZE_ADDRESS__)
  return envInt("PELMOR_SOAK_SECONDS", 30);
#else
  return envInt("PELMOR_SOAK_SECONDS", 100);
#endif
}

long residentKiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// Runs one export and fails the test when it does not return within kCallBound.
template <typename Call>
std::int16_t bounded(const char* what, Call call) {
  const auto start = Clock::now();
  const std::int16_t result = call();
  const auto took = Clock::now() - start;
  EXPECT_LT(took, kCallBound) << what << " took "
                              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                              << " ms";
  return result;
}

struct UnitState {
  bool plugged = true;
  std::optional<RecordingChecker> recording;
};

class Soak : public ::testing::Test {
 protected:
  void SetUp() override {
    seed_ = static_cast<unsigned>(envInt("PELMOR_SOAK_SEED", static_cast<int>(::getpid())));
    std::printf("soak: %d s, seed %u (PELMOR_SOAK_SEED to repeat)\n", soakSeconds(), seed_);
    std::vector<std::string> args;
    for (int id = 0; id < kUnits; ++id) {
      args.push_back("--unit");
      args.push_back(std::to_string(id));
    }
    sim_ = std::make_unique<SimProcess>(args);
    ASSERT_TRUE(sim_->ready());
    useSimulatorBus(sim_->busName());
    PELMOR_Load();
    expectHandlers(kUnits);
  }

  void TearDown() override {
    lineTrafficRuns_ = false;
    if (lineTraffic_.joinable()) lineTraffic_.join();
    PELMOR_Unload();
    forgetSimulatorBus();
  }

  void expectHandlers(int more) {
    handled_ += more;
    ASSERT_TRUE(watcher_.waitForHandled(handled_)) << "attach/detach handlers did not run";
  }

  // DIO and clock-output traffic on random units until TearDown; a unit may be unplugged under
  // any of these calls.
  void startLineTraffic() {
    lineTrafficRuns_ = true;
    lineTraffic_ = std::thread([this] {
      std::mt19937 random(seed_ + 1);
      while (lineTrafficRuns_) {
        const auto id = static_cast<std::int16_t>(random() % kUnits);
        const auto line = static_cast<std::uint8_t>(random() % 2);
        std::uint8_t out[2] = {};
        std::int16_t result = kSuccess;
        switch (random() % 5) {
          case 0:
            result = bounded("DIO_Dir", [&] { return PELMOR_DIO_Dir(id, line, random() % 2); });
            break;
          case 1:
            result = bounded("DIO_Out", [&] { return PELMOR_DIO_Out(id, line, random() % 2); });
            break;
          case 2:
            result = bounded("DIO_In", [&] { return PELMOR_DIO_In(id, out); });
            break;
          case 3:
            result = bounded("DIO_Status", [&] { return PELMOR_DIO_Status(id, out); });
            break;
          case 4: {
            const auto period = static_cast<std::int32_t>(1000 + random() % 1'000'000);
            result = bounded("ExtTimer_Set", [&] { return PELMOR_ExtTimer_Set(id, period); });
            break;
          }
        }
        // 6: the unit is unplugged; 9: it went while the transfer was on its way.
        EXPECT_TRUE(result == kSuccess || result == kNoDevice || result == kUsbError)
            << "line traffic on unit " << id << " answered " << result;
        ++lineCalls_;
        std::this_thread::sleep_for(kClientPace);  // the client's own pace
      }
    });
  }

  void drain(int id) {
    UnitState& unit = units_[id];
    if (!unit.recording) return;
    std::int32_t count = PELMOR_RING_SIZE;
    ASSERT_EQ(
        bounded("Get_Data", [&] { return PELMOR_Get_Data(id, ch1_.data(), ch2_.data(), &count); }),
        kSuccess);
    const std::string wrong = unit.recording->check(ch1_.data(), ch2_.data(), count);
    EXPECT_EQ(wrong, "") << "unit " << id;
    std::uint8_t state = 0;
    std::int32_t ready = 0;
    ASSERT_EQ(PELMOR_Get_Status(id, &state, &ready), kSuccess);
    EXPECT_TRUE(state == PELMOR_STATE_ARMED || state == PELMOR_STATE_TRIGGERED ||
                state == PELMOR_STATE_ENDED)
        << "unit " << id << " in state " << int(state);
  }

  void start(int id, std::mt19937& random) {
    const auto mode = static_cast<std::uint8_t>(random() % 3);
    const std::uint8_t triggerChannel = mode == PELMOR_CH1_CH2 ? random() % 2 : mode;
    static constexpr std::array<std::uint8_t, 5> kTypes = {
        PELMOR_TRIGGER_SOFT, PELMOR_TRIGGER_SIGNAL_UP, PELMOR_TRIGGER_SIGNAL_DOWN,
        PELMOR_TRIGGER_SIGNAL_UPPER, PELMOR_TRIGGER_SIGNAL_DOWNER};
    const std::uint8_t type = kTypes[random() % kTypes.size()];
    const auto hysteresis = static_cast<std::int16_t>(random() % 42);
    const auto level = static_cast<std::int16_t>(hysteresis + random() % (4096 - 2 * hysteresis));
    const auto pre = static_cast<std::int32_t>(random() % 4000);
    static constexpr std::array<std::int32_t, 4> kPeriods = {100'000, 200'000, 500'000, 1'000'000};
    std::int32_t period = kPeriods[random() % kPeriods.size()];
    if (mode != PELMOR_CH1_CH2 && random() % 4 == 0) period = 50'000;
    ASSERT_EQ(bounded("Trigger_Set",
                      [&] { return PELMOR_Trigger_Set(id, type, level, hysteresis, pre); }),
              kSuccess);
    ASSERT_EQ(
        bounded("Ad_Start", [&] { return PELMOR_Ad_Start(id, mode, triggerChannel, period); }),
        kSuccess)
        << "unit " << id << " mode " << int(mode) << " period " << period;
    units_[id].recording.emplace(mode);
    ++recordings_;
  }

  void stop(int id) {
    ASSERT_EQ(bounded("Ad_Stop", [&] { return PELMOR_Ad_Stop(id); }), kSuccess);
    drain(id);
    finish(id);
  }

  void finish(int id) {
    pairs_ += units_[id].recording->pairs();
    units_[id].recording.reset();
  }

  void unplug(int id) {
    sim_->control("unplug " + std::to_string(id));
    expectHandlers(1);
    units_[id].plugged = false;
    EXPECT_EQ(PELMOR_Chk(id), kNoDevice);
    if (units_[id].recording) {
      // What was recorded before the unit went is still drainable and must be whole.
      drain(id);
      finish(id);
    }
    ++unplugs_;
  }

  void plug(int id) {
    sim_->control("plug " + std::to_string(id));
    expectHandlers(1);
    units_[id].plugged = true;
    EXPECT_EQ(PELMOR_Chk(id), kSuccess);
  }

  int unpluggedCount() const {
    int n = 0;
    for (const UnitState& u : units_) n += u.plugged ? 0 : 1;
    return n;
  }

  unsigned seed_ = 0;
  std::unique_ptr<SimProcess> sim_;
  RegistrationWatch watcher_;
  int handled_ = 0;
  std::array<UnitState, kUnits> units_{};
  std::vector<std::int16_t> ch1_ = std::vector<std::int16_t>(PELMOR_RING_SIZE);
  std::vector<std::int16_t> ch2_ = std::vector<std::int16_t>(PELMOR_RING_SIZE);
  std::thread lineTraffic_;
  std::atomic<bool> lineTrafficRuns_{false};
  std::atomic<long> lineCalls_{0};
  long recordings_ = 0;
  long unplugs_ = 0;
  std::int64_t pairs_ = 0;
};

TEST_F(Soak, RandomRecordingsHotPlugAndLineTrafficOnSixteenUnits) {
  ASSERT_FALSE(HasFatalFailure());
  std::mt19937 random(seed_);
  startLineTraffic();
  const auto begin = Clock::now();
  const auto end = begin + std::chrono::seconds(soakSeconds());
  const auto warmedUp = begin + (end - begin) / 4;
  long warmResident = -1;
  while (Clock::now() < end && !HasFailure()) {
    if (warmResident < 0 && Clock::now() >= warmedUp) warmResident = residentKiB();
    const int id = static_cast<int>(random() % kUnits);
    UnitState& unit = units_[id];
    const unsigned action = random() % 100;
    if (action < 40) {
      for (int u = 0; u < kUnits; ++u) drain(u);
    } else if (action < 60) {
      if (unit.plugged && !unit.recording) start(id, random);
    } else if (action < 72) {
      if (unit.plugged && unit.recording) stop(id);
    } else if (action < 82) {
      if (unit.plugged) {
        EXPECT_EQ(bounded("SoftTrigger", [&] { return PELMOR_SoftTrigger(id); }), kSuccess);
      }
    } else if (action < 91) {
      if (unit.plugged && unpluggedCount() < kMostUnplugged) unplug(id);
    } else {
      for (int u = 0; u < kUnits; ++u) {
        if (!units_[u].plugged) {
          plug(u);
          break;
        }
      }
    }
    std::this_thread::sleep_for(kClientPace);  // the client's own pace
  }
  for (int id = 0; id < kUnits; ++id) {
    if (units_[id].recording && units_[id].plugged) stop(id);
    if (units_[id].recording) finish(id);
  }
  lineTrafficRuns_ = false;
  lineTraffic_.join();
  const long endResident = residentKiB();
  std::printf(
      "soak: %ld recordings, %lld pairs checked, %ld unplugs, %ld line calls; resident "
      "%ld KiB after warm-up, %ld KiB at the end\n",
      recordings_, static_cast<long long>(pairs_), unplugs_, lineCalls_.load(), warmResident,
      endResident);
  EXPECT_GT(recordings_, 0);
  EXPECT_GT(pairs_, 0);
  if (warmResident >= 0) {
    EXPECT_LT(endResident - warmResident, kResidentGrowthKiB);
  }
}

}  // namespace
}  // namespace pelmor::testing
