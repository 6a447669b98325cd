#include "endpoint_pump.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ostream>
#include <vector>

#include "gadget_descriptors.h"

namespace pelmor::gadget {
namespace {

// Not used by anything else in the gadget; its handler only makes blocking calls return EINTR.
int wakeSignal() {
  return SIGRTMIN;
}

void ignoreWake(int) {}

void unblockWake() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, wakeSignal());
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

sim::UniqueFd enableEndpoint(const std::string& path, std::uint8_t address, std::string& error) {
  sim::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
  if (!fd) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return fd;
  }
  const auto setup = endpointSetup(address);
  if (::write(fd.get(), setup.data(), setup.size()) != static_cast<ssize_t>(setup.size())) {
    error = "cannot enable " + path + ": " + std::strerror(errno);
    fd.reset();
  }
  return fd;
}

}  // namespace

EndpointPump::EndpointPump(UnitLink& link, std::ostream& log) : link_(link), log_(log) {}

EndpointPump::~EndpointPump() {
  stop();
}

void EndpointPump::installWakeHandler() {
  struct sigaction action {};
  action.sa_handler = ignoreWake;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: the blocking call must return
  sigaction(wakeSignal(), &action, nullptr);
}

bool EndpointPump::start(const std::string& outPath, const std::string& inPath,
                         std::string& error) {
  stop();
  outFd_ = enableEndpoint(outPath, kOutEndpoint, error);
  if (!outFd_) return false;
  inFd_ = enableEndpoint(inPath, kInEndpoint, error);
  if (!inFd_) {
    outFd_.reset();
    return false;
  }
  stopping_ = false;
  outDone_ = false;
  inDone_ = false;
  link_.reopen();
  outThread_ = std::thread([this] { pumpOut(); });
  inThread_ = std::thread([this] { pumpIn(); });
  return true;
}

void EndpointPump::stop() {
  if (!outThread_.joinable()) return;
  stopping_ = true;
  link_.close();
  // A signal may land just before a thread enters its blocking call: repeat until both left.
  while (!outDone_ || !inDone_) {
    if (!outDone_) pthread_kill(outThread_.native_handle(), wakeSignal());
    if (!inDone_) pthread_kill(inThread_.native_handle(), wakeSignal());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  outThread_.join();
  inThread_.join();
  outFd_.reset();
  inFd_.reset();
}

void EndpointPump::pumpOut() {
  unblockWake();
  std::vector<std::uint8_t> buffer(4096);
  while (!stopping_) {
    const ssize_t got = ::read(outFd_.get(), buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      // ESHUTDOWN and the like: the host went away; the control loop hears of it on ep0.
      if (!stopping_) log_ << "pelmor-gadget: OUT: " << std::strerror(errno) << '\n';
      break;
    }
    link_.takeOut(buffer.data(), static_cast<std::size_t>(got));
  }
  outDone_ = true;
}

void EndpointPump::pumpIn() {
  unblockWake();
  while (!stopping_) {
    const auto reply = link_.nextReply();
    if (!reply) break;
    // One write is one message; a zero-length reply goes out as a zero-length packet.
    ssize_t written = -1;
    do {
      written = ::write(inFd_.get(), reply->data(), reply->size());
    } while (written < 0 && errno == EINTR && !stopping_);
    if (written < 0 && !stopping_) {
      log_ << "pelmor-gadget: IN: " << std::strerror(errno) << '\n';
      break;
    }
  }
  inDone_ = true;
}

}  // namespace pelmor::gadget
