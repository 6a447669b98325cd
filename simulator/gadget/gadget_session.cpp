/*
 * Presents one emulated unit through GadgetFS from a single poll loop over two descriptors, ep0
 * and a signalfd. Host events read from ep0 start or stop the endpoint pump, which is given the
 * unit link and the endpoint files, so bulk data does not pass through this loop. Signals switch
 * the link between silent and answering, or end the loop. The order in run() matters: signals are
 * blocked before the pump can start threads, which inherit the mask, and the descriptors are
 * written before the first event is awaited.
 */
#include "gadget_session.h"

#include <fcntl.h>
#include <linux/usb/ch9.h>
#include <linux/usb/gadgetfs.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ostream>

#include "endpoint_pump.h"
#include "gadget_descriptors.h"
#include "steady_clock.h"
#include "unit_link.h"

namespace pelmor::gadget {
namespace {

// The member order carries the lifetimes: link_ borrows clock_ and pump_ borrows link_, so each is
// built after what it uses and destroyed before it. The options and both streams are held by
// reference and must outlive the loop.
class ControlLoop {
 public:
  ControlLoop(const GadgetOptions& options, std::ostream& out, std::ostream& log)
      : options_(options), out_(out), log_(log), link_(clock_, options.unit), pump_(link_, log) {}

  int run();

 private:
  bool handleEvents();
  void handleSetup(const usb_ctrlrequest& setup);
  void acknowledge();
  void stallSetup(const usb_ctrlrequest& setup);
  void handleSignal();
  std::string path(const std::string& name) const { return options_.gadgetfsDir + "/" + name; }

