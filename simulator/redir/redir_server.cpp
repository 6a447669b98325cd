#include "redir_server.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "redir_control.h"
#include "unit_ports.h"

namespace pelmor::redir {
namespace {

// The type a signal handler may portably write; the handler does nothing else, and the loop tests
// the flag on each turn.
volatile sig_atomic_t g_stop = 0;

void onStopSignal(int) {
  g_stop = 1;
}

void installSignalHandlers() {
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: poll must return
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // A write to a peer that has gone then fails with an error and does not kill the process.
  signal(SIGPIPE, SIG_IGN);
}

sim::UniqueFd connectTo(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path needs room for its terminating zero, which the copy below includes: with Linux's
  // 108-byte sun_path, 107 characters fit and 108 are refused. Like a failed connect, this returns
  // an empty descriptor.
  if (path.size() >= sizeof(address.sun_path)) return {};
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  sim::UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket &&
      ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    socket.reset();
  }
  return socket;
}

// Repeats until everything is sent, since send may take only part of the text; false means the
// peer can no longer be written to.
bool writeAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t sent = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    done += static_cast<std::size_t>(sent);
  }
  return true;
}

// The control connection: lines in, one reply line out for each.
class ControlLink {
 public:
  ControlLink(std::string path, UnitPorts& ports) : path_(std::move(path)), ports_(ports) {}

  bool wanted() const { return !path_.empty(); }
  bool connected() const { return static_cast<bool>(socket_); }
  bool ended() const { return ended_; }
  int fd() const { return socket_.get(); }
  void tryConnect() {
    // Once ended, the link is never reopened, because its closing is what ends the program.
    if (wanted() && !connected() && !ended_) socket_ = connectTo(path_);
  }
  // Reads what came and answers each whole line.
  void service() {
    char buffer[512];
    const ssize_t got = ::recv(socket_.get(), buffer, sizeof(buffer), 0);
    if (got < 0 && errno == EINTR) return;
    if (got <= 0) {
      close();
      return;
    }
    // Keeps an incomplete line for the next read: after "plug u1\nunpl" the first request is
    // answered and "unpl" waits for its rest.
    pending_.append(buffer, static_cast<std::size_t>(got));
    for (std::size_t end; (end = pending_.find('\n')) != std::string::npos;) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty()) continue;
      if (!writeAll(socket_.get(), runControlLine(ports_, line) + "\n")) {
        close();
        return;
      }
    }
  }

 private:
  void close() {
    // Dropping the socket alone would make tryConnect dial again; the flag prevents that and ends
    // the server loop.
    socket_.reset();
    ended_ = true;
  }

  std::string path_;
  UnitPorts& ports_;
  sim::UniqueFd socket_;
  std::string pending_;
  bool ended_ = false;
};

}  // namespace

int serveRedir(const RedirOptions& options, std::ostream& out, std::ostream& err) {
  installSignalHandlers();
  firmware::SystemSteadyClock clock;
  UnitPorts ports(clock, options.units, options.verbose ? &err : nullptr,
                  [&out](std::size_t index, bool plugged) {
                    out << (plugged ? "plugged " : "unplugged ") << UnitPorts::label(index)
                        << std::endl;
                  });
  for (const std::string& request : options.setupRequests) {
    if (const std::string reply = runControlLine(ports, request); reply != "ok") {
      err << "pelmor-redir: " << request << ": " << reply << '\n';
      return 2;
    }
  }
  if (!options.startUnplugged) {
    for (std::size_t i = 0; i < ports.size(); ++i) ports.plugWhenReady(i);
  }
  ControlLink control(options.controlPath, ports);

  std::vector<pollfd> fds;
  std::vector<std::size_t> owners;  // the unit of each entry; size() for the control link
  while (g_stop == 0 && !control.ended()) {
    bool waiting = !ports.retryPlugs();
    control.tryConnect();
    waiting = waiting || (control.wanted() && !control.connected());

    fds.clear();
    owners.clear();
    for (std::size_t i = 0; i < ports.size(); ++i) {
      if (!ports.unit(i).attached()) continue;
      fds.push_back({ports.unit(i).fd(), ports.unit(i).pollEvents(), 0});
      owners.push_back(i);
    }
    if (control.connected()) {
      fds.push_back({control.fd(), POLLIN, 0});
      owners.push_back(ports.size());
    }
    // A peer that does not listen yet is tried again a moment later.
    const int timeoutMs = waiting ? 50 : 1000;
    if (::poll(fds.data(), fds.size(), timeoutMs) < 0) {
      if (errno == EINTR) continue;
      err << "pelmor-redir: poll: " << std::strerror(errno) << '\n';
      return 1;
    }
    for (std::size_t k = 0; k < fds.size(); ++k) {
      if (fds[k].revents == 0) continue;
      if (owners[k] == ports.size()) {
        control.service();
      } else if (ports.unit(owners[k]).fd() == fds[k].fd) {
        ports.service(owners[k]);
      }
    }
  }
  for (std::size_t i = 0; i < ports.size(); ++i) ports.unplug(i);
  return 0;
}

}  // namespace pelmor::redir
