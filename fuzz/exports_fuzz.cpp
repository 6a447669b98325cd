// The 17 exports called with arbitrary arguments (IDs, channels, lines, modes, periods, trigger
// settings, null or short output pointers, drain capacities) against units that run the
// simulator's firmware in-process behind a fake backend, including calls before the library
// is loaded and while recordings run. Every answer must be one that the export documents, and
// no output may be written outside what the caller passed (ASan watches exact-size buffers).
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "backend_factory.h"
#include "command_transport.h"
#include "fuzz_input.h"
#include "pelmordrv.h"
#include "unit_firmware.h"

namespace {

using pelmor::fuzz::FuzzInput;
using pelmor::usbkit::Direction;

[[noreturn]] void fail(const char* what, int answer) {
  std::fprintf(stderr, "exports: %s answered %d\n", what, answer);
  std::abort();
}

// The firmware of one unit behind the USB interface. Transfers come from the client thread and
// the unit's worker; `mutex_` guards the firmware. A read with no reply queued fails at once,
// as a time-out would.
class FirmwareDevice : public pelmor::usbkit::UsbDevice {
 public:
  explicit FirmwareDevice(std::uint8_t id) : firmware_(clock_, setupFor(id)) {}

  int transfer(std::uint8_t, Direction direction, std::uint8_t* buffer, std::uint32_t length,
               std::uint32_t* moved, unsigned) override {
    std::lock_guard hold(mutex_);
    if (direction == Direction::Write) {
      const pelmor::firmware::OutResult out = firmware_.writeOut(buffer, length);
      *moved = out.taken;
      return out.status == pelmor::firmware::PipeStatus::Ok ? 0 : -1;
    }
    pelmor::firmware::InResult in = firmware_.readIn(length);
    const std::size_t n = std::min<std::size_t>(in.data.size(), length);
    std::copy_n(in.data.begin(), n, buffer);
    *moved = static_cast<std::uint32_t>(n);
    return in.status == pelmor::firmware::PipeStatus::Ok ? 0 : -1;
  }
  void resetPipe(std::uint8_t pipe) override {
    std::lock_guard hold(mutex_);
    if (pipe == pelmor::usbkit::kPipeIn)
      firmware_.resetInPipe();
    else
      firmware_.resetOutPipe();
  }

 private:
  static pelmor::firmware::UnitSetup setupFor(std::uint8_t id) {
    pelmor::firmware::UnitSetup setup;
    setup.deviceId = id;
    return setup;
  }
  pelmor::firmware::SystemSteadyClock clock_;
  std::mutex mutex_;
  pelmor::firmware::UnitFirmware firmware_;  // guarded by mutex_
};

// Reports its units as present at start; nothing comes or goes afterwards.
class PresentUnitsBackend : public pelmor::usbkit::UsbBackend {
 public:
  explicit PresentUnitsBackend(std::vector<pelmor::usbkit::DeviceRef> units)
      : units_(std::move(units)) {}
  bool start(pelmor::usbkit::BackendEvents& events) override {
    for (const auto& unit : units_) events.deviceArrived(unit);
    return true;
  }
  void stop() override {}

