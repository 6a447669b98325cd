#include "gadget_process.h"

#include <signal.h>

#include <chrono>
#include <optional>

namespace pelmor::usbvm {
namespace {

// Only a safety net: enumeration in the emulated guest takes well under a second.
constexpr auto kSafetyNet = std::chrono::seconds(60);

}  // namespace

GadgetProcess::GadgetProcess(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  pelmor::testing::ChildSetup setup;
  setup.pipeStdout = true;
  setup.inheritStderr = true;
  child_ = std::make_unique<pelmor::testing::ChildProcess>(argv, setup);
}

GadgetProcess::~GadgetProcess() {
  unplug();
}

bool GadgetProcess::waitReady() {
  return waitForLine("ready");
}

bool GadgetProcess::silence() {
  return signalAndWaitFor(SIGUSR1, "silent");
}

bool GadgetProcess::answerAgain() {
  return signalAndWaitFor(SIGUSR2, "answering");
}

bool GadgetProcess::unplug() {
  if (child_->pid() <= 0) return false;
  child_->signal(SIGTERM);
  const pelmor::testing::ChildOutcome outcome = child_->wait(kSafetyNet);
  return outcome.exited && outcome.exitStatus == 0;
}

bool GadgetProcess::signalAndWaitFor(int signal, const std::string& line) {
  if (child_->pid() <= 0 || ::kill(child_->pid(), signal) != 0) return false;
  return waitForLine(line);
}

bool GadgetProcess::waitForLine(const std::string& line) {
  if (child_->pid() <= 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + kSafetyNet;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    const std::optional<std::string> got = child_->readLine(left);
    if (!got) return false;  // the gadget ended, or the safety net passed
    if (*got == line) return true;
  }
}

}  // namespace pelmor::usbvm
