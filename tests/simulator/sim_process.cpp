#include "sim_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "simbus_socket.h"

extern char** environ;

namespace pelmor::sim::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Stops at 0 once the deadline has passed, because poll() takes a negative timeout as a wait
// without end.
int millisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

// O_CLOEXEC keeps these descriptors out of the children. The copies made by dup2 in spawnSim do
// not carry the flag, so a child holds just its own standard streams. On failure both ends are
// empty.
Pipe makePipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return {};
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Starts pelmor-sim with `args`, its standard output (and standard error when `err` is given)
// going into pipes. Returns the pid, or -1.
pid_t spawnSim(const std::vector<std::string>& args, Pipe& out, Pipe* err,
               std::optional<unsigned> openFiles = std::nullopt) {
  std::vector<std::string> argv;
  if (openFiles) {
    // prlimit sets the limit and becomes the simulator (it execs it): the pid is the same.
    const std::string limit = std::to_string(*openFiles);
    argv = {"/usr/bin/prlimit", "--nofile=" + limit + ":" + limit, "--"};
  }
  argv.push_back(PELMOR_SIM_BINARY);
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> pointers;
  for (std::string& arg : argv) pointers.push_back(arg.data());
  pointers.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out.write.get(), STDOUT_FILENO);
  if (err != nullptr) posix_spawn_file_actions_adddup2(&actions, err->write.get(), STDERR_FILENO);
  pid_t pid = -1;
  const int failed =
      posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  out.write.reset();
  if (err != nullptr) err->write.reset();
  return failed == 0 ? pid : -1;
}

// Appends what `fd` has to `text`; false at end of file or on an error.
bool readSome(int fd, std::string& text) {
  char buffer[4096];
  const ssize_t n = read(fd, buffer, sizeof buffer);
  // An interrupted read says nothing about the pipe, so it counts as still open and the caller's
  // loop tries again.
  if (n < 0 && errno == EINTR) return true;
  if (n <= 0) return false;
  text.append(buffer, static_cast<std::size_t>(n));
  return true;
}

