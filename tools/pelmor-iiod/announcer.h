// DNS-SD announcement of the server as `_iio._tcp`, the service type libiio's scan browses for.
// Built with Avahi where libavahi-client was found; without it announcing only says so.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace pelmor::iiod {

class Announcer {
 public:
  virtual ~Announcer() = default;
};

// Starts announcing `port` under `name` until the result is destroyed. nullptr (with the reason
// in the log) when it cannot: no Avahi at build time, or no daemon running.
std::unique_ptr<Announcer> announce(std::uint16_t port, const std::string& name);

}  // namespace pelmor::iiod
