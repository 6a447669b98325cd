#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>

#include <string>

#include "announcer.h"
#include "server_log.h"

namespace pelmor::iiod {
namespace {

constexpr const char* kServiceType = "_iio._tcp";

// Avahi's callbacks run on its own poll thread (and, for the first client state, inside
// avahi_client_new on the caller's thread, before that thread starts).
class AvahiAnnouncer final : public Announcer {
 public:
  AvahiAnnouncer(std::uint16_t port, std::string name) : port_(port), name_(std::move(name)) {}

  bool start() {
    poll_ = avahi_threaded_poll_new();
    if (poll_ == nullptr) return false;
    int error = 0;
    client_ = avahi_client_new(avahi_threaded_poll_get(poll_), AvahiClientFlags(0), onClient, this,
                               &error);
    if (client_ == nullptr) {
      logLine(std::string("not announced on DNS-SD: ") + avahi_strerror(error));
      return false;
    }
    return avahi_threaded_poll_start(poll_) == 0;
  }

  ~AvahiAnnouncer() override {
    if (poll_ != nullptr) avahi_threaded_poll_stop(poll_);
    if (client_ != nullptr) avahi_client_free(client_);  // frees the group with it
    if (poll_ != nullptr) avahi_threaded_poll_free(poll_);
    if (name_ptr_ != nullptr) avahi_free(name_ptr_);
  }

 private:
  static void onClient(AvahiClient* client, AvahiClientState state, void* self) {
    auto* a = static_cast<AvahiAnnouncer*>(self);
    switch (state) {
      case AVAHI_CLIENT_S_RUNNING:
        a->publish(client);
        break;
      case AVAHI_CLIENT_S_COLLISION:
      case AVAHI_CLIENT_S_REGISTERING:
        if (a->group_ != nullptr) avahi_entry_group_reset(a->group_);
        break;
      case AVAHI_CLIENT_FAILURE:
        logLine(std::string("DNS-SD announcement ended: ") +
                avahi_strerror(avahi_client_errno(client)));
        break;
      default:
        break;
    }
  }

  static void onGroup(AvahiEntryGroup* group, AvahiEntryGroupState state, void* self) {
    auto* a = static_cast<AvahiAnnouncer*>(self);
    if (state == AVAHI_ENTRY_GROUP_ESTABLISHED) {
      logLine("announced on DNS-SD as '" + a->currentName() + "' (" + kServiceType + ")");
    } else if (state == AVAHI_ENTRY_GROUP_COLLISION) {
      char* other = avahi_alternative_service_name(a->currentName().c_str());
      if (a->name_ptr_ != nullptr) avahi_free(a->name_ptr_);
      a->name_ptr_ = other;
      a->publish(avahi_entry_group_get_client(group));
    } else if (state == AVAHI_ENTRY_GROUP_FAILURE) {
      logLine(std::string("DNS-SD announcement failed: ") +
              avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(group))));
    }
  }

  std::string currentName() const { return name_ptr_ != nullptr ? name_ptr_ : name_; }

  void publish(AvahiClient* client) {
    if (group_ == nullptr) group_ = avahi_entry_group_new(client, onGroup, this);
    if (group_ == nullptr) return;
    avahi_entry_group_reset(group_);
    const int r = avahi_entry_group_add_service(group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                AvahiPublishFlags(0), currentName().c_str(),
                                                kServiceType, nullptr, nullptr, port_, nullptr);
    if (r < 0 || avahi_entry_group_commit(group_) < 0)
      logLine(std::string("DNS-SD announcement failed: ") + avahi_strerror(r));
  }

  std::uint16_t port_;
  std::string name_;
  char* name_ptr_ = nullptr;  // an alternative name after a collision
  AvahiThreadedPoll* poll_ = nullptr;
  AvahiClient* client_ = nullptr;
  AvahiEntryGroup* group_ = nullptr;
};

}  // namespace

std::unique_ptr<Announcer> announce(std::uint16_t port, const std::string& name) {
  auto announcer = std::make_unique<AvahiAnnouncer>(port, name);
  if (!announcer->start()) return nullptr;
  return announcer;
}

}  // namespace pelmor::iiod