int exitCodeOf(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// The pid keeps test processes that run side by side apart, and the counter keeps the simulators
// within one process apart.
std::string uniqueBusName() {
  static std::atomic<int> counter{0};
  return "pelmor-test." + std::to_string(getpid()) + "." + std::to_string(counter++);
}

CommandOutput runSim(const std::vector<std::string>& args) {
  Pipe out = makePipe();
  Pipe err = makePipe();
  CommandOutput result;
  const pid_t pid = spawnSim(args, out, &err);
  if (pid < 0) return result;
  const auto deadline = Clock::now() + kSafetyDeadline;
  bool outOpen = true;
  bool errOpen = true;
  // Both pipes are read in one loop. Reading one to its end first could lock up with a child that
  // is blocked on the other, full pipe.
  while ((outOpen || errOpen) && millisecondsLeft(deadline) > 0) {
    // poll() skips a negative descriptor and sets its revents to 0, so a pipe that has ended drops
    // out.
    pollfd fds[2] = {{outOpen ? out.read.get() : -1, POLLIN, 0},
                     {errOpen ? err.read.get() : -1, POLLIN, 0}};
    if (poll(fds, 2, millisecondsLeft(deadline)) <= 0) continue;
    // Any event leads to a read, because a closed pipe may report POLLHUP without POLLIN.
    if (fds[0].revents != 0) outOpen = readSome(out.read.get(), result.out);
    if (fds[1].revents != 0) errOpen = readSome(err.read.get(), result.err);
  }
  // A pipe still open here means the deadline passed. Without the kill, waitpid could block for as
  // long as the child runs.
  if (outOpen || errOpen) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  result.exitCode = outOpen || errOpen ? -1 : exitCodeOf(status);
  return result;
}

SimProcess::SimProcess(const std::vector<std::string>& args, std::optional<unsigned> openFiles)
    : busName_(uniqueBusName()) {
  std::vector<std::string> all{"run", "--bus-name", busName_};
  all.insert(all.end(), args.begin(), args.end());
  Pipe out = makePipe();
  pid_ = spawnSim(all, out, nullptr, openFiles);
  stdout_ = std::move(out.read);
}

SimProcess::~SimProcess() {
  // waitExit sets pid_ to -1 once it has reaped the child, so no signal goes to a pid that the
  // system may have given to another process.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

bool SimProcess::waitReady() {
  const auto deadline = Clock::now() + kSafetyDeadline;
  while (pendingOut_.find('\n') == std::string::npos && millisecondsLeft(deadline) > 0) {
    pollfd fd{stdout_.get(), POLLIN, 0};
    if (poll(&fd, 1, millisecondsLeft(deadline)) > 0 && !readSome(stdout_.get(), pendingOut_)) {
      break;
    }
  }
  // The first line has to be exactly "ready". Output that arrived with it stays in pendingOut_.
  return pendingOut_.starts_with("ready\n");
}

int SimProcess::waitExit() {
  if (pid_ <= 0) return -1;
  const auto deadline = Clock::now() + kSafetyDeadline;
  while (millisecondsLeft(deadline) > 0) {
    pollfd fd{stdout_.get(), POLLIN, 0};
    // Output is read on until end of file, which also keeps the child from blocking on a full
    // pipe. This relies on the child holding its standard output open until it exits. After a
    // timeout pid_ stays set and the destructor ends the child.
    if (poll(&fd, 1, millisecondsLeft(deadline)) > 0 && !readSome(stdout_.get(), pendingOut_)) {
      int status = 0;
      waitpid(pid_, &status, 0);
      pid_ = -1;
      return exitCodeOf(status);
    }
  }
  return -1;
}

void SimProcess::sendSignal(int signal) {
  if (pid_ > 0) kill(pid_, signal);
}

CommandOutput SimProcess::ctl(const std::vector<std::string>& args) {
  std::vector<std::string> all{"ctl", "--bus-name", busName_};
  all.insert(all.end(), args.begin(), args.end());
  return runSim(all);
}

BusClient::BusClient(const std::string& busName, simbus::Role role)
    : fd_(simbus::connectToSimulator(busName)) {
  // Without a connection fd_ stays empty, sends do nothing and next() returns nothing. Otherwise
  // Hello goes out before any other message.
  if (!fd_) return;
  simbus::Message hello;
  hello.type = simbus::MessageType::Hello;
  hello.role = role;
  send(hello);
}

void BusClient::send(const simbus::Message& message) {
  sendRaw(simbus::encode(message));
}

void BusClient::sendRaw(const std::vector<std::uint8_t>& bytes) {
  if (fd_) simbus::writeAll(fd_.get(), bytes);
}

// Puts the bytes 0x02 and 0x03 around the command, so callers pass the bare text.
void BusClient::transferOut(std::uint32_t unit, std::uint32_t seq, std::string_view commandText) {
  simbus::Message message;
  message.type = simbus::MessageType::TransferOut;
  message.unit = unit;
  message.seq = seq;
  message.pipe = 0x01;
  // Built as a string: g++ 12 at -O2 warns falsely on inserting into a one-byte vector.
  const std::string framed = '\x02' + std::string(commandText) + '\x03';
  message.data.assign(framed.begin(), framed.end());
  send(message);
}

void BusClient::transferIn(std::uint32_t unit, std::uint32_t seq, std::uint32_t length) {
  simbus::Message message;
  message.type = simbus::MessageType::TransferIn;
  message.unit = unit;
  message.seq = seq;
  message.pipe = 0x82;
  message.length = length;
  send(message);
}

void BusClient::cancel(std::uint32_t unit, std::uint32_t seq) {
  simbus::Message message;
  message.type = simbus::MessageType::Cancel;
  message.unit = unit;
  message.seq = seq;
  send(message);
}

void BusClient::pipeReset(std::uint32_t unit, std::uint8_t pipe) {
  simbus::Message message;
  message.type = simbus::MessageType::PipeReset;
  message.unit = unit;
  message.pipe = pipe;
  send(message);
}

std::optional<simbus::Message> BusClient::next() {
  const auto deadline = Clock::now() + kSafetyDeadline;
  while (fd_) {
    // Messages already buffered come first: one recv may bring several, and each call hands out
    // one.
    if (auto message = reader_.next()) return message;
    if (reader_.failed()) return std::nullopt;
    pollfd fd{fd_.get(), POLLIN, 0};
    if (poll(&fd, 1, millisecondsLeft(deadline)) <= 0) return std::nullopt;
    std::uint8_t buffer[65536];
    const ssize_t n = recv(fd_.get(), buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Dropping the descriptor is what lets waitClosed tell a closed connection from a timeout,
      // which leaves fd_ set.
      fd_.reset();
      return std::nullopt;
    }
    reader_.feed(buffer, static_cast<std::size_t>(n));
  }
  return std::nullopt;
}

std::optional<simbus::Message> BusClient::waitRefused() {
  while (auto message = next()) {
    if (message->type == simbus::MessageType::Refused) return message;
  }
  return std::nullopt;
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

bool BusClient::waitClosed() {
  // Messages still on their way are read and thrown away. Each call to next() starts a new
  // deadline, so the limit applies to the gap between messages and not to the whole wait.
  while (next()) {
  }
  return !fd_;
}

}  // namespace pelmor::sim::testing
