// A client of pelmor-sim's bus on a socket, for tests of the executable. Every wait blocks on
// the socket, with a generous deadline only as a safety net.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim_process.h"
#include "simbus_protocol.h"
#include "unique_fd.h"

namespace pelmor::sim::testing {

using pelmor::testing::CommandOutput;
using pelmor::testing::residentKib;
using pelmor::testing::runSim;
using pelmor::testing::SimOptions;
using pelmor::testing::SimProcess;
using pelmor::testing::simulatorPath;
using pelmor::testing::uniqueBusName;

inline constexpr auto kSafetyDeadline = std::chrono::seconds(30);

// A client of the simulator bus. Each reading call waits at most kSafetyDeadline.
class BusClient {
 public:
  // Connects and says Hello with `role`; connected() tells whether it worked.
  explicit BusClient(const std::string& busName, simbus::Role role = simbus::Role::Bus);
  bool connected() const { return static_cast<bool>(fd_); }

  void send(const simbus::Message& message);
  void sendRaw(const std::vector<std::uint8_t>& bytes);
  void transferOut(std::uint32_t unit, std::uint32_t seq, std::string_view commandText);
  void transferIn(std::uint32_t unit, std::uint32_t seq, std::uint32_t length);
  void cancel(std::uint32_t unit, std::uint32_t seq);
  void pipeReset(std::uint32_t unit, std::uint8_t pipe);

  // The next message; empty when the connection closed or the deadline passed.
  std::optional<simbus::Message> next();
  // True when the server closes the connection before the deadline.
  bool waitClosed();
  // Ends the connection from this side and waits until the server has closed it too: then the
  // server no longer counts it among its clients.
  bool leave();
  // The Refused frame that the server closes the connection with; empty when it sends none
  // before it closes or the deadline passes.
  std::optional<simbus::Message> waitRefused();

 private:
  UniqueFd fd_;
  simbus::FrameReader reader_;
};

}  // namespace pelmor::sim::testing
