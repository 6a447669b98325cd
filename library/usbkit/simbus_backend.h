// Units of a running simulator, reached over the simulator bus.
#pragma once

#include <cstdint>
#include <string>
#include <thread>

#include "usb_backend.h"

namespace pelmor::usbkit {

// start and stop come from one owner thread. The backend runs one session thread of its own:
// it looks for the simulator every kReconnectPause until it answers, then reads its messages
// (arrivals, departures, transfer results) until the connection is lost, and starts looking
// again. A simulator started late, restarted or killed is thus followed as units that come
// and go.
//
// Each unit gets a socket of its own for its transfers (UnitSockets), so that a result wakes
// only the thread that waits for it; SharedConnection sends every transfer through the session's
// connection, whose thread hands each result over (what a unit falls back to when its own
// socket is busy or failed).
enum class SimbusTransferRoute : std::uint8_t { UnitSockets, SharedConnection };

class SimbusBackend final : public UsbBackend {
 public:
  explicit SimbusBackend(std::string busName,
                         SimbusTransferRoute route = SimbusTransferRoute::UnitSockets);
  ~SimbusBackend() override;
  SimbusBackend(const SimbusBackend&) = delete;
  SimbusBackend& operator=(const SimbusBackend&) = delete;

  // Succeeds whether a simulator runs or not: one may come later.
  bool start(BackendEvents& events) override;
  // Ends the session: the units of an open connection count as gone (their transfers, waiting
  // ones included, fail at once) but are not reported as departed.
  void stop() override;

 private:
  void runSession();
  // Serves one connection until it is lost or stop is asked.
  void serve(int fd);
  // Waits up to `milliseconds` for stop; true when stop was asked.
  bool waitForStop(int milliseconds) const;

  const std::string busName_;
  const SimbusTransferRoute route_;
  BackendEvents* events_ = nullptr;  // set by start before the session thread exists
  int stopFd_ = -1;                  // an eventfd that turns readable when stop is asked
  std::thread sessionThread_;
};

}  // namespace pelmor::usbkit
