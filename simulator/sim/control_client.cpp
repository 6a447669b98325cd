#include "control_client.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "control_commands.h"
#include "simbus_protocol.h"
#include "simbus_socket.h"
#include "unique_fd.h"

namespace pelmor::sim {
namespace {

using simbus::Message;
using simbus::MessageType;

// The simulator answers at once; this only keeps a wedged one from hanging a script.
constexpr auto kReplyDeadline = std::chrono::seconds(30);

std::string ctlUsage() {
  return "usage: pelmor-sim ctl [--bus-name NAME] COMMAND [ARGS...]\n"
         "Prints the simulator's reply; exit 0 ok, 1 failed, 2 bad arguments.\n"
         "The simulator is the one at --bus-name, else at $PELMOR_SIM_BUS, else this user's.\n" +
         controlUsage();
}

std::optional<Message> awaitReply(int fd) {
  simbus::FrameReader reader;
  const auto deadline = std::chrono::steady_clock::now() + kReplyDeadline;
  while (true) {
    if (auto message = reader.next()) {
      if (message->type == MessageType::ControlReply || message->type == MessageType::Refused) {
        return message;
      }
      continue;
    }
    if (reader.failed()) return std::nullopt;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd pfd{fd, POLLIN, 0};
    const int ready = poll(&pfd, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    std::uint8_t buffer[4096];
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    reader.feed(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

int runControl(const std::vector<std::string_view>& args) {
  std::string busName = simbus::defaultBusName();
  std::size_t first = 0;
  while (first < args.size() && args[first].starts_with("--")) {
    const std::string_view option = args[first];
    if (option == "--help") {
      std::fputs(ctlUsage().c_str(), stdout);
      return 0;
    }
    if (option == "--bus-name" && first + 1 < args.size() && !args[first + 1].empty()) {
      busName = args[first + 1];
      first += 2;
    } else if (option.starts_with("--bus-name=") && option.size() > 11) {
      busName = option.substr(11);
      first += 1;
    } else {
      std::fprintf(stderr, "pelmor-sim ctl: bad option '%s'\n%s", std::string(option).c_str(),
                   ctlUsage().c_str());
      return kControlUsage;
    }
  }
  if (first == args.size()) {
    std::fputs(ctlUsage().c_str(), stderr);
    return kControlUsage;
  }
  std::string request;
  for (std::size_t i = first; i < args.size(); ++i) {
    if (!request.empty()) request += ' ';
    request += args[i];
  }

  simbus::ConnectFailure failure = simbus::ConnectFailure::None;
  const UniqueFd fd(simbus::connectToSimulator(busName, &failure));
  if (!fd) {
    const char* why = failure == simbus::ConnectFailure::OtherUser
                          ? "the simulator at '%s' runs under another user\n"
                      : failure == simbus::ConnectFailure::Busy
                          ? "the simulator at '%s' takes no more connections (its queue is full)\n"
                          : "no simulator listens at '%s'\n";
    std::fputs("pelmor-sim ctl: ", stderr);
    std::fprintf(stderr, why, busName.c_str());
    return kControlFailed;
  }
  Message hello;
  hello.type = MessageType::Hello;
  hello.role = simbus::Role::Control;
  Message ask;
  ask.type = MessageType::ControlRequest;
  ask.text = request;
  std::vector<std::uint8_t> out;
  simbus::encode(hello, out);
  simbus::encode(ask, out);
  // Read on even when the write found the connection closed: a simulator that refused it may
  // have closed it first, and its refusal still waits to be read.
  (void)simbus::writeAll(fd.get(), out);
  const std::optional<Message> reply = awaitReply(fd.get());
  if (!reply) {
    std::fprintf(stderr, "pelmor-sim ctl: the simulator at '%s' did not answer\n", busName.c_str());
    return kControlFailed;
  }
  if (reply->type == MessageType::Refused) {
    std::fprintf(stderr, "pelmor-sim ctl: the simulator at '%s' refused this connection: %s\n",
                 busName.c_str(), reply->text.c_str());
    return kControlFailed;
  }
  const int status = reply->status == kControlOk || reply->status == kControlUsage ? reply->status
                                                                                   : kControlFailed;
  std::FILE* stream = status == kControlOk ? stdout : stderr;
  if (!reply->text.empty()) {
    std::fputs(reply->text.c_str(), stream);
    if (reply->text.back() != '\n') std::fputc('\n', stream);
  }
  return status;
}

}  // namespace pelmor::sim
