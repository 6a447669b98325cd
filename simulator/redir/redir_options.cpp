#include "redir_options.h"

#include "option_cursor.h"
#include "run_options.h"
#include "signal_text.h"

namespace pelmor::redir {

std::optional<RedirOptions> parseRedirOptions(const std::vector<std::string_view>& args,
                                              std::string& error) {
  RedirOptions options;
  std::vector<std::string> sockets;
  // The units' options are pelmor-sim's: pick out ours, let its parser read the rest.
  std::vector<std::string_view> unitArgs;
  cli::OptionCursor cursor(args);
  while (!cursor.done()) {
    const std::string_view name = cursor.take();
    if (name == "--unplugged") {
      options.startUnplugged = true;
      continue;
    }
    if (name == "--skew") {
      error = "--skew: pelmor-redir's units keep exact time";
      return std::nullopt;
    }
    if (name == "--bus-name") {
      error = "--bus-name: pelmor-redir serves usbredir sockets, not the simulator bus";
      return std::nullopt;
    }
    if (name != "--socket" && name != "--control") {
      unitArgs.push_back(cursor.word());
      continue;
    }
    const std::optional<std::string_view> value = cursor.nonEmptyValue(error);
    if (!value) return std::nullopt;
    if (name == "--socket") {
      sockets.emplace_back(*value);
    } else {
      options.controlPath = *value;
    }
  }
  auto unitOptions = sim::parseRunOptions(unitArgs, error);
  if (!unitOptions) return std::nullopt;
  options.help = unitOptions->help;
  options.verbose = unitOptions->verbose;
  options.setupRequests = unitOptions->setupRequests;
  if (options.help) return options;
  if (unitOptions->units.empty()) {
    error = "at least one --unit is needed";
    return std::nullopt;
  }
  if (sockets.size() != unitOptions->units.size()) {
    error = "each --unit needs its own --socket (" + std::to_string(unitOptions->units.size()) +
            " units, " + std::to_string(sockets.size()) + " sockets)";
    return std::nullopt;
  }
  for (std::size_t i = 0; i < sockets.size(); ++i) {
    options.units.push_back({unitOptions->units[i], sockets[i]});
  }
  return options;
}

std::string redirUsage() {
  return "usage: pelmor-redir (--unit ID[:CH1SIGNAL[:CH2SIGNAL]] --socket PATH)... [OPTIONS]\n"
         "Serves units as usbredir devices (0BA0:001A, bulk OUT 0x01, bulk IN 0x82), each on\n"
         "its own socket, answering with the firmware model of pelmor-sim. Each unit connects\n"
         "to the Unix socket where its peer listens, for instance QEMU's\n"
         "  -chardev socket,id=u1,path=PATH,server=on,wait=off -device usb-redir,chardev=u1\n"
         "and is plugged while connected. Units are labelled u1, u2, ... in order.\n"
         "  --unit ID[:...]       a unit (device ID 0 ... 255); repeatable\n"
         "  --socket PATH         the socket of the --unit before it\n"
         "  --unplugged           start with every unit unplugged\n"
         "  --control PATH        connect to PATH and take control lines from it (below);\n"
         "                        the program ends when that connection closes\n"
         "  --ext-clock-hz HZ     every unit's external clock rate (default 1000)\n"
         "  --wire-clock FROM:TO[,TO...]  FROM's D1 clock output feeds the external clock\n"
         "                        input of every TO (units by label or device ID); repeatable\n"
         "  --wire-trigger FROM:TO[,TO...]  FROM's D0 feeds the external-trigger input of\n"
         "                        every TO; repeatable\n"
         "  --verbose             log the peers' protocol errors on standard error\n"
         "Control lines, each answered with 'ok' or 'error: WHY':\n"
         "  plug UNIT | unplug UNIT | silence UNIT | answer UNIT    (UNIT: u1, u2, ... or all)\n"
         "  overrun UNIT | fault UNIT KIND [COUNT] [on LETTER]      (as pelmor-sim ctl fault)\n"
         "  signal UNIT 1|2 SIGNAL                                  (what CH1/CH2 see)\n"
         "  wire clock|trigger FROM TO... | unwire clock|trigger TO...  (as pelmor-sim ctl)\n"
         "Prints 'plugged uN' and 'unplugged uN' as units come and go. SIGINT/SIGTERM: unplug\n"
         "every unit and end.\n" +
         std::string(sim::signalSyntaxHelp());
}

}  // namespace pelmor::redir
