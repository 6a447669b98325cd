#include "announcer.h"
#include "server_log.h"

namespace pelmor::iiod {

std::unique_ptr<Announcer> announce(std::uint16_t, const std::string&) {
  logLine("not announced on DNS-SD: built without Avahi");
  return nullptr;
}

}  // namespace pelmor::iiod