  const GadgetOptions& options_;
  std::ostream& out_;
  std::ostream& log_;
  firmware::SystemSteadyClock clock_;
  UnitLink link_;
  EndpointPump pump_;
  sim::UniqueFd ep0_;
  sim::UniqueFd signals_;
  bool announced_ = false;
  // Tells an end by signal (exit 0) from a loop that broke off on an error (exit 1).
  bool ending_ = false;
};

int ControlLoop::run() {
  sigset_t taken;
  sigemptyset(&taken);
  // A signalfd delivers only signals that are blocked; left unblocked, each of these four would by
  // default kill the process.
  for (int signal : {SIGINT, SIGTERM, SIGUSR1, SIGUSR2}) sigaddset(&taken, signal);
  // The blocked set is the taken set plus the wake signal, which stays out of the signalfd so that
  // this loop never consumes it.
  sigset_t blocked = taken;
  // Blocked here and in the pump threads until they unblock it for themselves.
  sigaddset(&blocked, SIGRTMIN);
  pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
  EndpointPump::installWakeHandler();
  signals_ = sim::UniqueFd(::signalfd(-1, &taken, SFD_CLOEXEC));
  if (!signals_) {
    log_ << "pelmor-gadget: signalfd: " << std::strerror(errno) << '\n';
    return 1;
  }

  const std::string controller = path(options_.controller);
  ep0_ = sim::UniqueFd(::open(controller.c_str(), O_RDWR | O_CLOEXEC));
  if (!ep0_) {
    // Saved first, because writing to the log may change errno before the tests below.
    const int error = errno;
    log_ << "pelmor-gadget: cannot open " << controller << ": " << std::strerror(error);
    if (error == ENOENT) log_ << " (is GadgetFS mounted at " << options_.gadgetfsDir << "?)";
    if (error == EBUSY) log_ << " (GadgetFS presents one gadget at a time)";
    log_ << '\n';
    return 1;
  }
  const auto setup = controllerSetup();
  if (::write(ep0_.get(), setup.data(), setup.size()) != static_cast<ssize_t>(setup.size())) {
    log_ << "pelmor-gadget: cannot present the unit on " << controller << ": "
         << std::strerror(errno) << '\n';
    return 1;
  }

  while (!ending_) {
    pollfd fds[2] = {{ep0_.get(), POLLIN, 0}, {signals_.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      log_ << "pelmor-gadget: poll: " << std::strerror(errno) << '\n';
      break;
    }
    // Signals go first, so a request to end is honoured before another host event is handled.
    if (fds[1].revents & POLLIN) handleSignal();
    // POLLERR and POLLHUP count too: the read then reports the failure, where ignoring them would
    // make poll return at once for ever.
    if (!ending_ && (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) && !handleEvents()) break;
  }
  pump_.stop();
  ep0_.reset();  // the unit leaves the bus
  return ending_ ? 0 : 1;
}

// Takes one record per call; poll reports the descriptor again while more are pending. The default
// case can only be SIGINT or SIGTERM, as the signalfd carries no others.
void ControlLoop::handleSignal() {
  signalfd_siginfo info{};
  if (::read(signals_.get(), &info, sizeof info) != static_cast<ssize_t>(sizeof info)) return;
  switch (static_cast<int>(info.ssi_signo)) {
    case SIGUSR1:
      link_.setAnswering(false);
      out_ << "silent" << std::endl;
      break;
    case SIGUSR2:
      link_.setAnswering(true);
      out_ << "answering" << std::endl;
      break;
    default:
      ending_ = true;
  }
}

// Reads up to five events at once and handles them in order; with 12-byte records, 24 bytes read
// are two events. Returns false only on a read error that retrying would not cure, which ends
// run() with 1.
bool ControlLoop::handleEvents() {
  usb_gadgetfs_event events[5];
  const ssize_t got = ::read(ep0_.get(), events, sizeof events);
  if (got < 0) {
    if (errno == EINTR || errno == EAGAIN) return true;
    log_ << "pelmor-gadget: ep0: " << std::strerror(errno) << '\n';
    return false;
  }
  for (std::size_t i = 0; i < static_cast<std::size_t>(got) / sizeof events[0]; ++i) {
    switch (events[i].type) {
      case GADGETFS_CONNECT:
        if (options_.verbose) log_ << "pelmor-gadget: connected\n";
        break;
      case GADGETFS_SETUP:
        handleSetup(events[i].u.setup);
        break;
      case GADGETFS_DISCONNECT:
        if (options_.verbose) log_ << "pelmor-gadget: disconnected\n";
        pump_.stop();
        break;
      default:  // suspend, no-op
        break;
    }
  }
  return true;
}

// Each path answers the request exactly once, by acknowledge() or stallSetup().
void ControlLoop::handleSetup(const usb_ctrlrequest& setup) {
  const unsigned value = setup.wValue;  // GadgetFS hands it over in host order
  if (options_.verbose) {
    log_ << "pelmor-gadget: setup type " << unsigned{setup.bRequestType} << " request "
         << unsigned{setup.bRequest} << " value " << value << '\n';
  }
  const bool standard = (setup.bRequestType & USB_TYPE_MASK) == USB_TYPE_STANDARD;
  if (standard && setup.bRequest == USB_REQ_SET_CONFIGURATION) {
    if ((value & 0xFF) == kConfigurationValue) {
      std::string error;
      if (!pump_.start(path(options_.outEndpoint), path(options_.inEndpoint), error)) {
        log_ << "pelmor-gadget: " << error << '\n';
      } else if (!announced_) {
        // Set only after a successful start, so a failed first configuration leaves "ready" to be
        // printed by a later one.
        announced_ = true;
        out_ << "ready" << std::endl;
      }
    } else {
      pump_.stop();
    }
    acknowledge();  // GadgetFS does not let SET_CONFIGURATION be refused
    return;
  }
  const unsigned recipient = setup.bRequestType & USB_RECIP_MASK;
  const bool clearHalt = standard && setup.bRequest == USB_REQ_CLEAR_FEATURE &&
                         recipient == USB_RECIP_ENDPOINT && value == USB_ENDPOINT_HALT;
  const bool firstSetting =
      standard && setup.bRequest == USB_REQ_SET_INTERFACE && value == 0 && setup.wIndex == 0;
  if (clearHalt || firstSetting) {
    acknowledge();
    return;
  }
  stallSetup(setup);
}

// A zero-length read completes a request that has no data stage from the device, which holds for
// the three kinds acknowledged here.
void ControlLoop::acknowledge() {
  char none = 0;
  if (::read(ep0_.get(), &none, 0) < 0 && options_.verbose) {
    log_ << "pelmor-gadget: acknowledging: " << std::strerror(errno) << '\n';
  }
}

void ControlLoop::stallSetup(const usb_ctrlrequest& setup) {
  // GadgetFS stalls ep0 on a transfer in the direction opposite to the request's data stage.
  char none = 0;
  // A request of type 0x80 expects data from the device, so the read is the opposite direction;
  // type 0x00 takes the write.
  if (setup.bRequestType & USB_DIR_IN) {
    (void)!::read(ep0_.get(), &none, 0);
  } else {
    (void)!::write(ep0_.get(), &none, 0);
  }
}

}  // namespace

int runGadget(const GadgetOptions& options, std::ostream& out, std::ostream& log) {
  ControlLoop loop(options, out, log);
  return loop.run();
}

}  // namespace pelmor::gadget
