#include "simbus_backend.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "simbus_connection.h"
#include "simbus_device.h"
#include "simbus_protocol.h"
#include "simbus_socket.h"
#include "simbus_standing.h"

namespace pelmor::usbkit {

namespace {

// Between two looks for the simulator, and after a lost connection before the next look.
constexpr int kReconnectPauseMs = 200;
// A simulator that refuses a client does so as it takes the connection. One that was refused
// before counts as serving again only once a connection has lasted this long unrefused (or
// brought a message), so that the reconnects between refusals never read as served.
constexpr int kUnrefusedMs = 1000;
constexpr std::size_t kReadChunk = 64 * 1024;

}  // namespace

SimbusBackend::SimbusBackend(std::string busName, SimbusTransferRoute route)
    : busName_(std::move(busName)), route_(route) {}

SimbusBackend::~SimbusBackend() {
  stop();
}

bool SimbusBackend::start(BackendEvents& events) {
  if (sessionThread_.joinable()) return false;
  stopFd_ = eventfd(0, EFD_CLOEXEC);
  if (stopFd_ < 0) return false;
  events_ = &events;
  try {
    sessionThread_ = std::thread([this] { runSession(); });
  } catch (const std::system_error&) {
    ::close(stopFd_);
    stopFd_ = -1;
    return false;
  }
  return true;
}

void SimbusBackend::stop() {
  if (!sessionThread_.joinable()) return;
  const std::uint64_t one = 1;
  // An eventfd write of 1 cannot fail short of a counter overflow.
  [[maybe_unused]] const ssize_t written = ::write(stopFd_, &one, sizeof one);
  sessionThread_.join();
  ::close(stopFd_);
  stopFd_ = -1;
  events_ = nullptr;
}

bool SimbusBackend::waitForStop(int milliseconds) const {
  pollfd stop{stopFd_, POLLIN, 0};
  for (;;) {
    const int ready = ::poll(&stop, 1, milliseconds);
    if (ready >= 0) return ready > 0;
    if (errno != EINTR) return true;  // cannot wait any more: give up rather than spin
  }
}

void SimbusBackend::runSession() {
  recordSimbusState(SimbusStanding::NotFound);
  for (;;) {
    simbus::ConnectFailure failure = simbus::ConnectFailure::None;
    const int fd = simbus::connectToSimulator(busName_, &failure);
    if (fd >= 0) {
      serve(fd);
    } else if (failure == simbus::ConnectFailure::OtherUser) {
      recordSimbusState(SimbusStanding::Refused, "it belongs to another user");
    } else if (failure == simbus::ConnectFailure::Busy) {
      recordSimbusState(SimbusStanding::Refused,
                        "the simulator takes no more connections (its queue is full)");
    } else {
      recordSimbusState(SimbusStanding::NotFound);
    }
    if (waitForStop(kReconnectPauseMs)) break;
  }
  recordSimbusState(SimbusStanding::NotFound);
}

namespace {
// The simulator numbers each unit it plugs in and keeps that number while the unit stays in.
std::string unitLocation(const std::string& busName, std::uint32_t unit) {
  return "sim:" + busName + "/unit-" + std::to_string(unit);
}
}  // namespace

void SimbusBackend::serve(int fd) {
  const auto connection = std::make_shared<SimbusConnection>(fd);
  // This connection's plugged units in unit order; touched by this thread alone. Only the kit
  // and the library keep a unit's device alive, so one they decline holds nothing here.
  std::map<std::uint32_t, std::weak_ptr<SimbusDevice>> units;

  bool refused = false;
  bool served = simbusState().standing != SimbusStanding::Refused;
  if (served) recordSimbusState(SimbusStanding::Connected);
  const auto dispatch = [&](simbus::Message&& message) {
    if (!served && message.type != simbus::MessageType::Refused) {
      served = true;
      recordSimbusState(SimbusStanding::Connected);
    }
    switch (message.type) {
      case simbus::MessageType::Attach: {
        if (!connection->unitArrived(message.unit)) break;
        auto device =
            std::make_shared<SimbusDevice>(connection, message.unit,
                                           route_ == SimbusTransferRoute::UnitSockets
                                               ? SimbusUnitSocket::open(busName_, message.unit)
                                               : nullptr,
                                           unitLocation(busName_, message.unit));
        units.emplace(message.unit, device);
        events_->deviceArrived(std::move(device));
        break;
      }
      case simbus::MessageType::Detach: {
        const auto found = units.find(message.unit);
        if (found == units.end()) break;
        const std::shared_ptr<SimbusDevice> device = found->second.lock();
        units.erase(found);
        connection->unitLeft(message.unit);
        if (device) {
          device->markGone(false);
          events_->deviceLeft(device);
        }
        break;
      }
      case simbus::MessageType::TransferResult:
        connection->deliverResult(std::move(message));
        break;
      case simbus::MessageType::Refused:
        recordSimbusState(SimbusStanding::Refused, message.text);
        refused = true;
        break;
      default:
        break;  // meant for the server or a control client; nothing for a bus client to do
    }
  };

  simbus::Message hello;
  hello.type = simbus::MessageType::Hello;
  hello.role = simbus::Role::Bus;
  bool stopAsked = false;
  // Read on even when the Hello found the connection closed: a simulator that refused it may
  // have closed it before the Hello got there, and its refusal still waits to be read.
  (void)connection->send(hello);
  {
    simbus::FrameReader reader;
    std::vector<std::uint8_t> chunk(kReadChunk);
    pollfd watched[2] = {{fd, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    for (;;) {
      const int ready = ::poll(watched, 2, served || refused ? -1 : kUnrefusedMs);
      if (ready < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (ready == 0) {
        served = true;
        recordSimbusState(SimbusStanding::Connected);
        continue;
      }
      if (watched[1].revents != 0) {
        stopAsked = true;
        break;
      }
      if (watched[0].revents == 0) continue;
      const ssize_t got = ::recv(fd, chunk.data(), chunk.size(), 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;  // the simulator went away
      reader.feed(chunk.data(), static_cast<std::size_t>(got));
      while (auto message = reader.next()) dispatch(std::move(*message));
      // A stream that cannot be parsed cannot be trusted any more; a refused one ends.
      if (reader.failed() || refused) break;
    }
  }

  // Fails the transfers still waiting before anyone hears of the departures, so a handler
  // that reacts to one never waits on a transfer of a connection that is gone.
  connection->close();
  for (const auto& [unit, weak] : units) {
    if (const auto device = weak.lock()) device->markGone(true);
  }
  if (stopAsked) return;
  for (const auto& [unit, weak] : units) {
    if (const auto device = weak.lock()) events_->deviceLeft(device);
  }
}

}  // namespace pelmor::usbkit
