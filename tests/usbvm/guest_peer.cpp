/*
 * Plays the guest's end of a usbredir connection on top of the usbredirparser library. The request
 * methods only queue a packet and return its id; exchange() moves bytes both ways, and the parser
 * then calls GuestCallbacks, which files what arrived in the public members, answers under their
 * id. A test therefore calls exchange() repeatedly until the answer it wants appears. Once closed_
 * is set, no more is sent or read, but stored answers remain.
 */
#include "guest_peer.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <cerrno>
#include <iostream>
#include <string>

namespace pelmor::redir::testing {

// The parser takes plain C function pointers, so these are static and find their GuestPeer through
// priv. The struct is a friend because it needs the socket, the parser and closed_.
struct GuestCallbacks {
  static GuestPeer& peer(void* priv) { return *static_cast<GuestPeer*>(priv); }
  static void log(void*, int level, const char* text) {
    // Lower levels are more severe, so errors and warnings pass and chatter is dropped.
    if (level <= usbredirparser_warning) std::cerr << "guest peer: " << text << '\n';
  }
  static int read(void* priv, std::uint8_t* data, int count) {
    GuestPeer& self = peer(priv);
    const ssize_t got = ::recv(self.socket_.get(), data, static_cast<std::size_t>(count), 0);
    if (got > 0) return static_cast<int>(got);
    // To the parser 0 means "nothing now" and -1 means failure. recv() itself returns 0 when the
    // other side has closed, so that case must fall through to closed_ and not be passed on as 0.
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
    self.closed_ = true;
    return -1;
  }
  static int write(void* priv, std::uint8_t* data, int count) {
    GuestPeer& self = peer(priv);
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE
    // could end the test process.
    const ssize_t sent =
        ::send(self.socket_.get(), data, static_cast<std::size_t>(count), MSG_NOSIGNAL);
    if (sent >= 0) return static_cast<int>(sent);
    if (errno == EAGAIN || errno == EINTR) return 0;
    self.closed_ = true;
    return -1;
  }
  static void connect(void* priv, usb_redir_device_connect_header* header) {
    peer(priv).connected = *header;
  }
  static void interfaceInfo(void* priv, usb_redir_interface_info_header* header) {
    peer(priv).interfaces = *header;
  }
  static void endpointInfo(void* priv, usb_redir_ep_info_header* header) {
    peer(priv).endpoints = *header;
  }
  static void configurationStatus(void* priv, std::uint64_t id,
                                  usb_redir_configuration_status_header* header) {
    peer(priv).configurationReplies[id] = *header;
  }
  static void control(void* priv, std::uint64_t id, usb_redir_control_packet_header* header,
                      std::uint8_t* data, int length) {
    GuestPeer& self = peer(priv);
    self.controlReplies[id] = {*header, Bytes(data, data + length)};
    // The parser hands over ownership of data, so it is freed here, after the copy into the reply.
    usbredirparser_free_packet_data(self.parser_, data);
  }
  static void bulk(void* priv, std::uint64_t id, usb_redir_bulk_packet_header* header,
                   std::uint8_t* data, int length) {
    GuestPeer& self = peer(priv);
    self.bulkReplies[id] = {*header, Bytes(data, data + length)};
    usbredirparser_free_packet_data(self.parser_, data);
  }
};

GuestPeer::GuestPeer(sim::UniqueFd socket) : socket_(std::move(socket)) {
  ::fcntl(socket_.get(), F_SETFL, ::fcntl(socket_.get(), F_GETFL) | O_NONBLOCK);
  parser_ = usbredirparser_create();
  // priv and the callbacks must be in place before usbredirparser_init, which already queues the
  // hello packet and may log.
  parser_->priv = this;
  parser_->log_func = GuestCallbacks::log;
  parser_->read_func = GuestCallbacks::read;
  parser_->write_func = GuestCallbacks::write;
  parser_->device_connect_func = GuestCallbacks::connect;
  parser_->interface_info_func = GuestCallbacks::interfaceInfo;
  parser_->ep_info_func = GuestCallbacks::endpointInfo;
  parser_->configuration_status_func = GuestCallbacks::configurationStatus;
  parser_->control_packet_func = GuestCallbacks::control;
  parser_->bulk_packet_func = GuestCallbacks::bulk;
  std::uint32_t caps[USB_REDIR_CAPS_SIZE] = {};
  // What QEMU's usb-redir announces of what the unit uses.
  for (const int cap : {usb_redir_cap_connect_device_version, usb_redir_cap_ep_info_max_packet_size,
                        usb_redir_cap_64bits_ids, usb_redir_cap_32bits_bulk_length}) {
    usbredirparser_caps_set_cap(caps, cap);
  }
  // Flags of 0 leave out the USB-host flag, which makes this parser the guest's side.
  usbredirparser_init(parser_, "guest-peer", caps, USB_REDIR_CAPS_SIZE, 0);
}

GuestPeer::~GuestPeer() {
  // Runs before the members are destroyed, so the socket is still open while the parser goes away.
  usbredirparser_destroy(parser_);
}

bool GuestPeer::exchange() {
  while (!closed_ && usbredirparser_has_data_to_write(parser_) > 0) {
    if (usbredirparser_do_write(parser_) != 0) break;
  }
  // The result is not needed: the read callback records a lost connection in closed_, and the
  // return value comes from there.
  if (!closed_) usbredirparser_do_read(parser_);
  return !closed_;
}

std::uint64_t GuestPeer::control(std::uint8_t requestType, std::uint8_t request,
                                 std::uint16_t value, std::uint16_t index, std::uint16_t length) {
  usb_redir_control_packet_header header{};
  // Keeps only the direction bit, as control transfers use endpoint 0: request type 0xC0 gives
  // 0x80, 0x40 gives 0.
  header.endpoint = requestType & 0x80;
  header.requesttype = requestType;
  header.request = request;
  header.value = value;
  header.index = index;
  header.length = length;
  // One counter serves all kinds of request, so an id is never shared between the reply maps.
  const std::uint64_t id = nextId_++;
  usbredirparser_send_control_packet(parser_, id, &header, nullptr, 0);
  return id;
}

std::uint64_t GuestPeer::setConfiguration(std::uint8_t configuration) {
  usb_redir_set_configuration_header header{configuration};
  const std::uint64_t id = nextId_++;
  usbredirparser_send_set_configuration(parser_, id, &header);
  return id;
}

std::uint64_t GuestPeer::bulkOut(std::uint8_t endpoint, const Bytes& data) {
  usb_redir_bulk_packet_header header{};
  header.endpoint = endpoint;
  // The length is split over two 16-bit fields: 70000 is 0x11170, so length holds 0x1170 and
  // length_high 1. The upper half relies on the 32-bit bulk length capability set in the
  // constructor.
  header.length = static_cast<std::uint16_t>(data.size() & 0xFFFF);
  header.length_high = static_cast<std::uint16_t>(data.size() >> 16);
  const std::uint64_t id = nextId_++;
  usbredirparser_send_bulk_packet(parser_, id, &header, const_cast<std::uint8_t*>(data.data()),
                                  static_cast<int>(data.size()));
  return id;
}

std::uint64_t GuestPeer::bulkIn(std::uint8_t endpoint, std::uint32_t length) {
  usb_redir_bulk_packet_header header{};
  header.endpoint = endpoint;
  header.length = static_cast<std::uint16_t>(length & 0xFFFF);
  header.length_high = static_cast<std::uint16_t>(length >> 16);
  const std::uint64_t id = nextId_++;
  // No payload goes out; the header's length is how much the guest asks for.
  usbredirparser_send_bulk_packet(parser_, id, &header, nullptr, 0);
  return id;
}

// Takes the id of an earlier transfer and uses up no new one. The request leaves with the next
// exchange().
void GuestPeer::cancel(std::uint64_t id) {
  usbredirparser_send_cancel_data_packet(parser_, id);
}

Bytes frame(const char* text) {
  // "AB" becomes 02 41 42 03. The text ends at its first NUL.
  const std::string framed = "\x02" + std::string(text) + "\x03";
  return Bytes(framed.begin(), framed.end());
}

}  // namespace pelmor::redir::testing
