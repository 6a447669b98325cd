#include "redir_unit.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <usbredirparser.h>

#include <cerrno>
#include <cstdlib>
#include <ostream>
#include <vector>

#include "redir_descriptors.h"

namespace pelmor::redir {
namespace {

// The first three pick apart the request type of a USB setup packet: bit 7 is the direction, the
// low five bits the recipient (0 device, 2 endpoint). So 0x82 is a read addressed to an endpoint.
// Endpoint addresses use bit 7 the same way, which sendBulk() relies on.
constexpr std::uint8_t kDirectionIn = 0x80;
constexpr std::uint8_t kRecipientMask = 0x1F;
constexpr std::uint8_t kRecipientEndpoint = 0x02;
constexpr std::uint8_t kGetStatus = 0;
constexpr std::uint8_t kClearFeature = 1;
constexpr std::uint8_t kGetDescriptor = 6;
constexpr std::uint16_t kEndpointHalt = 0;

// serveIn() returns before it gets here with Pending, so that value can only come from an OUT
// write, where it counts as success.
std::uint8_t bulkStatus(firmware::PipeStatus status) {
  switch (status) {
    case firmware::PipeStatus::Ok:
    case firmware::PipeStatus::Pending:
      return usb_redir_success;
    case firmware::PipeStatus::Stalled:
      return usb_redir_stall;
    case firmware::PipeStatus::Overflow:
      return usb_redir_babble;
    case firmware::PipeStatus::NoDevice:
      break;
  }
  return usb_redir_ioerror;
}

}  // namespace

// The parser's C callbacks, each handing over to the unit that `priv` names.
struct ParserCallbacks {
  static RedirUnit& unit(void* priv) { return *static_cast<RedirUnit*>(priv); }