 private:
  std::vector<pelmor::usbkit::DeviceRef> units_;
};

bool oneOf(int answer, std::initializer_list<int> allowed) {
  for (int a : allowed) {
    if (answer == a) return true;
  }
  return false;
}

// Answers any export that takes an ID may give for arguments that may be wrong; 9 and 11 only
// where a transfer or a running recording can cause them.
constexpr std::initializer_list<int> kPlain = {0, 2, 6, 8};
constexpr std::initializer_list<int> kTransfer = {0, 2, 6, 8, 9};
constexpr std::initializer_list<int> kTransferBusy = {0, 2, 6, 8, 9, 11};

void callOne(FuzzInput& in) {
  // IDs mostly inside the table, sometimes anything.
  const auto id = static_cast<std::int16_t>(in.byte() % 4 == 0 ? in.word() : in.byte() % 3);
  const std::uint8_t a = in.byte();
  const std::uint8_t b = in.byte();
  const bool nullOutput = in.byte() % 8 == 0;
  switch (in.byte() % 16) {
    case 0: {
      const int r = PELMOR_Chk(id);
      if (!oneOf(r, {0, 2, 6, 8})) fail("Chk", r);
      break;
    }
    case 1: {
      auto code = std::make_unique<std::uint16_t>();
      const int r = PELMOR_Ad_Single(id, a, nullOutput ? nullptr : code.get());
      if (!oneOf(r, kTransferBusy)) fail("Ad_Single", r);
      if (r == 0 && *code > 4095) fail("Ad_Single code above 4095", *code);
      break;
    }
    case 2: {
      const int r = PELMOR_DIO_Dir(id, a, b);
      if (!oneOf(r, kTransferBusy)) fail("DIO_Dir", r);
      break;
    }
    case 3: {
      const int r = PELMOR_DIO_Out(id, a, b);
      if (!oneOf(r, kTransferBusy)) fail("DIO_Out", r);
      break;
    }
    case 4: {
      auto levels = std::make_unique<std::uint8_t>();
      const int r = PELMOR_DIO_In(id, nullOutput ? nullptr : levels.get());
      if (!oneOf(r, kTransferBusy)) fail("DIO_In", r);
      break;
    }
    case 5: {
      auto modes = std::make_unique<std::array<std::uint8_t, 2>>();
      const int r = PELMOR_DIO_Status(id, nullOutput ? nullptr : modes->data());
      if (!oneOf(r, kTransferBusy)) fail("DIO_Status", r);
      break;
    }
    case 6: {
      const auto period = static_cast<std::int32_t>(in.u32());
      const double ns = PELMOR_IntClk(period);
      if (ns < 0.0) fail("IntClk negative", static_cast<int>(ns));
      const double out = PELMOR_ExtTimer(period);
      if (out < 0.0) fail("ExtTimer negative", static_cast<int>(out));
      break;
    }
    case 7: {
      const int r = PELMOR_ExtTimer_Set(id, static_cast<std::int32_t>(in.u32() % 600'000'000));
      if (!oneOf(r, kTransferBusy)) fail("ExtTimer_Set", r);
      break;
    }
    case 8: {
      const auto level = static_cast<std::int16_t>(in.word());
      const auto hysteresis = static_cast<std::int16_t>(in.byte() % 64);
      const auto pre = static_cast<std::int32_t>(in.u32() % 1'100'000);
      const int r = PELMOR_Trigger_Set(id, a % 12, level, hysteresis, pre);
      if (!oneOf(r, {0, 2, 6, 8, 11})) fail("Trigger_Set", r);
      break;
    }
    case 9: {
      // Periods near the limits, where the checks are.
      static constexpr std::array<std::int32_t, 6> kPeriods = {0,      49'999,  50'000,
                                                               99'999, 100'000, 1'000'000};
      const int r = PELMOR_Ad_Start(id, a % 4, b % 3, kPeriods[in.byte() % kPeriods.size()]);
      if (!oneOf(r, {0, 2, 6, 8, 9, 11, 99})) fail("Ad_Start", r);
      break;
    }
    case 10: {
      const int r = PELMOR_Ad_Stop(id);
      if (!oneOf(r, kTransfer)) fail("Ad_Stop", r);
      break;
    }
    case 11: {
      auto state = std::make_unique<std::uint8_t>();
      auto count = std::make_unique<std::int32_t>();
      const int r = PELMOR_Get_Status(id, nullOutput ? nullptr : state.get(), count.get());
      if (!oneOf(r, kPlain)) fail("Get_Status", r);
      if (r == 0 && (*state > 6 || *count < 0 || *count > PELMOR_RING_SIZE)) {
        fail("Get_Status state or count", *state);
      }
      break;
    }
    case 12: {
      // Arrays of exactly the capacity claimed; sometimes a negative or zero capacity.
      const std::int32_t capacity = static_cast<std::int8_t>(a);
      const std::size_t size = capacity > 0 ? static_cast<std::size_t>(capacity) : 1;
      std::vector<std::int16_t> ch1(size), ch2(size);
      std::int32_t count = capacity;
      const int r = PELMOR_Get_Data(id, nullOutput ? nullptr : ch1.data(), ch2.data(), &count);
      if (!oneOf(r, kPlain)) fail("Get_Data", r);
      if (r == 0 && (count < 0 || count > std::max(capacity, 0))) fail("Get_Data count", count);
      break;
    }
    case 13: {
      const int r = PELMOR_SoftTrigger(id);
      if (!oneOf(r, kPlain)) fail("SoftTrigger", r);
      break;
    }
    case 15: {
      // A caller's struct of any size from 0 to twice ours, allocated exactly, so that a write
      // past the size it claims is seen.
      const std::uint32_t claimed = a % (2 * sizeof(PELMOR_RecordingInfo) + 1);
      const std::size_t held = std::max<std::size_t>(claimed, sizeof(std::uint32_t));
      auto raw = std::make_unique<unsigned char[]>(held);
      std::memcpy(raw.get(), &claimed, sizeof claimed);
      auto* info = reinterpret_cast<PELMOR_RecordingInfo*>(raw.get());
      const int r = PELMOR_Recording_Info(id, nullOutput ? nullptr : info);
      if (!oneOf(r, kPlain)) fail("Recording_Info", r);
      if (r == 0 && claimed >= 6 && (info->state > 6 || info->end_cause > PELMOR_END_NO_MEMORY)) {
        fail("Recording_Info state or cause", info->state);
      }
      break;
    }
    case 14:
      if (b % 4 == 0) {
        PELMOR_Unload();
      } else {
        PELMOR_Load();
      }
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool once = [] {
    pelmor::setTransferTimeoutMsForTesting(5);
    pelmor::setBackendFactoryForTesting([] {
      std::vector<pelmor::usbkit::DeviceRef> units;
      for (std::uint8_t id = 0; id < 3; ++id) units.push_back(std::make_shared<FirmwareDevice>(id));
      pelmor::usbkit::BackendList list;
      list.push_back(std::make_unique<PresentUnitsBackend>(std::move(units)));
      return list;
    });
    return true;
  }();
  (void)once;
  FuzzInput in(data, size);
  if (in.byte() % 2 == 0) PELMOR_Load();
  while (!in.empty()) callOne(in);
  PELMOR_Unload();
  return 0;
}
