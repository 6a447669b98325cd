#include "fake_simbus_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <utility>

#include "recording_events.h"
#include "simbus_socket.h"

namespace pelmor::usbkit::testing {

namespace {

// Waits for `fd` to turn readable; false when the safety deadline passed first.
bool waitReadable(int fd) {
  // The deadline is fixed once, so waits cut short by signals do not add up to more time.
  const auto deadline = std::chrono::steady_clock::now() + kSafetyDeadline;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd watched{fd, POLLIN, 0};
    const int ready = ::poll(&watched, 1, static_cast<int>(left.count()));
    // poll also reports a hang-up or error here, so the caller's recv has to tell those from data.
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

constexpr int kSeqShift = 24;
// The low 24 bits hold the client's own seq and the bits above them the link: seq 5 on link 2 is
// shown as 2 * 16777216 + 5 = 33554437.
constexpr std::uint32_t kSeqMask = (1u << kSeqShift) - 1;

bool isRequest(simbus::MessageType type) {
  return type == simbus::MessageType::TransferOut || type == simbus::MessageType::TransferIn ||
         type == simbus::MessageType::Cancel;
}

}  // namespace

FakeBusClient::FakeBusClient(int fd, FakeSimbusServer* server, std::vector<int> unitLinks)
    : server_(server) {
  // Entry 0 exists from here on, even after a hang-up, so the other methods may index it without
  // checking.
  links_.emplace_back();
  links_[0].fd = fd;
  for (int link : unitLinks) adopt(link);
}

FakeBusClient::~FakeBusClient() {
  hangUp();
}

void FakeBusClient::adopt(int fd) {
  links_.emplace_back();
  links_.back().fd = fd;
}

bool FakeBusClient::readFrom(std::size_t index) {
  Link& link = links_[index];
  std::uint8_t chunk[4096];
  for (;;) {
    // Does not block: with nothing to read, the link simply counts as still alive. At most one
    // chunk is taken per call; whatever is left makes the next poll return at once.
    const ssize_t got = ::recv(link.fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (got <= 0) return false;
    link.reader.feed(chunk, static_cast<std::size_t>(got));
    return !link.reader.failed();
  }
}

std::optional<simbus::Message> FakeBusClient::receive() {
  const auto deadline = std::chrono::steady_clock::now() + kSafetyDeadline;
  for (;;) {
    // Complete frames already buffered go out before any socket is read, lower links first.
    // Messages of different links may therefore not appear in the order they were sent.
    for (std::size_t i = 0; i < links_.size(); ++i) {
      auto message = links_[i].reader.next();
      if (!message) continue;
      if (i > 0 && isRequest(message->type)) {
        message->seq = (static_cast<std::uint32_t>(i) << kSeqShift) | (message->seq & kSeqMask);
      }
      return message;
    }
    if (links_[0].fd < 0 || links_[0].reader.failed()) return std::nullopt;

    std::vector<pollfd> watched;
    // Closed links are skipped, so positions in watched differ from link numbers; owners maps them
    // back. The listening socket comes last and has no owner.
    std::vector<std::size_t> owners;
    for (std::size_t i = 0; i < links_.size(); ++i) {
      if (links_[i].fd < 0) continue;
      watched.push_back({links_[i].fd, POLLIN, 0});
      owners.push_back(i);
    }
    const int listenFd = server_ != nullptr ? server_->listenFd_ : -1;
    if (listenFd >= 0) watched.push_back({listenFd, POLLIN, 0});
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    const int ready = ::poll(watched.data(), watched.size(), static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) return std::nullopt;
    if (ready <= 0) continue;
    for (std::size_t k = 0; k < owners.size(); ++k) {
      if (watched[k].revents == 0 || readFrom(owners[k])) continue;
      if (owners[k] == 0) return std::nullopt;  // the client hung up or sent garbage
      // Losing a unit connection does not end the stream; the main connection and the other links
      // go on.
      hangUpUnitLink(owners[k]);
    }
    if (listenFd >= 0 && watched.back().revents != 0) {
      if (const auto accepted = server_->acceptOne()) {
        if (accepted->unitLink) {
          adopt(accepted->fd);
        } else {
          // Another client's main connection is not this client's business, so it waits for the
          // server's next accept().
          server_->pendingClients_.push_back(accepted->fd);
        }
      }
    }
  }
}

// Reads the socket directly, past the frame reader, so bytes that still arrive are dropped and the
// wait goes on with a fresh deadline. A connection reset counts as a hang-up too.
bool FakeBusClient::waitForHangUp() {
  const int fd = links_[0].fd;
  for (;;) {
    if (fd < 0 || !waitReadable(fd)) return false;
    std::uint8_t chunk[4096];
    const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got == 0) return true;
    if (got < 0 && errno != EINTR) return errno == ECONNRESET;
  }
}

void FakeBusClient::send(const simbus::Message& message) {
  sendRaw(simbus::encode(message));
}

void FakeBusClient::sendRaw(const std::vector<std::uint8_t>& bytes, std::size_t link) {
  // A link that is closed or does not exist is passed over silently.
  if (link < links_.size() && links_[link].fd >= 0) simbus::writeAll(links_[link].fd, bytes);
}

void FakeBusClient::attach(std::uint32_t unit) {
  simbus::Message message;
  message.type = simbus::MessageType::Attach;
  message.unit = unit;
  send(message);
}

void FakeBusClient::detach(std::uint32_t unit) {
  simbus::Message message;
  message.type = simbus::MessageType::Detach;
  message.unit = unit;
  send(message);
}

void FakeBusClient::sendResult(std::uint32_t unit, std::uint32_t seq, simbus::TransferStatus status,
                               std::uint32_t length, std::vector<std::uint8_t> data) {
  simbus::Message message;
  message.type = simbus::MessageType::TransferResult;
  message.unit = unit;
  message.seq = seq;
  message.status = static_cast<std::int32_t>(status);
  message.length = length;
  message.data = std::move(data);
  // A result goes back where its request came from.
  const std::size_t link = seq >> kSeqShift;
  if (link > 0 && link < links_.size()) {
    message.seq = seq & kSeqMask;
    // A result for a unit connection that has since closed is dropped, not sent on the main one.
    if (links_[link].fd >= 0) simbus::writeAll(links_[link].fd, simbus::encode(message));
    return;
  }
  send(message);
}

void FakeBusClient::hangUp() {
  // Counts down from the last link to 1, leaving the main connection for the end. Closed entries
  // are marked with -1, so calling this again, as the destructor does, closes nothing twice.
  for (std::size_t i = links_.size(); i-- > 1;) hangUpUnitLink(i);
  if (links_[0].fd < 0) return;
  ::close(links_[0].fd);
  links_[0].fd = -1;
}

void FakeBusClient::hangUpUnitLink(std::size_t index) {
  if (index == 0 || index >= links_.size() || links_[index].fd < 0) return;
  ::close(links_[index].fd);
  // The entry stays in the list, because its position is the link number that seqs already handed
  // out refer to.
  links_[index].fd = -1;
}

FakeSimbusServer::FakeSimbusServer(std::string busName)
    : busName_(std::move(busName)), listenFd_(simbus::listenForClients(busName_)) {}

// Closes the connections that no client took over; those handed to a FakeBusClient are closed by
// that client.
FakeSimbusServer::~FakeSimbusServer() {
  if (listenFd_ >= 0) ::close(listenFd_);
  for (int fd : spareLinks_) ::close(fd);
  for (int fd : pendingClients_) ::close(fd);
}

std::unique_ptr<FakeBusClient> FakeSimbusServer::accept() {
  for (;;) {
    if (!pendingClients_.empty()) {
      const int fd = pendingClients_.front();
      pendingClients_.erase(pendingClients_.begin());
      // The exchange empties spareLinks_, so ownership moves to the client and the server's
      // destructor will not close those descriptors again.
      return std::make_unique<FakeBusClient>(fd, this, std::exchange(spareLinks_, {}));
    }
    if (listenFd_ < 0 || !waitReadable(listenFd_)) return nullptr;
    const auto accepted = acceptOne();
    if (!accepted) continue;
    if (accepted->unitLink) {
      spareLinks_.push_back(accepted->fd);
    } else {
      pendingClients_.push_back(accepted->fd);
    }
  }
}

std::optional<FakeSimbusServer::Accepted> FakeSimbusServer::acceptOne() {
  const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // A Hello is one frame of 6 bytes, sent in one piece.
  std::uint8_t hello[6] = {};
  ssize_t seen = 0;
  // Peeking leaves the bytes in the socket, so a main connection's Hello still reaches the
  // client's first receive(). The loop ends early when the peer closes or sends nothing in time,
  // and such a connection is then treated as a main one.
  while (seen < static_cast<ssize_t>(sizeof hello) && waitReadable(fd)) {
    seen = ::recv(fd, hello, sizeof hello, MSG_PEEK);
    if (seen <= 0 && !(seen < 0 && errno == EINTR)) break;
  }
  Accepted accepted{fd, false};
  if (seen == static_cast<ssize_t>(sizeof hello) &&
      hello[4] == static_cast<std::uint8_t>(simbus::MessageType::Hello) &&
      hello[5] == static_cast<std::uint8_t>(simbus::Role::Transfers)) {
    // A unit connection's Hello is taken out here, so receive() shows the test only what follows
    // it.
    [[maybe_unused]] const ssize_t taken = ::recv(fd, hello, sizeof hello, 0);
    accepted.unitLink = true;
  }
  return accepted;
}

}  // namespace pelmor::usbkit::testing
