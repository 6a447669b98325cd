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
IiodServer::IiodServer(const std::string& busName, const std::vector<std::string>& extraArgs) {
  std::vector<std::string> argv = {PELMOR_IIOD_PATH, "--listen", "127.0.0.1:0"};
  argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
  ChildSetup setup;
  setup.env = {{"PELMOR_SIM_BUS", busName}};
  setup.pipeStdout = true;
  setup.pipeStderr = true;
  child_ = std::make_unique<ChildProcess>(argv, setup);
  if (child_->pid() <= 0) return;
  logReader_ = std::thread([this, fd = child_->takeStderr()] { collect(fd); });
  // The first line on standard output names the address it listens at.
  const std::string out = child_->readLine(std::chrono::seconds(30)).value_or("");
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
  if (!child_ || child_->pid() <= 0) return -1;
  child_->signal(SIGTERM);
  // A server that does not end within the safety net is killed and counts as not stopped.
  const ChildOutcome outcome = child_->wait(std::chrono::seconds(30));
  if (logReader_.joinable()) logReader_.join();
  return outcome.exitStatus;
}

IiodServer::~IiodServer() {
  // Every test ends the server as its service manager would, and it must stop cleanly: a
  // sanitizer's finding or a hang at shutdown fails the test that caused it.
  if (child_ && child_->pid() > 0) {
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
