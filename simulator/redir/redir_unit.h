// One unit on one usbredir connection: the firmware model behind a usbredir device. The peer
// (QEMU's usb-redir device, or a test's parser) sends the guest's control and bulk transfers;
// the unit answers them as the firmware does. A bulk IN transfer waits, as on the wire, until
// the firmware has a reply for it or the guest cancels it.
//
// Attaching a connected socket plugs the unit in; detaching closes it, and the guest sees the
// unit leave. Each attachment starts the firmware afresh (a power cycle); the unit's setup (ID,
// signals, external clock, serial number) is kept.
//
// Not thread-safe: one thread (the server's poll loop, or a test) drives it.
#pragma once

#include <cstdint>
#include <deque>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

#include <usbredirproto.h>

#include "unique_fd.h"
#include "unit_firmware.h"

struct usbredirparser;

namespace pelmor::redir {

class RedirUnit {
 public:
  // The clock is borrowed and must outlive the unit; so must `log` (null: no log). `serial` is
  // the device descriptor's serial-number string; empty: the unit offers no strings.
  RedirUnit(const firmware::SteadyClock& clock, const firmware::UnitSetup& setup, std::ostream* log,
            std::string serial = {});
  ~RedirUnit();
  RedirUnit(const RedirUnit&) = delete;
  RedirUnit& operator=(const RedirUnit&) = delete;

  // Takes a connected stream socket and greets the peer. The socket is made non-blocking.
  void attach(sim::UniqueFd socket);
  void detach();
  bool attached() const { return static_cast<bool>(socket_); }
  int fd() const { return socket_.get(); }

  // The poll events to wait for: input always, output while replies wait to go out.
  short pollEvents() const;
  // Reads what came, answers it and sends what it can. False when the peer closed the
  // connection or broke the protocol: the unit has then detached.
  bool service();

  // The running firmware while attached, else null: for wiring it to other units.
  firmware::UnitFirmware* firmware() { return firmware_ ? &*firmware_ : nullptr; }
  // What is wired to CH1 (0) or CH2 (1): applied now and kept for the next attachment.
  void setSignal(int channel, const firmware::AnalogSignal& signal);

  // A unit that hangs: commands still act, their replies are dropped, IN transfers wait.
  void setAnswering(bool answering);
  bool answering() const { return answering_; }
  // Arms a fault of the firmware model for a later command; false while unplugged.
  bool armFault(const firmware::Fault& fault);
  // Ends a running acquisition as an overrun; false while unplugged or when none runs.
  bool forceOverrun();
  // After service() returned false: the unit pulled itself out (an unplug-mid-transfer fault),
  // rather than the peer closing. Such a unit stays out until plugged again.
  bool leftByItself() const { return leftByItself_; }
  // The configuration the guest has set (0: not configured yet).
  std::uint8_t configuration() const { return configuration_; }
  const firmware::UnitSetup& setup() const { return setup_; }
  const std::string& serial() const { return serial_; }

 private:
  struct PendingIn {
    std::uint64_t id;
    std::uint32_t length;
  };
  struct ParserDeleter {
    void operator()(usbredirparser* parser) const;
  };
  friend struct ParserCallbacks;

  void greet();
  void onControl(std::uint64_t id, const usb_redir_control_packet_header& request,
                 const std::uint8_t* data, int length);
  void onBulk(std::uint64_t id, const usb_redir_bulk_packet_header& request,
              const std::uint8_t* data, int length);
  void onCancel(std::uint64_t id);
  void resetPipes();
  // Completes waiting IN transfers while the firmware has replies for them.
  void serveIn();
  void sendBulk(std::uint64_t id, std::uint8_t endpoint, std::uint8_t status,
                const std::uint8_t* data, std::uint32_t length);
  bool flush();
  void logLine(const char* text) const;

  const firmware::SteadyClock& clock_;
  firmware::UnitSetup setup_;
  std::ostream* log_;
  std::string serial_;
  sim::UniqueFd socket_;
  std::unique_ptr<usbredirparser, ParserDeleter> parser_;
  std::optional<firmware::UnitFirmware> firmware_;
  std::deque<PendingIn> pendingIn_;
  std::uint8_t configuration_ = 0;
  bool answering_ = true;
  bool peerClosed_ = false;
  bool leftByItself_ = false;
};

}  // namespace pelmor::redir
