#include "gadget_options.h"

#include <array>
#include <utility>

#include "option_cursor.h"
#include "run_options.h"

namespace pelmor::gadget {
namespace {

struct PathOption {
  std::string_view name;
  std::string GadgetOptions::*field;
};

// A new path option needs only its field and a row here; the parsing loop finds it by exact name.
constexpr std::array kPathOptions{
    PathOption{"--gadgetfs-dir", &GadgetOptions::gadgetfsDir},
    PathOption{"--controller", &GadgetOptions::controller},
    PathOption{"--out-endpoint", &GadgetOptions::outEndpoint},
    PathOption{"--in-endpoint", &GadgetOptions::inEndpoint},
};

}  // namespace

std::optional<GadgetOptions> parseGadgetOptions(const std::vector<std::string_view>& args,
                                                std::string& error) {
  GadgetOptions options;
  // The unit's options are pelmor-sim's: pick out ours, let its parser read the rest.
  std::vector<std::string_view> unitArgs;
  cli::OptionCursor cursor(args);
  while (!cursor.done()) {
    const std::string_view name = cursor.take();
    const PathOption* path = nullptr;
    for (const auto& option : kPathOptions) {
      if (option.name == name) path = &option;
    }
    if (path == nullptr) {
      if (name == "--bus-name") {
        error = "--bus-name: the gadget serves a device controller, not the simulator bus";
        return std::nullopt;
      }
      unitArgs.push_back(cursor.word());
      continue;
    }
    const std::optional<std::string_view> value = cursor.nonEmptyValue(error);
    if (!value) return std::nullopt;
    options.*(path->field) = std::string(*value);
  }
  auto unitOptions = sim::parseRunOptions(unitArgs, error);
  if (!unitOptions) return std::nullopt;
  options.help = unitOptions->help;
  options.verbose = unitOptions->verbose;
  if (options.help) return options;
  if (unitOptions->units.size() != 1) {
    error = "exactly one --unit is needed";
    return std::nullopt;
  }
  options.unit = unitOptions->units.front();
  options.unit.externalClockHz = unitOptions->externalClockHz;
  return options;
}

std::string gadgetUsage() {
  return "usage: pelmor-gadget --unit ID[:CH1SIGNAL[:CH2SIGNAL]] [OPTIONS]\n"
         "Presents one unit (0BA0:001A, bulk OUT 0x01, bulk IN 0x82) on a USB device controller\n"
         "through GadgetFS, answering with the firmware model of pelmor-sim.\n"
         "  --ext-clock-hz HZ       the unit's external clock rate (default 1000)\n"
         "  --gadgetfs-dir DIR      where GadgetFS is mounted (default /dev/gadget)\n"
         "  --controller NAME       the controller's file there (default dummy_udc)\n"
         "  --out-endpoint NAME     its endpoint file for 0x01 (default ep1out-bulk)\n"
         "  --in-endpoint NAME      its endpoint file for 0x82 (default ep2in-bulk)\n"
         "  --verbose               log the host's requests on standard error\n"
         "Prints 'ready' once the host has configured the unit. SIGUSR1: stop answering\n"
         "(commands act, replies are dropped), then prints 'silent'; SIGUSR2: answer again,\n"
         "then prints 'answering'; SIGINT/SIGTERM: unplug and end.\n";
}

}  // namespace pelmor::gadget
