#include "server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "server_log.h"

namespace pelmor::iiod {

Server::Server(ServerOptions options) : options_(std::move(options)) {
  if (pipe2(wakePipe_, O_CLOEXEC | O_NONBLOCK) != 0) wakePipe_[0] = wakePipe_[1] = -1;
}

Server::~Server() {
  reap(true);
  if (listenFd_ >= 0) close(listenFd_);
  for (int fd : wakePipe_)
    if (fd >= 0) close(fd);
}

bool Server::listen(std::string& error) {
  sockaddr_storage address{};
  socklen_t length = 0;
  in_addr v4{};
  in6_addr v6{};
  if (inet_pton(AF_INET, options_.listen.host.c_str(), &v4) == 1) {
    auto* in = reinterpret_cast<sockaddr_in*>(&address);
    in->sin_family = AF_INET;
    in->sin_addr = v4;
    in->sin_port = htons(options_.listen.port);
    length = sizeof(sockaddr_in);
  } else if (inet_pton(AF_INET6, options_.listen.host.c_str(), &v6) == 1) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
    in6->sin6_family = AF_INET6;
    in6->sin6_addr = v6;
    in6->sin6_port = htons(options_.listen.port);
    length = sizeof(sockaddr_in6);
  } else {
    error = "not a numeric address: " + options_.listen.host;
    return false;
  }
  listenFd_ = socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) {
    error = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  const int on = 1;
  setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (bind(listenFd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listenFd_, 64) != 0) {
    error = "cannot listen at " + options_.listen.host + ":" +
            std::to_string(options_.listen.port) + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

std::string Server::boundAddress() const {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
  return formatAddress(address);
}

std::uint16_t Server::boundPort() const {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
  if (address.ss_family == AF_INET6)
    return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
  return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
}

void Server::requestStop() {
  stopping_ = true;
  if (wakePipe_[1] >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(wakePipe_[1], &byte, 1);
  }
}

void Server::run() {
  while (!stopping_) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
    if (poll(fds, 2, 1000) < 0 && errno != EINTR) break;
    reap(false);
    if (fds[0].revents & POLLIN) accept();
  }
  reap(true);
}

void Server::accept() {
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  const int fd = accept4(listenFd_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
  if (fd < 0) {
    if (errno != EAGAIN && errno != EINTR && errno != ECONNABORTED)
      logLine(std::string("accept: ") + std::strerror(errno));
    return;
  }
  const std::string name = formatAddress(peer);
  const auto address = peerAddress(peer);
  if (!address || !admitted(options_.allow, *address)) {
    logLine(name + ": refused, not in the allowed networks");
    close(fd);
    return;
  }
  const std::lock_guard lock(connectionsMutex_);
  if (static_cast<int>(connections_.size()) >= options_.maxClients) {
    logLine(name + ": refused, already " + std::to_string(options_.maxClients) + " clients");
    close(fd);
    return;
  }
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  logVerbose(name + ": connected");
  auto connection = std::make_unique<Connection>();
  Connection* c = connection.get();
  c->fd = fd;
  c->thread = std::thread([this, c, name] {
    {
      Session session(c->fd, name, units_, options_.limits, stopping_);
      session.run();
    }
    logVerbose(name + ": disconnected");
    c->done = true;
  });
  connections_.push_back(std::move(connection));
}

void Server::reap(bool all) {
  const std::lock_guard lock(connectionsMutex_);
  for (auto it = connections_.begin(); it != connections_.end();) {
    Connection& c = **it;
    if (all && !c.done) shutdown(c.fd, SHUT_RDWR);
    if (all || c.done) {
      c.thread.join();
      close(c.fd);
      it = connections_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace pelmor::iiod
