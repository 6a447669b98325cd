#include "iiod_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace pelmor::testing {
namespace {

pid_t spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
            int in, int out, int err) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  dup2(in, STDIN_FILENO);
  dup2(out, STDOUT_FILENO);
  dup2(err, STDERR_FILENO);
  for (const auto& [key, value] : env) setenv(key.c_str(), value.c_str(), 1);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execvp(args[0], args.data());
  _exit(127);
}

int statusOf(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

RunOutcome runProgram(const std::vector<std::string>& argv,
                      const std::map<std::string, std::string>& env, const std::string& input,
                      std::chrono::seconds safetyNet) {
  int inPipe[2], outPipe[2], errPipe[2];
  RunOutcome outcome;
  if (pipe2(inPipe, O_CLOEXEC) || pipe2(outPipe, O_CLOEXEC) || pipe2(errPipe, O_CLOEXEC))
    return outcome;
  const pid_t pid = spawn(argv, env, inPipe[0], outPipe[1], errPipe[1]);
  ::close(inPipe[0]);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  if (!input.empty()) [[maybe_unused]]
    auto n = write(inPipe[1], input.data(), input.size());
  ::close(inPipe[1]);
  const auto deadline = std::chrono::steady_clock::now() + safetyNet;
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  int open = 2;
  while (open > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    if (poll(fds, 2, static_cast<int>(left.count())) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char chunk[65536];
      const ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
      if (n <= 0) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
        continue;
      }
      (i == 0 ? outcome.out : outcome.err).append(chunk, static_cast<std::size_t>(n));
    }
  }
  for (const pollfd& p : fds)
    if (p.fd >= 0) ::close(p.fd);
  int status = 0;
  waitpid(pid, &status, 0);
  outcome.exitStatus = statusOf(status);
  return outcome;
}

IiodServer::IiodServer(const std::string& busName, const std::vector<std::string>& extraArgs) {
  int outPipe[2], errPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) || pipe2(errPipe, O_CLOEXEC)) return;
  std::vector<std::string> argv = {PELMOR_IIOD_PATH, "--listen", "127.0.0.1:0"};
  argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
  const int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
  pid_ = spawn(argv, {{"PELMOR_SIM_BUS", busName}}, devNull, outPipe[1], errPipe[1]);
  ::close(devNull);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  logReader_ = std::thread([this, fd = errPipe[0]] { collect(fd); });
  // The first line on standard output names the address it listens at.
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (out.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{outPipe[0], POLLIN, 0};
    if (poll(&p, 1, 1000) <= 0) continue;
    char chunk[256];
    const ssize_t n = read(outPipe[0], chunk, sizeof chunk);
    if (n <= 0) break;
    out.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(outPipe[0]);
  const auto colon = out.rfind(':');
  if (out.starts_with("listening on ") && colon != std::string::npos)
    port_ = std::atoi(out.c_str() + colon + 1);
}

void IiodServer::collect(int fd) {
  char chunk[4096];
  while (true) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    const std::lock_guard lock(mutex_);
    log_.append(chunk, static_cast<std::size_t>(n));
    changed_.notify_all();
  }
  ::close(fd);
}

bool IiodServer::waitForLog(const std::string& text, std::chrono::seconds safetyNet) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, safetyNet, [&] { return log_.find(text) != std::string::npos; });
}

std::string IiodServer::log() {
  const std::lock_guard lock(mutex_);
  return log_;
}

int IiodServer::stop() {
  if (pid_ < 0) return -1;
  kill(pid_, SIGTERM);
  // A server that does not end within the safety net is killed and counts as not stopped.
  bool hung = false;
  const int pidFd = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
  if (pidFd >= 0) {
    pollfd p{pidFd, POLLIN, 0};
    hung = poll(&p, 1, 30'000) == 0;
    ::close(pidFd);
  }
  if (hung) kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  if (logReader_.joinable()) logReader_.join();
  return hung ? -1 : statusOf(status);
}

IiodServer::~IiodServer() {
  // Every test ends the server as its service manager would, and it must stop cleanly: a
  // sanitizer's finding or a hang at shutdown fails the test that caused it.
  if (pid_ >= 0) {
    const int status = stop();
    EXPECT_EQ(status, 0) << "pelmor-iiod did not stop cleanly; its log:\n" << log();
  }
  if (logReader_.joinable()) logReader_.join();
}

RawClient::RawClient(int port, int receiveBuffer) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  if (receiveBuffer > 0)
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) close();
}

RawClient::~RawClient() {
  close();
}

void RawClient::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool RawClient::send(const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

bool RawClient::fill(std::chrono::steady_clock::time_point deadline) {
  if (eof_ || fd_ < 0) return false;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return false;
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return true;
  char chunk[65536];
  const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
  if (n <= 0) {
    eof_ = true;
    return false;
  }
  buffered_.append(chunk, static_cast<std::size_t>(n));
  return true;
}

std::string RawClient::line(std::chrono::seconds safetyNet) {
  const auto deadline = std::chrono::steady_clock::now() + safetyNet;
  while (buffered_.find('\n') == std::string::npos)
    if (!fill(deadline)) return "<no line>";
  const auto end = buffered_.find('\n');
  std::string out = buffered_.substr(0, end);
  buffered_.erase(0, end + 1);
  return out;
}

std::string RawClient::bytes(std::size_t count, std::chrono::seconds safetyNet) {
  const auto deadline = std::chrono::steady_clock::now() + safetyNet;
  while (buffered_.size() < count)
    if (!fill(deadline)) break;
  std::string out = buffered_.substr(0, std::min(count, buffered_.size()));
  buffered_.erase(0, out.size());
  return out;
}

bool RawClient::closedByServer(std::chrono::seconds safetyNet) {
  const auto deadline = std::chrono::steady_clock::now() + safetyNet;
  buffered_.clear();
  while (!eof_) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    fill(deadline);
    buffered_.clear();
  }
  return true;
}

}  // namespace pelmor::testing