  static void log(void* priv, int level, const char* text) {
    // Levels rise with verbosity, so this keeps errors and warnings and drops the informational
    // and debug text.
    if (level <= usbredirparser_warning) unit(priv).logLine(text);
  }
  static int read(void* priv, std::uint8_t* data, int count) {
    RedirUnit& self = unit(priv);
    const ssize_t got = ::recv(self.socket_.get(), data, static_cast<std::size_t>(count), 0);
    // The parser takes 0 as "nothing for now" and -1 as a broken connection. On a stream socket
    // recv() gives 0 at the end of the stream, so that case must not be passed on as 0; it ends up
    // below with the real errors.
    if (got > 0) return static_cast<int>(got);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
    self.peerClosed_ = true;
    return -1;
  }
  static int write(void* priv, std::uint8_t* data, int count) {
    RedirUnit& self = unit(priv);
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE that
    // would end the process. A short count is fine: the parser keeps the remainder for its next
    // write.
    const ssize_t sent =
        ::send(self.socket_.get(), data, static_cast<std::size_t>(count), MSG_NOSIGNAL);
    if (sent >= 0) return static_cast<int>(sent);
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
    self.peerClosed_ = true;
    return -1;
  }
  static void hello(void* priv, usb_redir_hello_header*) { unit(priv).greet(); }
  static void reset(void* priv) { unit(priv).resetPipes(); }
  static void setConfiguration(void* priv, std::uint64_t id,
                               usb_redir_set_configuration_header* request) {
    RedirUnit& self = unit(priv);
    usb_redir_configuration_status_header status{};
    // 0 is valid too and takes the device back to unconfigured, after which onBulk() refuses
    // transfers. A refused value changes nothing, and the reply then carries the configuration
    // still in force.
    if (request->configuration == kConfigurationValue || request->configuration == 0) {
      self.configuration_ = request->configuration;
      self.resetPipes();
    } else {
      status.status = usb_redir_inval;
    }
    status.configuration = self.configuration_;
    usbredirparser_send_configuration_status(self.parser_.get(), id, &status);
  }
  static void getConfiguration(void* priv, std::uint64_t id) {
    RedirUnit& self = unit(priv);
    usb_redir_configuration_status_header status{};
    status.configuration = self.configuration_;
    usbredirparser_send_configuration_status(self.parser_.get(), id, &status);
  }
  static void setAltSetting(void* priv, std::uint64_t id,
                            usb_redir_set_alt_setting_header* request) {
    usb_redir_alt_setting_status_header status{};
    // Interface 0 with alternate setting 0 is the only combination accepted; the reply's alt field
    // stays 0 from the initializer.
    status.status =
        request->interface == 0 && request->alt == 0 ? usb_redir_success : usb_redir_inval;
    status.interface = request->interface;
    usbredirparser_send_alt_setting_status(unit(priv).parser_.get(), id, &status);
  }
  static void getAltSetting(void* priv, std::uint64_t id,
                            usb_redir_get_alt_setting_header* request) {
    usb_redir_alt_setting_status_header status{};
    status.status = request->interface == 0 ? usb_redir_success : usb_redir_inval;
    status.interface = request->interface;
    usbredirparser_send_alt_setting_status(unit(priv).parser_.get(), id, &status);
  }
  static void cancel(void* priv, std::uint64_t id) { unit(priv).onCancel(id); }
  // The rules array belongs to the callback and was allocated with malloc, so it is released here;
  // the filter itself has no effect on the unit.
  static void filter(void*, usbredirfilter_rule* rules, int) { std::free(rules); }
  static void control(void* priv, std::uint64_t id, usb_redir_control_packet_header* header,
                      std::uint8_t* data, int length) {
    RedirUnit& self = unit(priv);
    self.onControl(id, *header, data, length);
    // The parser leaves the packet data to its callback, so it is freed once the handler returns.
    // onControl() and onBulk() must therefore not keep the pointer.
    usbredirparser_free_packet_data(self.parser_.get(), data);
  }
  static void bulk(void* priv, std::uint64_t id, usb_redir_bulk_packet_header* header,
                   std::uint8_t* data, int length) {
    RedirUnit& self = unit(priv);
    self.onBulk(id, *header, data, length);
    usbredirparser_free_packet_data(self.parser_.get(), data);
  }
};

void RedirUnit::ParserDeleter::operator()(usbredirparser* parser) const {
  usbredirparser_destroy(parser);
}

RedirUnit::RedirUnit(const firmware::SteadyClock& clock, const firmware::UnitSetup& setup,
                     std::ostream* log, std::string serial)
    : clock_(clock), setup_(setup), log_(log), serial_(std::move(serial)) {}

RedirUnit::~RedirUnit() = default;

void RedirUnit::attach(sim::UniqueFd socket) {
  // Ends an earlier connection first, so that its waiting IN transfers cannot be answered to the
  // new peer.
  detach();
  // The parser keeps reading until the read callback reports nothing more; on a blocking socket
  // that last recv() would hold up the whole poll loop.
  const int flags = ::fcntl(socket.get(), F_GETFL);
  ::fcntl(socket.get(), F_SETFL, flags | O_NONBLOCK);
  socket_ = std::move(socket);
  peerClosed_ = false;
  leftByItself_ = false;
  configuration_ = 0;
  firmware_.emplace(clock_, setup_);

  // The callbacks have to be in place before usbredirparser_init(), and the firmware before any
  // packet can arrive.
  parser_.reset(usbredirparser_create());
  usbredirparser* parser = parser_.get();
  parser->priv = this;
  parser->log_func = ParserCallbacks::log;
  parser->read_func = ParserCallbacks::read;
  parser->write_func = ParserCallbacks::write;
  parser->hello_func = ParserCallbacks::hello;
  parser->reset_func = ParserCallbacks::reset;
  parser->set_configuration_func = ParserCallbacks::setConfiguration;
  parser->get_configuration_func = ParserCallbacks::getConfiguration;
  parser->set_alt_setting_func = ParserCallbacks::setAltSetting;
  parser->get_alt_setting_func = ParserCallbacks::getAltSetting;
  parser->cancel_data_packet_func = ParserCallbacks::cancel;
  parser->filter_filter_func = ParserCallbacks::filter;
  parser->control_packet_func = ParserCallbacks::control;
  parser->bulk_packet_func = ParserCallbacks::bulk;

  std::uint32_t caps[USB_REDIR_CAPS_SIZE] = {};
  // The 32-bit bulk length capability is what gives meaning to the length_high field that onBulk()
  // reads and sendBulk() fills in.
  for (const int cap : {usb_redir_cap_connect_device_version, usb_redir_cap_ep_info_max_packet_size,
                        usb_redir_cap_64bits_ids, usb_redir_cap_32bits_bulk_length}) {
    usbredirparser_caps_set_cap(caps, cap);
  }
  // Queues our hello; the unit describes itself once the peer's hello tells its abilities.
  usbredirparser_init(parser, "pelmor-redir", caps, USB_REDIR_CAPS_SIZE,
                      usbredirparser_fl_usb_host);
  flush();
}

// Replies still queued in the parser are lost. answering_ is kept, so a hung unit is still hung
// when plugged again, and leftByItself_ is kept for the caller of service() to read. Calling this
// on a detached unit changes nothing.
void RedirUnit::detach() {
  parser_.reset();
  socket_.reset();
  pendingIn_.clear();
  firmware_.reset();
  configuration_ = 0;
}

short RedirUnit::pollEvents() const {
  if (!parser_) return 0;
  // Output is asked for only while something is queued; a socket is writable nearly all the time,
  // and poll would otherwise return at once over and over.
  return static_cast<short>(POLLIN |
                            (usbredirparser_has_data_to_write(parser_.get()) > 0 ? POLLOUT : 0));
}

bool RedirUnit::service() {
  if (!parser_) return false;
  // The packet callbacks run inside this call, so by the time it returns the answers are queued
  // for the flush below.
  const int read = usbredirparser_do_read(parser_.get());
  if (read == usbredirparser_read_parse_error) logLine("the peer sent a malformed packet");
  const bool sent = flush();
  // A unit that pulled itself out leaves once what it answered has gone out.
  leftByItself_ = firmware_ && !firmware_->attached();
  // leftByItself_ has to be settled before this point, because detach() destroys the firmware it
  // is read from.
  if (peerClosed_ || leftByItself_ || read == usbredirparser_read_io_error || !sent) {
    detach();
    return false;
  }
  return true;
}

bool RedirUnit::armFault(const firmware::Fault& fault) {
  if (!firmware_) return false;
  firmware_->armFault(fault);
  return true;
}

bool RedirUnit::forceOverrun() {
  return firmware_ && firmware_->forceOverrun();
}

void RedirUnit::setSignal(int channel, const firmware::AnalogSignal& signal) {
  setup_.signals[channel] = signal;
  if (firmware_) firmware_->setSignal(channel, signal);
}

// The dropping itself happens in onBulk(), after each command. IN transfers that wait when
// answering resumes stay queued, and the next bulk transfer gives them another try.
void RedirUnit::setAnswering(bool answering) {
  answering_ = answering;
  if (answering_ && firmware_) {
    // Nothing stale: the next command gets its own reply.
    firmware_->resetInPipe();
  }
}

void RedirUnit::greet() {
  usbredirparser* parser = parser_.get();
  auto interfaces = interfaceInfo();
  auto endpoints = endpointInfo();
  auto device = deviceConnectInfo();
  // The protocol wants interfaces and endpoints described before the device connect, since the
  // peer sets up the device from them when that packet arrives.
  usbredirparser_send_interface_info(parser, &interfaces);
  usbredirparser_send_ep_info(parser, &endpoints);
  usbredirparser_send_device_connect(parser, &device);
}

void RedirUnit::onControl(std::uint64_t id, const usb_redir_control_packet_header& request,
                          const std::uint8_t*, int) {
  usb_redir_control_packet_header reply = request;
  reply.status = usb_redir_stall;
  reply.length = 0;
  std::vector<std::uint8_t> answer;
  const bool in = (request.requesttype & kDirectionIn) != 0;
  const bool toEndpoint = (request.requesttype & kRecipientMask) == kRecipientEndpoint;
  if (in && request.request == kGetDescriptor) {
    if (auto descriptor = standardDescriptor(request.value, request.length, serial_)) {
      answer = std::move(*descriptor);
      reply.status = usb_redir_success;
    }
  } else if (in && request.request == kGetStatus && request.length >= 2) {
    // Bit 0: self-powered for the device (as its configuration says), halted for an endpoint.
    const bool toDevice = (request.requesttype & kRecipientMask) == 0;
    const bool halted = toEndpoint && request.index == kInEndpoint && firmware_->inStalled();
    answer = {static_cast<std::uint8_t>(toDevice || halted ? 1 : 0), 0};
    reply.status = usb_redir_success;
  } else if (!in && toEndpoint && request.request == kClearFeature &&
             request.value == kEndpointHalt) {
    if (request.index == kInEndpoint) firmware_->resetInPipe();
    if (request.index == kOutEndpoint) firmware_->resetOutPipe();
    if (request.index == kInEndpoint || request.index == kOutEndpoint) {
      reply.status = usb_redir_success;
    }
  }
  reply.length = static_cast<std::uint16_t>(answer.size());
  usbredirparser_send_control_packet(parser_.get(), id, &reply,
                                     answer.empty() ? nullptr : answer.data(),
                                     static_cast<int>(answer.size()));
}

void RedirUnit::onBulk(std::uint64_t id, const usb_redir_bulk_packet_header& request,
                       const std::uint8_t* data, int length) {
  if (request.endpoint == kOutEndpoint && configuration_ != 0) {
    const auto result = firmware_->writeOut(data, static_cast<std::size_t>(length));
    // A hung unit: the command acted, but nothing ever comes back for it, not even later.
    if (!answering_) firmware_->resetInPipe();
    sendBulk(id, kOutEndpoint, bulkStatus(result.status), nullptr, result.taken);
    // Runs after the OUT completion is queued, so the peer sees the command finish before the
    // reply that the command produced.
    serveIn();
    return;
  }
  if (request.endpoint == kInEndpoint && configuration_ != 0) {
    // The length comes in two 16-bit halves: length 0x0200 with length_high 1 asks for 66048
    // bytes.
    const std::uint32_t wanted =
        request.length | (static_cast<std::uint32_t>(request.length_high) << 16);
    pendingIn_.push_back({id, wanted});
    serveIn();
    return;
  }
  // Reached for an unknown endpoint, and for both known ones while the device is unconfigured.
  sendBulk(id, request.endpoint, usb_redir_inval, nullptr, 0);
}

// An ID that is not waiting gets no answer: its transfer was already completed and the cancel
// crossed that reply on the way. Each waiting transfer is thus answered once, either here or in
// serveIn().
void RedirUnit::onCancel(std::uint64_t id) {
  for (auto it = pendingIn_.begin(); it != pendingIn_.end(); ++it) {
    if (it->id != id) continue;
    pendingIn_.erase(it);
    sendBulk(id, kInEndpoint, usb_redir_cancelled, nullptr, 0);
    return;
  }
}

void RedirUnit::resetPipes() {
  if (!firmware_) return;
  firmware_->resetInPipe();
  firmware_->resetOutPipe();
}

void RedirUnit::serveIn() {
  while (!pendingIn_.empty()) {
    const PendingIn waiting = pendingIn_.front();
    auto reply = firmware_->readIn(waiting.length);
    // The transfer stays at the front, so later ones cannot overtake it. Any other status, a stall
    // or an error included, completes it.
    if (reply.status == firmware::PipeStatus::Pending) return;
    pendingIn_.pop_front();
    sendBulk(waiting.id, kInEndpoint, bulkStatus(reply.status), reply.data.data(),
             static_cast<std::uint32_t>(reply.data.size()));
  }
}

void RedirUnit::sendBulk(std::uint64_t id, std::uint8_t endpoint, std::uint8_t status,
                         const std::uint8_t* data, std::uint32_t length) {
  usb_redir_bulk_packet_header header{};
  header.endpoint = endpoint;
  header.status = status;
  // Splits the length as onBulk() joins it: 66048 becomes 0x0200 here and 1 in length_high.
  header.length = static_cast<std::uint16_t>(length & 0xFFFF);
  header.length_high = static_cast<std::uint16_t>(length >> 16);
  // OUT replies carry the length taken but no data.
  const bool withData = (endpoint & kDirectionIn) != 0 && length > 0;
  // The parser's C interface takes a non-const pointer but copies the bytes into its own queue, so
  // the caller's buffer may go away after this call.
  usbredirparser_send_bulk_packet(parser_.get(), id, &header,
                                  withData ? const_cast<std::uint8_t*>(data) : nullptr,
                                  withData ? static_cast<int>(length) : 0);
}

bool RedirUnit::flush() {
  while (usbredirparser_has_data_to_write(parser_.get()) > 0) {
    if (usbredirparser_do_write(parser_.get()) != 0) return false;
    // The read callback may have set this earlier in the same service() call, in which case one
    // write attempt is made and no more.
    if (peerClosed_) return false;
    // The socket is full: the rest goes when poll says it can.
    if (pollEvents() & POLLOUT) {
      pollfd ready{socket_.get(), POLLOUT, 0};
      // A zero timeout only asks and does not wait. A full socket is no failure, hence true, and
      // pollEvents() then requests POLLOUT for the rest. A hang-up also counts as ready, so the
      // next write runs into the error and reports it.
      if (::poll(&ready, 1, 0) <= 0) return true;
    }
  }
  return true;
}

void RedirUnit::logLine(const char* text) const {
  // The unary plus makes the 8-bit ID print as a number; ID 65 would otherwise appear as the
  // letter A.
  if (log_ != nullptr) *log_ << "pelmor-redir: unit " << +setup_.deviceId << ": " << text << '\n';
}

}  // namespace pelmor::redir
