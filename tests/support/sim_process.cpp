#include "sim_process.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "simbus_protocol.h"
#include "simbus_socket.h"

namespace pelmor::testing {
namespace {

constexpr auto kSafetyNet = std::chrono::seconds(30);

CommandOutput commandOutput(const ChildOutcome& outcome) {
  return {outcome.exitStatus, outcome.out, outcome.err};
}

}  // namespace

const char* simulatorPath() {
  return PELMOR_SIM_PATH;
}

CommandOutput runSim(const std::vector<std::string>& args) {
  std::vector<std::string> argv{PELMOR_SIM_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return commandOutput(runProgram(argv, {}, kSafetyNet));
}

SimProcess::SimProcess(const std::vector<std::string>& args, std::string busName)
    : SimProcess(args, SimOptions{std::move(busName), std::nullopt}) {}

SimProcess::SimProcess(const std::vector<std::string>& args, SimOptions options)
    : busName_(std::move(options.busName)) {
  std::vector<std::string> argv{PELMOR_SIM_PATH, "run", "--bus-name", busName_};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildSetup setup;
  setup.pipeStdout = true;
  if (options.openFiles) setup.openFiles = *options.openFiles;
  child_ = std::make_unique<ChildProcess>(argv, setup);
  const std::optional<std::string> first = child_->readLine(kSafetyNet);
  ready_ = first == "ready";
  EXPECT_TRUE(ready_) << "pelmor-sim did not become ready; its first line: "
                      << first.value_or("(none)");
}

SimProcess::~SimProcess() {
  terminate();
}

void SimProcess::sendSignal(int signal) {
  if (child_) child_->signal(signal);
}

int SimProcess::waitExit() {
  if (!child_ || child_->pid() <= 0) return -1;
  return child_->wait(kSafetyNet).exitStatus;
}

void SimProcess::terminate() {
  if (!child_ || child_->pid() <= 0) return;
  child_->signal(SIGTERM);
  child_->wait(kSafetyNet);
}

CommandOutput SimProcess::ctl(const std::vector<std::string>& args) {
  std::vector<std::string> all{"ctl", "--bus-name", busName_};
  all.insert(all.end(), args.begin(), args.end());
  return runSim(all);
}

std::string SimProcess::control(const std::string& command) {
  const int fd = simbus::connectToSimulator(busName_);
  if (fd < 0) {
    ADD_FAILURE() << "cannot reach pelmor-sim for: " << command;
    return {};
  }
  simbus::Message hello;
  hello.type = simbus::MessageType::Hello;
  hello.role = simbus::Role::Control;
  simbus::Message request;
  request.type = simbus::MessageType::ControlRequest;
  request.text = command;
  std::vector<std::uint8_t> bytes = simbus::encode(hello);
  simbus::encode(request, bytes);
  std::string replyText;
  if (simbus::writeAll(fd, bytes)) {
    simbus::FrameReader reader;
    std::optional<simbus::Message> reply;
    const auto deadline = std::chrono::steady_clock::now() + kSafetyNet;
    while (!reply && !reader.failed()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      std::uint8_t chunk[4096];
      const ssize_t n = read(fd, chunk, sizeof chunk);
      if (n <= 0) break;
      reader.feed(chunk, static_cast<std::size_t>(n));
      reply = reader.next();
    }
    if (!reply || reply->type != simbus::MessageType::ControlReply) {
      ADD_FAILURE() << "no reply from pelmor-sim to: " << command;
    } else {
      if (reply->status != 0)
        ADD_FAILURE() << "pelmor-sim refused '" << command << "': " << reply->text;
      replyText = reply->text;
    }
  }
  close(fd);
  return replyText;
}

long residentKib(pid_t pid) {
  FILE* status = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (status == nullptr) return 0;
  char line[256];
  long kib = 0;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::sscanf(line, "VmRSS: %ld kB", &kib) == 1) break;
  }
  std::fclose(status);
  return kib;
}

}  // namespace pelmor::testing
