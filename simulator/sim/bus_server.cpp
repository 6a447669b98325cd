#include "bus_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "simbus_socket.h"

namespace pelmor::sim {
namespace {

using simbus::Message;
using simbus::MessageType;
using simbus::Role;

// A client that lets this much pile up unread is not reading at all; it is dropped rather than
// let it eat the simulator's memory.
constexpr std::size_t kMaxOutbox = 64u << 20;
constexpr std::size_t kReadChunk = 64u << 10;
// How long the replies queued at exit may take to go out.
constexpr int kExitFlushSeconds = 1;
// Connections served at once when nothing lower is set: a library client holds one, and one
// more per unit it sees.
constexpr std::size_t kDefaultMaxClients = 1000;
// Descriptors kept back from the clients: standard streams, listener, stop signal, the spare,
// and what a control command may open.
constexpr std::size_t kReservedFds = 16;

std::size_t clientsTheDescriptorsAllow() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return kDefaultMaxClients;
  }
  const auto fds = static_cast<std::size_t>(limit.rlim_cur);
  return fds > kReservedFds + 1 ? fds - kReservedFds : 1;
}

UniqueFd openSpare() {
  return UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
}

}  // namespace

BusServer::BusServer(UniqueFd listener, const firmware::SteadyClock& clock, double externalClockHz,
                     bool verbose, std::size_t maxClients)
    : listener_(std::move(listener)),
      verbose_(verbose),
      maxClients_(maxClients != 0 ? maxClients
                                  : std::min(kDefaultMaxClients, clientsTheDescriptorsAllow())),
      spareFd_(openSpare()),
      units_(clock),
      hub_(units_, *this),
      control_(hub_, externalClockHz) {
  // accept4 is called until it finds no one waiting; it must not block then.
  fcntl(listener_.get(), F_SETFL, fcntl(listener_.get(), F_GETFL) | O_NONBLOCK);
}

void BusServer::run(int stopFd) {
  std::vector<pollfd> fds;
  std::vector<ClientId> ids;
  while (!quitting_) {
    fds.assign({{listener_.get(), static_cast<short>(listenerPaused_ ? 0 : POLLIN), 0},
                {stopFd, POLLIN, 0}});
    ids.clear();
    for (const auto& [id, connection] : connections_) {
      const bool waiting = connection.sent < connection.outbox.size();
      fds.push_back({connection.fd.get(), static_cast<short>(POLLIN | (waiting ? POLLOUT : 0)), 0});
      ids.push_back(id);
    }
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      std::perror("pelmor-sim: poll");
      break;
    }
    if (fds[1].revents != 0) break;
    for (std::size_t i = 0; i < ids.size() && !quitting_; ++i) {
      const auto it = connections_.find(ids[i]);
      const short events = fds[i + 2].revents;
      if (it == connections_.end() || it->second.dropping || events == 0) continue;
      if (events & POLLOUT) flush(it->second);
      if (events & (POLLIN | POLLHUP | POLLERR)) readFrom(it->first, it->second);
    }
    flushAll();
    // Connections that closed free their places before new clients are counted against them.
    removeDropped();
    if ((fds[0].revents & POLLIN) && !quitting_) acceptClients();
  }
  flushBeforeExit();
  for (auto& [id, connection] : connections_) hub_.clientLeft(id);
  connections_.clear();
  listener_.reset();
}

