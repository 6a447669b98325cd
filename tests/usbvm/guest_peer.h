// QEMU's part of a usbredir connection, for host tests of pelmor-redir: a usbredir parser on
// the guest's side of a stream socket, which sends the guest's transfers and keeps what the
// unit sent back.
//
// One thread (the test's) uses it.
#pragma once

#include <usbredirparser.h>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "unique_fd.h"

namespace pelmor::redir::testing {

using Bytes = std::vector<std::uint8_t>;

struct ControlReply {
  usb_redir_control_packet_header header;
  Bytes data;
};

struct BulkReply {
  usb_redir_bulk_packet_header header;
  Bytes data;
  std::uint32_t length() const { return header.length | (std::uint32_t{header.length_high} << 16); }
};

class GuestPeer {
 public:
  // Takes the guest's end of a connected stream socket (made non-blocking) and queues hello.
  explicit GuestPeer(sim::UniqueFd socket);
  ~GuestPeer();
  GuestPeer(const GuestPeer&) = delete;
  GuestPeer& operator=(const GuestPeer&) = delete;

  // Sends what is queued and reads what came; false once the unit closed the connection.
  bool exchange();
  int fd() const { return socket_.get(); }

  // Each returns the id the unit's answer will carry.
  std::uint64_t control(std::uint8_t requestType, std::uint8_t request, std::uint16_t value,
                        std::uint16_t index, std::uint16_t length);
  std::uint64_t setConfiguration(std::uint8_t configuration);
  std::uint64_t bulkOut(std::uint8_t endpoint, const Bytes& data);
  std::uint64_t bulkIn(std::uint8_t endpoint, std::uint32_t length);
  void cancel(std::uint64_t id);

  std::optional<usb_redir_device_connect_header> connected;
  std::optional<usb_redir_interface_info_header> interfaces;
  std::optional<usb_redir_ep_info_header> endpoints;
  std::map<std::uint64_t, ControlReply> controlReplies;
  std::map<std::uint64_t, BulkReply> bulkReplies;
  std::map<std::uint64_t, usb_redir_configuration_status_header> configurationReplies;

 private:
  friend struct GuestCallbacks;
  sim::UniqueFd socket_;
  usbredirparser* parser_ = nullptr;
  std::uint64_t nextId_ = 1;
  bool closed_ = false;
};

// A command frame of the unit's protocol: STX, the text, ETX.
Bytes frame(const char* text);

}  // namespace pelmor::redir::testing
