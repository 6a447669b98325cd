/*
 * Runs the poll loop between the client sockets and the hub or the control commands. Received
 * bytes pass through the connection's frame reader to dispatch(), which chooses the receiver by
 * the role given in Hello. Answers come back through send(), which only appends to an outbox;
 * sockets are written when poll finds them ready, at the end of each turn and at exit. drop()
 * likewise only marks a connection, and removeDropped() erases it at the end of the turn, so
 * references and iterators held during the turn stay valid.
 */
#include "bus_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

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
// Also the least written part of an outbox that flush() finds worth cutting off.
constexpr std::size_t kReadChunk = 64u << 10;
// How long the replies queued at exit may take to go out.
constexpr int kExitFlushSeconds = 1;

}  // namespace

// The hub borrows units_ and this server itself, as its BusPeers; declared after units_, it is
// also destroyed before it.
BusServer::BusServer(UniqueFd listener, const firmware::SteadyClock& clock, double externalClockHz,
                     bool verbose)
    : listener_(std::move(listener)),
      verbose_(verbose),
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
    // Slot 0 is the listener and slot 1 the stop descriptor, so the client in ids[i] has its
    // events in fds[i + 2].
    fds.assign({{listener_.get(), POLLIN, 0}, {stopFd, POLLIN, 0}});
    ids.clear();
    for (const auto& [id, connection] : connections_) {
      // POLLOUT is asked for only while something is queued; an idle socket is nearly always
      // writable and would make poll return at once, over and over.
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
    // New clients are not in ids yet, so they are first read in the next turn.
    if (fds[0].revents & POLLIN) acceptClients();
    for (std::size_t i = 0; i < ids.size() && !quitting_; ++i) {
      const auto it = connections_.find(ids[i]);
      const short events = fds[i + 2].revents;
      // An earlier client's request in this same turn may have overfilled this one's outbox and
      // marked it.
      if (it == connections_.end() || it->second.dropping || events == 0) continue;
      if (events & POLLOUT) flush(it->second);
      // Hang-ups and errors go to recv too, which reports them as 0 or a failure and so gets the
      // client dropped.
      if (events & (POLLIN | POLLHUP | POLLERR)) readFrom(it->first, it->second);
    }
    // Before removeDropped(), so that a client whose write fails here is removed in the same turn.
    flushAll();
    removeDropped();
  }
  flushBeforeExit();
  for (auto& [id, connection] : connections_) hub_.clientLeft(id);
  connections_.clear();
  listener_.reset();
}

void BusServer::acceptClients() {
  while (true) {
    UniqueFd fd(accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!fd) return;  // EAGAIN: none left; anything else: try again at the next wake-up
    if (!simbus::peerIsSameUser(fd.get())) {
      if (verbose_) std::fprintf(stderr, "pelmor-sim: refused a client of another user\n");
      continue;
    }
    // Ids are counted up and not reused, so a message for a client that has left cannot reach a
    // newer one.
    const ClientId id = ++lastClientId_;
    connections_[id].fd = std::move(fd);
    if (verbose_)
      std::fprintf(stderr, "pelmor-sim: client %llu connected\n",
                   static_cast<unsigned long long>(id));
  }
}

void BusServer::readFrom(ClientId id, Connection& connection) {
  std::uint8_t buffer[kReadChunk];
  // One read per turn, so a busy client cannot hold up the others; poll reports the rest of its
  // data again.
  const ssize_t n = recv(connection.fd.get(), buffer, sizeof buffer, 0);
  if (n == 0) return drop(connection, "closed");
  if (n < 0) {
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) drop(connection, "failed");
    return;
  }
  connection.reader.feed(buffer, static_cast<std::size_t>(n));
  // A message may drop the client or end the server; the frames behind it are then left unhandled.
  while (!connection.dropping && !quitting_) {
    const std::optional<Message> message = connection.reader.next();
    // No message means that the frame is still incomplete, its bytes kept in the reader, or that
    // it is malformed, which the check after the loop tells apart.
    if (!message) break;
    dispatch(id, connection, *message);
  }
  if (connection.reader.failed()) drop(connection, "sent a malformed frame");
}

void BusServer::dispatch(ClientId id, Connection& connection, const Message& message) {
  if (!connection.role) {
    // A second Hello is refused as well: with the role set it reaches the checks below, and
    // neither accepts it.
    if (message.type != MessageType::Hello) return drop(connection, "did not say Hello first");
    connection.role = message.role;
    // A Transfers client may send the same messages but gets no Attach or Detach.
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
  // Queued before quitting_ is set, so that the reply to a quit request still goes out in
  // flushBeforeExit().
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
  // Only the unwritten part counts: an outbox of 70 MiB with 10 MiB sent holds 60 MiB and stays
  // under the limit of 64.
  if (connection.outbox.size() - connection.sent > kMaxOutbox) drop(connection, "reads nothing");
}

void BusServer::flushAll() {
  for (auto& [id, connection] : connections_) {
    if (!connection.dropping && connection.sent < connection.outbox.size()) flush(connection);
  }
}

void BusServer::flush(Connection& connection) {
  while (connection.sent < connection.outbox.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error; the default SIGPIPE would
    // end the process.
    const ssize_t n = ::send(connection.fd.get(), connection.outbox.data() + connection.sent,
                             connection.outbox.size() - connection.sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        // Anything but a full socket is final. On a full one the rest waits for POLLOUT: with
        // 70000 of 200000 bytes sent, 130000 are moved to the front, while with 50000 sent nothing
        // is moved.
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
  // Only the first reason is printed; a connection may be dropped again before it is removed.
  if (verbose_ && !connection.dropping) std::fprintf(stderr, "pelmor-sim: client %s\n", why);
  connection.dropping = true;
}

void BusServer::removeDropped() {
  for (auto it = connections_.begin(); it != connections_.end();) {
    if (it->second.dropping) {
      hub_.clientLeft(it->first);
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
    // Blocking again, so that flush() waits for a slow client instead of giving up on a full
    // socket. When the time-out below strikes, send fails with EAGAIN and flush() returns.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // The limit holds for each send call, not for the whole exit: three clients that read nothing
    // take about three seconds, one after the other.
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    flush(connection);
  }
}

}  // namespace pelmor::sim