void BusServer::acceptClients() {
  while (true) {
    UniqueFd fd(accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!fd) {
      if (errno != EMFILE && errno != ENFILE) return;  // EAGAIN: none left
      // Out of descriptors: the spare one takes the client, only to tell it so. Without a
      // spare, the listener rests until a connection closes, instead of waking poll at once.
      if (!spareFd_) {
        listenerPaused_ = true;
        return;
      }
      spareFd_.reset();
      UniqueFd taken(accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
      if (taken)
        refuse(std::move(taken), simbus::RefusalReason::TooManyClients, tooManyClientsText());
      spareFd_ = openSpare();
      if (!spareFd_) listenerPaused_ = true;
      if (!taken) return;
      continue;
    }
    if (!simbus::peerIsSameUser(fd.get())) {
      if (verbose_) std::fprintf(stderr, "pelmor-sim: refused a client of another user\n");
      refuse(std::move(fd), simbus::RefusalReason::OtherUser,
             "this simulator serves the processes of its own user only");
      continue;
    }
    if (connections_.size() >= maxClients_) {
      if (verbose_) std::fprintf(stderr, "pelmor-sim: refused a client: too many clients\n");
      refuse(std::move(fd), simbus::RefusalReason::TooManyClients, tooManyClientsText());
      continue;
    }
    const ClientId id = ++lastClientId_;
    connections_[id].fd = std::move(fd);
    if (verbose_)
      std::fprintf(stderr, "pelmor-sim: client %llu connected\n",
                   static_cast<unsigned long long>(id));
  }
}

std::string BusServer::tooManyClientsText() const {
  return "too many clients (it serves " + std::to_string(maxClients_) + " at once)";
}

void BusServer::refuse(UniqueFd fd, simbus::RefusalReason reason, const std::string& text) {
  Message refusal;
  refusal.type = MessageType::Refused;
  refusal.status = static_cast<std::int32_t>(reason);
  refusal.text = text;
  const std::vector<std::uint8_t> frame = simbus::encode(refusal);
  // A fresh socket's buffer takes a small frame whole; a client that cannot take it is gone.
  (void)::send(fd.get(), frame.data(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  // What the client sent already is read away, so that closing is an orderly end of its
  // stream that leaves the refusal readable.
  std::uint8_t discard[4096];
  for (int i = 0; i < 16 && ::recv(fd.get(), discard, sizeof discard, MSG_DONTWAIT) > 0; ++i) {
  }
}

void BusServer::refuse(Connection& connection, simbus::RefusalReason reason,
                       const std::string& text) {
  if (connection.dropping) return;
  Message refusal;
  refusal.type = MessageType::Refused;
  refusal.status = static_cast<std::int32_t>(reason);
  refusal.text = text;
  simbus::encode(refusal, connection.outbox);
  flush(connection);
  drop(connection, text.c_str());
}

void BusServer::readFrom(ClientId id, Connection& connection) {
  std::uint8_t buffer[kReadChunk];
  const ssize_t n = recv(connection.fd.get(), buffer, sizeof buffer, 0);
  if (n == 0) return drop(connection, "closed");
  if (n < 0) {
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) drop(connection, "failed");
    return;
  }
  connection.reader.feed(buffer, static_cast<std::size_t>(n));
  while (!connection.dropping && !quitting_) {
    const std::optional<Message> message = connection.reader.next();
    if (!message) break;
    dispatch(id, connection, *message);
  }
  if (connection.reader.failed()) {
    return refuse(connection, simbus::RefusalReason::BadFrame, "sent a malformed frame");
  }
  // Only what waits for the rest of its frame counts; a client whose frames complete holds
  // nothing between reads.
  unfinishedBytes_ -= connection.unfinished;
  connection.unfinished = connection.reader.buffered();
  unfinishedBytes_ += connection.unfinished;
  if (unfinishedBytes_ > kMaxUnfinishedBytes && connection.unfinished > 0) {
    refuse(connection, simbus::RefusalReason::TooMuchUnfinished,
           "the unfinished frames of all clients hold as much as the simulator allows");
  }
}

void BusServer::dispatch(ClientId id, Connection& connection, const Message& message) {
  if (!connection.role) {
    if (message.type != MessageType::Hello) return drop(connection, "did not say Hello first");
    connection.role = message.role;
    if (message.role == Role::Bus) hub_.busClientJoined(id);
    return;
  }
  if (*connection.role == Role::Bus || *connection.role == Role::Transfers) {
    if (!hub_.handle(id, message)) drop(connection, "sent a message a bus client may not send");
    return;
  }
  if (message.type != MessageType::ControlRequest) {
    return drop(connection, "sent a message a control client may not send");
  }
  if (verbose_) std::fprintf(stderr, "pelmor-sim: control: %s\n", message.text.c_str());
  const ControlResult result = control_.run(message.text);
  Message reply;
  reply.type = MessageType::ControlReply;
  reply.status = result.status;
  reply.text = result.text;
  send(id, reply);
  if (result.quit) quitting_ = true;
}

void BusServer::send(ClientId client, const Message& message) {
  const auto it = connections_.find(client);
  if (it == connections_.end() || it->second.dropping) return;
  Connection& connection = it->second;
  // Sent once this turn's requests are all handled: what one request frame of a client asked
  // (a command's result and its reply's, say) then reaches it in one piece, and wakes it once.
  simbus::encode(message, connection.outbox);
  if (connection.outbox.size() - connection.sent > kMaxOutbox) drop(connection, "reads nothing");
}

void BusServer::flushAll() {
  for (auto& [id, connection] : connections_) {
    if (!connection.dropping && connection.sent < connection.outbox.size()) flush(connection);
  }
}

void BusServer::flush(Connection& connection) {
  while (connection.sent < connection.outbox.size()) {
    const ssize_t n = ::send(connection.fd.get(), connection.outbox.data() + connection.sent,
                             connection.outbox.size() - connection.sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        drop(connection, "went away");
      } else if (connection.sent >= kReadChunk) {
        // Give back what is written, so that a slow reader does not keep it all alive.
        connection.outbox.erase(
            connection.outbox.begin(),
            connection.outbox.begin() + static_cast<std::ptrdiff_t>(connection.sent));
        connection.sent = 0;
      }
      return;
    }
    connection.sent += static_cast<std::size_t>(n);
  }
  connection.outbox.clear();
  connection.sent = 0;
}

void BusServer::drop(Connection& connection, const char* why) {
  if (verbose_ && !connection.dropping) std::fprintf(stderr, "pelmor-sim: client %s\n", why);
  connection.dropping = true;
}

void BusServer::removeDropped() {
  for (auto it = connections_.begin(); it != connections_.end();) {
    if (it->second.dropping) {
      hub_.clientLeft(it->first);
      unfinishedBytes_ -= it->second.unfinished;
      // A descriptor came free: the listener may take clients again.
      listenerPaused_ = false;
      it = connections_.erase(it);
    } else {
      ++it;
    }
  }
}

void BusServer::flushBeforeExit() {
  const timeval timeout{kExitFlushSeconds, 0};
  for (auto& [id, connection] : connections_) {
    if (connection.dropping || connection.sent == connection.outbox.size()) continue;
    const int fd = connection.fd.get();
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    flush(connection);
  }
}

}  // namespace pelmor::sim
