// The scenarios that run inside the QEMU guest: the library, through its libusb backend only,
// against units that pelmor-gadget presents on dummy_hcd, seen through the kernel's USB host
// stack and udev. Prints one line per scenario and "N passed, N failed"; exits 1 on a failure.
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "backend_factory.h"
#include "command_transport.h"
#include "libusb_backend.h"
#include "libusb_session.h"
#include "pelmordrv.h"
#include "scenario_context.h"

namespace pelmor::usbvm {
namespace {

constexpr std::int16_t kOk = PELMOR_RESULT_SUCCESS;
constexpr std::int16_t kNoDevice = PELMOR_RESULT_NO_DEVICE;
constexpr std::int16_t kUsb = PELMOR_RESULT_USB;
// The client's own pace between reads that found nothing new; samples come with real time.
constexpr auto kDrainPace = std::chrono::milliseconds(20);
constexpr auto kSafetyNet = std::chrono::seconds(60);

std::int16_t counterCh1(std::int64_t n) {
  return static_cast<std::int16_t>(n & 0x0FFF);
}
std::int16_t counterCh2(std::int64_t n) {
  return static_cast<std::int16_t>((n + 2048) & 0x0FFF);
}

// Loaded for the scenario's length, so that every scenario starts from an empty table.
class LoadedLibrary {
 public:
  LoadedLibrary() { PELMOR_Load(); }
  ~LoadedLibrary() { PELMOR_Unload(); }
};

std::uint8_t state(std::int16_t id) {
  std::uint8_t s = 0;
  std::int32_t count = 0;
  PELMOR_Get_Status(id, &s, &count);
  return s;
}

using PairCheck = std::function<bool(std::int64_t index, std::int16_t ch1, std::int16_t ch2)>;

// Drains until `enough` pairs came or the recording ended; every pair goes through `check`,
// and the first pair that fails it is recorded with its index.
std::int64_t drain(ScenarioContext& context, std::int16_t id, std::int64_t enough,
                   const PairCheck& check) {
  std::vector<std::int16_t> ch1(PELMOR_RING_SIZE), ch2(PELMOR_RING_SIZE);
  std::int64_t drained = 0;
  bool reported = false;
  auto take = [&] {
    std::int32_t count = PELMOR_RING_SIZE;
    context.expectEq(PELMOR_Get_Data(id, ch1.data(), ch2.data(), &count), kOk, "Get_Data");
    for (std::int32_t i = 0; i < count; ++i, ++drained) {
      if (!check(drained, ch1[i], ch2[i]) && !reported) {
        reported = true;
        context.expect(false, "pair " + std::to_string(drained) + " is (" + std::to_string(ch1[i]) +
                                  "," + std::to_string(ch2[i]) + ")");
      }
    }
    return count;
  };
  const auto deadline = std::chrono::steady_clock::now() + kSafetyNet;
  while (drained < enough && state(id) != PELMOR_STATE_ENDED &&
         std::chrono::steady_clock::now() < deadline) {
    if (take() == 0) std::this_thread::sleep_for(kDrainPace);
  }
  take();
  return drained;
}

bool plugAndRegister(ScenarioContext& context, std::unique_ptr<GadgetProcess>& gadget,
                     const std::string& unitOption) {
  const auto since = context.registrations().handled();
  gadget = context.plug(unitOption);
  return gadget && context.expect(context.registrations().waitFor(since, 1),
                                  "the library registered unit " + unitOption);
}

bool unplugAndDeregister(ScenarioContext& context, std::unique_ptr<GadgetProcess>& gadget) {
  const auto since = context.registrations().handled();
  context.expect(gadget->unplug(), "the gadget ended cleanly");
  gadget.reset();
  return context.expect(context.registrations().waitFor(since, 1), "the library saw departure");
}

void unitPresentBeforeLoad(ScenarioContext& context) {
  auto gadget = context.plug("3");
  if (!gadget) return;
  const auto since = context.registrations().handled();
  LoadedLibrary library;
  if (!context.expect(context.registrations().waitFor(since, 1), "registered at load")) return;
  context.expectEq(PELMOR_Chk(3), kOk, "Chk(3)");
  context.expectEq(PELMOR_Chk(4), kNoDevice, "Chk(4)");
}

void hotplugCyclesKeepTheSlot(ScenarioContext& context) {
  LoadedLibrary library;
  context.expectEq(PELMOR_Chk(5), kNoDevice, "Chk(5) before any unit");
  std::unique_ptr<GadgetProcess> gadget;
  for (int cycle = 0; cycle < 3; ++cycle) {
    if (!plugAndRegister(context, gadget, "5")) return;
    context.expectEq(PELMOR_Chk(5), kOk, "Chk(5) plugged, cycle " + std::to_string(cycle));
    // Settings made while the first unit was present must outlive its departures.
    if (cycle == 0) context.expectEq(PELMOR_Trigger_Set(5, 6, 1000, 0, 10), kOk, "Trigger_Set");
    if (!unplugAndDeregister(context, gadget)) return;
    context.expectEq(PELMOR_Chk(5), kNoDevice, "Chk(5) unplugged, cycle " + std::to_string(cycle));
    std::uint8_t levels = 0;
    context.expectEq(PELMOR_DIO_In(5, &levels), kNoDevice, "DIO_In unplugged");
  }
  if (!plugAndRegister(context, gadget, "5")) return;
  // "At or above 1000" with 10 samples kept before it: the client gets samples 990 and on.
  if (!context.expectEq(PELMOR_Ad_Start(5, PELMOR_CH1, 0, 100000), kOk, "Ad_Start")) return;
  const auto drained = drain(context, 5, 100, [](std::int64_t i, std::int16_t ch1, std::int16_t) {
    return ch1 == counterCh1(990 + i);
  });
  context.expect(drained >= 100, "drained " + std::to_string(drained) + " of 100");
  PELMOR_Ad_Stop(5);
}

void singleConversionAndDigitalLines(ScenarioContext& context) {
  LoadedLibrary library;
  std::unique_ptr<GadgetProcess> gadget;
  if (!plugAndRegister(context, gadget, "6:dc,v=1.25:dc,v=-2.5")) return;
  std::uint16_t code = 0;
  context.expectEq(PELMOR_Ad_Single(6, 0, &code), kOk, "Ad_Single CH1");
  context.expectEq(code, 3072, "CH1 code");
  context.expectEq(PELMOR_Ad_Single(6, 1, &code), kOk, "Ad_Single CH2");
  context.expectEq(code, 0, "CH2 code");
  context.expectEq(PELMOR_DIO_Out(6, 0, 1), kOk, "DIO_Out");
  context.expectEq(PELMOR_DIO_Dir(6, 0, 1), kOk, "DIO_Dir");
  context.expectEq(PELMOR_ExtTimer_Set(6, 1000000), kOk, "ExtTimer_Set");
  std::uint8_t modes[2] = {};
  context.expectEq(PELMOR_DIO_Status(6, modes), kOk, "DIO_Status");
  context.expectEq(modes[0], 2, "D0 drives high");
  context.expectEq(modes[1], 3, "D1 is the clock output");
  std::uint8_t levels = 0;
  context.expectEq(PELMOR_DIO_In(6, &levels), kOk, "DIO_In");
  context.expectEq(levels & 1, 1, "D0 reads high");
}

struct RecordingCase {
  const char* name;
  std::uint8_t channelMode;
  std::uint8_t triggerChannel;
  std::uint8_t triggerType;
  std::int16_t level;
  std::int32_t preTrigger;
  std::int64_t firstSample;  // the sample the client gets first
  std::int64_t pairs;
};

// CH1 counts from 0 and CH2 from 2048, so each trigger below fires at a known sample.
constexpr RecordingCase kRecordings[] = {
    {"one channel, at or above 1000, 500 before", PELMOR_CH1, 0, PELMOR_TRIGGER_SIGNAL_UPPER, 1000,
     500, 500, 6000},
    {"two channels, CH2 at or below 100, 48 before", PELMOR_CH1_CH2, 1,
     PELMOR_TRIGGER_SIGNAL_DOWNER, 100, 48, 2000, 6000},
};

void recordingDrainedSampleExact(ScenarioContext& context) {
  LoadedLibrary library;
  std::unique_ptr<GadgetProcess> gadget;
  if (!plugAndRegister(context, gadget, "1")) return;
  for (const auto& recording : kRecordings) {
    const std::string name = recording.name;
    context.expectEq(
        PELMOR_Trigger_Set(1, recording.triggerType, recording.level, 0, recording.preTrigger), kOk,
        name + ": Trigger_Set");
    if (!context.expectEq(
            PELMOR_Ad_Start(1, recording.channelMode, recording.triggerChannel, 100000), kOk,
            name + ": Ad_Start")) {
      continue;
    }
    const bool both = recording.channelMode == PELMOR_CH1_CH2;
    const auto drained =
        drain(context, 1, recording.pairs, [&](std::int64_t i, std::int16_t ch1, std::int16_t ch2) {
          const std::int64_t n = recording.firstSample + i;
          return ch1 == counterCh1(n) && ch2 == (both ? counterCh2(n) : 0);
        });
    context.expect(drained >= recording.pairs, name + ": drained " + std::to_string(drained));
    context.expectEq(PELMOR_Ad_Stop(1), kOk, name + ": Ad_Stop");
  }
}

void unplugDuringRecordingEndsIt(ScenarioContext& context) {
  LoadedLibrary library;
  std::unique_ptr<GadgetProcess> gadget;
  if (!plugAndRegister(context, gadget, "2")) return;
  context.expectEq(PELMOR_Trigger_Set(2, PELMOR_TRIGGER_SOFT, 0, 0, 0), kOk, "Trigger_Set");
  if (!context.expectEq(PELMOR_Ad_Start(2, PELMOR_CH1_CH2, 0, 100000), kOk, "Ad_Start")) return;
  context.expectEq(PELMOR_SoftTrigger(2), kOk, "SoftTrigger");
  // Where the soft trigger lands is not known in advance; from there on every pair follows.
  std::int64_t first = -1;
  const PairCheck follows = [&](std::int64_t i, std::int16_t ch1, std::int16_t ch2) {
    if (first < 0) first = ch1 - i;
    return ch1 == counterCh1(first + i) && ch2 == counterCh2(first + i);
  };
  std::int64_t drained = drain(context, 2, 2000, follows);
  if (!unplugAndDeregister(context, gadget)) return;
  const auto deadline = std::chrono::steady_clock::now() + kSafetyNet;
  while (state(2) != PELMOR_STATE_ENDED && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kDrainPace);  // the worker notices on its own next exchange
  }
  context.expectEq(state(2), PELMOR_STATE_ENDED, "state after unplug");
  // What the worker fetched before the unit left is still handed out, in order.
  drained += drain(context, 2, 0, [&](std::int64_t i, std::int16_t ch1, std::int16_t ch2) {
    return follows(drained + i, ch1, ch2);
  });
  context.expect(drained >= 2000, "drained " + std::to_string(drained) + " in all");
}

void silentUnitTimesOutThenAnswersAgain(ScenarioContext& context) {
  LoadedLibrary library;
  std::unique_ptr<GadgetProcess> gadget;
  if (!plugAndRegister(context, gadget, "9:dc,v=1.25")) return;
  const unsigned usualTimeoutMs = transferTimeoutMs();
  setTransferTimeoutMsForTesting(1000);
  std::uint16_t code = 0;
  if (context.expect(gadget->silence(), "gadget went silent")) {
    context.expectEq(PELMOR_Ad_Single(9, 0, &code), kUsb, "Ad_Single while silent");
  }
  if (context.expect(gadget->answerAgain(), "gadget answers again")) {
    code = 0;
    context.expectEq(PELMOR_Ad_Single(9, 0, &code), kOk, "Ad_Single after silence");
    context.expectEq(code, 3072, "CH1 code after silence");
    context.expectEq(PELMOR_Chk(9), kOk, "still registered");
  }
  setTransferTimeoutMsForTesting(usualTimeoutMs);
}

// A unit reporting an ID above 15 is declined and let go at once: another program can claim
// its interface while it stays plugged in.
void declinedUnitIsReleased(ScenarioContext& context) {
  LoadedLibrary library;
  const auto since = context.registrations().handled();
  auto gadget = context.plug("16");
  if (!gadget) return;
  if (!context.expect(context.registrations().waitFor(since, 1), "unit 16 was asked")) return;
  context.expectEq(PELMOR_Chk(0), kNoDevice, "Chk(0)");
  libusb_context* usb = nullptr;
  if (!context.expectEq(libusb_init(&usb), 0, "libusb_init")) return;
  libusb_device_handle* handle =
      libusb_open_device_with_vid_pid(usb, usbkit::kVendorId, usbkit::kProductId);
  if (context.expect(handle != nullptr, "another handle opens the unit")) {
    // The library lets go as its identification thread ends, a moment after the handler.
    int claimed = libusb_claim_interface(handle, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (claimed == LIBUSB_ERROR_BUSY && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(kDrainPace);
      claimed = libusb_claim_interface(handle, 0);
    }
    context.expectEq(claimed, 0, "the declined unit's interface can be claimed");
    if (claimed == 0) libusb_release_interface(handle, 0);
    libusb_close(handle);
  }
  libusb_exit(usb);
}

// A unit that falls silent during a recording holds neither the stop nor the unload for the
// 30 s transfer time-out: the waiting transfer is cancelled.
void silentUnitDuringRecordingHoldsNothingUp(ScenarioContext& context) {
  constexpr auto kPrompt = std::chrono::seconds(15);
  LoadedLibrary library;
  std::unique_ptr<GadgetProcess> gadget;
  if (!plugAndRegister(context, gadget, "12")) return;
  for (const bool unloading : {false, true}) {
    const std::string name = unloading ? "unload" : "stop";
    context.expectEq(PELMOR_Trigger_Set(12, PELMOR_TRIGGER_SOFT, 0, 0, 0), kOk, "Trigger_Set");
    if (!context.expectEq(PELMOR_Ad_Start(12, PELMOR_CH1, 0, 1000000), kOk, "Ad_Start")) return;
    context.expectEq(PELMOR_SoftTrigger(12), kOk, "SoftTrigger");
    drain(context, 12, 50, [](std::int64_t, std::int16_t, std::int16_t) { return true; });
    if (!context.expect(gadget->silence(), "gadget went silent")) return;
    auto call = std::async(std::launch::async, [unloading] {
      return unloading ? (PELMOR_Unload(), kOk) : PELMOR_Ad_Stop(12);
    });
    context.expect(call.wait_for(kPrompt) == std::future_status::ready,
                   name + " returned while the unit was silent");
    call.wait();
    if (unloading) {
      context.expectEq(PELMOR_Chk(12), PELMOR_RESULT_NOT_LOADED, "Chk after the unload");
    } else {
      context.expectEq(state(12), PELMOR_STATE_ENDED, "state after the stop");
    }
    if (!context.expect(gadget->answerAgain(), "gadget answers again")) return;
  }
}

// The guest kernel offers two device controllers (dummy_hcd num=2), but GadgetFS presents one
// gadget per system: a second unit cannot come up this way. It must fail on its own and leave
// the first unit working.
void secondGadgetLeavesTheFirstUnitAlone(ScenarioContext& context) {
  LoadedLibrary library;
  std::unique_ptr<GadgetProcess> first;
  if (!plugAndRegister(context, first, "10")) return;
  GadgetProcess second(context.gadgetProgram(), {"--unit", "11"});
  context.expect(!second.waitReady(), "a second GadgetFS gadget came up");
  context.expect(!second.unplug(), "the second gadget reported its failure in its exit status");
  context.expectEq(PELMOR_Chk(10), kOk, "Chk(10)");
  context.expectEq(PELMOR_Chk(11), kNoDevice, "Chk(11)");
  std::uint16_t code = 0;
  context.expectEq(PELMOR_Ad_Single(10, 0, &code), kOk, "the first unit still answers");
}

struct Scenario {
  const char* name;
  void (*run)(ScenarioContext&);
};

constexpr Scenario kScenarios[] = {
    {"unit present before load is registered under its ID", unitPresentBeforeLoad},
    {"hot-plug arrival and departure, several cycles, slot kept", hotplugCyclesKeepTheSlot},
    {"single conversion and digital lines", singleConversionAndDigitalLines},
    {"recordings drained sample-exact", recordingDrainedSampleExact},
    {"unplug during a recording ends it, drained samples kept", unplugDuringRecordingEndsIt},
    {"a second gadget fails alone, the first unit keeps working",
     secondGadgetLeavesTheFirstUnitAlone},
    {"silent unit gives 9 after the time-out, then answers again",
     silentUnitTimesOutThenAnswersAgain},
    {"a declined unit is released at once", declinedUnitIsReleased},
    {"a unit silent during a recording holds neither stop nor unload",
     silentUnitDuringRecordingHoldsNothingUp},
};

}  // namespace
}  // namespace pelmor::usbvm

int main(int argc, char** argv) {
  using namespace pelmor::usbvm;
  const std::string gadget = argc > 1 ? argv[1] : "pelmor-gadget";
  const std::string only = argc > 2 ? argv[2] : "";
  // The libusb backend alone: these scenarios are about the real USB path.
  pelmor::setBackendFactoryForTesting([] {
    pelmor::usbkit::BackendList backends;
    backends.push_back(std::make_unique<pelmor::usbkit::LibusbBackend>());
    return backends;
  });
  ScenarioContext context(gadget);
  int passed = 0;
  int failed = 0;
  for (const auto& scenario : kScenarios) {
    if (!only.empty() && std::string(scenario.name).find(only) == std::string::npos) continue;
    std::cout << "RUN  " << scenario.name << std::endl;
    context.clearFailures();
    scenario.run(context);
    if (context.failures().empty()) {
      ++passed;
      std::cout << "PASS " << scenario.name << std::endl;
    } else {
      ++failed;
      std::cout << "FAIL " << scenario.name << std::endl;
      for (const auto& failure : context.failures()) std::cout << "     " << failure << std::endl;
    }
  }
  std::cout << passed << " passed, " << failed << " failed" << std::endl;
  return failed == 0 ? 0 : 1;
}
