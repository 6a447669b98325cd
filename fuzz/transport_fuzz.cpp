// The command transport against a unit whose every transfer result, moved count and reply
// bytes come from the input. Whatever the unit does, an exchange answers 0 with exactly the
// expected reply length or 9, the frame on the wire is STX, the text, ETX, and nothing is
// written outside the caller's buffer (the buffer is sized exactly, so ASan sees any overrun).
// Through the command set, a reply answered with 0 is one the command's reply can be.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "command_transport.h"
#include "fuzz_input.h"
#include "unit_commands.h"

namespace {

using pelmor::fuzz::FuzzInput;
using pelmor::usbkit::Direction;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "transport: %s\n", what);
  std::abort();
}

// A unit that obeys the input: each transfer takes a status byte and, for reads, a length and
// that many bytes. Only one exchange runs at a time, so no lock is needed.
class InputDrivenDevice : public pelmor::usbkit::UsbDevice {
 public:
  explicit InputDrivenDevice(FuzzInput& in) : in_(in) {}

  int transfer(std::uint8_t pipe, Direction direction, std::uint8_t* buffer, std::uint32_t length,
               std::uint32_t* moved, unsigned /*timeoutMs*/) override {
    const std::uint8_t control = in_.byte();
    if (direction == Direction::Write) {
      if (pipe != pelmor::usbkit::kPipeOut) fail("write on another pipe than 0x01");
      lastFrame_.assign(buffer, buffer + length);
      ++writes_;
      *moved = control % 8 == 0 ? length / 2 : length;
      return control % 8 == 1 ? -1 : 0;
    }
    if (pipe != pelmor::usbkit::kPipeIn) fail("read on another pipe than 0x82");
    // A real backend moves at most `length`; the reported count may still be anything.
    const auto [bytes, n] = in_.take(in_.byte());
    const std::size_t copied = std::min<std::size_t>(n, length);
    if (copied != 0) std::memcpy(buffer, bytes, copied);
    *moved = control % 7 == 0 ? static_cast<std::uint32_t>(n) : static_cast<std::uint32_t>(copied);
    return control % 5 == 0 ? -1 : 0;
  }
  void resetPipe(std::uint8_t) override {}

  const std::vector<std::uint8_t>& lastFrame() const { return lastFrame_; }
  long writes() const { return writes_; }

 private:
  FuzzInput& in_;
  std::vector<std::uint8_t> lastFrame_;
  long writes_ = 0;
};

// One command of the command set, chosen by the input; what it answers 0 with must be a reply
// that command can have.
void runUnitCommand(pelmor::DeviceSlot& slot, FuzzInput& in) {
  namespace unit = pelmor::unit;
  switch (in.byte() % 4) {
    case 0: {
      unit::PollReply reply;
      if (unit::Poll(slot, reply, 1, nullptr) == pelmor::kSuccess &&
          reply.words > unit::kFifoWords) {
        fail("a poll counting more words than the FIFO holds");
      }
      break;
    }
    case 1: {
      unit::LineStatus status;
      if (unit::ReadLineStatus(slot, status) == pelmor::kSuccess &&
          (status.levels > 3 || status.modes[0] > 2 || status.modes[1] > 3)) {
        fail("a line status no unit has");
      }
      break;
    }
    case 2: {
      const std::uint8_t mode = in.byte() % 3;
      const std::uint32_t bytes = 2u * (in.byte() % 64);
      // Exactly the reply's size (and room for the text), so that ASan sees any overrun.
      std::vector<std::uint8_t> buffer(std::max<std::uint32_t>(bytes, 6));
      if (unit::FetchSamples(slot, buffer.data(), bytes, mode, 1, nullptr) == pelmor::kSuccess &&
          mode != pelmor::kBothChannels) {
        for (std::uint32_t i = 0; i < bytes; i += 2) {
          if (((buffer[i] & 0x80) != 0) != (mode == pelmor::kChannel2Only)) {
            fail("a one-channel sample word with the other channel's mark");
          }
        }
      }
      break;
    }
    default: {
      std::uint16_t code = 0xFFFF;
      if (unit::Convert(slot, in.byte() % 2, code) == pelmor::kSuccess && code > 0x0FFF) {
        fail("a conversion code above 12 bits");
      }
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pelmor::setTransferTimeoutMsForTesting(1);
  FuzzInput in(data, size);
  auto device = std::make_shared<InputDrivenDevice>(in);
  pelmor::DeviceSlot slot;
  slot.lock = std::make_unique<std::mutex>();
  slot.setDevice(device);
  while (!in.empty()) {
    if (in.byte() % 4 == 0) {
      runUnitCommand(slot, in);
      continue;
    }
    // A text of 0 .. 120 characters (over the limit of 99 too) and an expected reply length.
    const auto [textBytes, textLength] = in.take(in.byte() % 121);
    const std::uint32_t expected = in.byte() % 2 == 0 ? in.byte() % 4 : in.word();
    std::vector<std::uint8_t> buffer(std::max<std::size_t>(textLength + 1, expected));
    std::memcpy(buffer.data(), textBytes, textLength);
    buffer[textLength] = 0;
    const std::size_t sent = std::strlen(reinterpret_cast<const char*>(buffer.data()));
    std::uint32_t length = expected;
    const long writesBefore = device->writes();
    const pelmor::ResultCode result = pelmor::Cmd_Exchange(slot, buffer.data(), length);
    if (result != pelmor::kSuccess && result != pelmor::kUsbError) fail("answer neither 0 nor 9");
    if (result == pelmor::kSuccess && length != expected) fail("success with a short reply");
    if (sent > pelmor::kMaxCommandText) {
      if (result == pelmor::kSuccess || device->writes() != writesBefore) {
        fail("a text over 99 characters was sent");
      }
      continue;
    }
    const std::vector<std::uint8_t>& frame = device->lastFrame();
    if (result == pelmor::kSuccess &&
        (frame.size() != sent + 2 || frame.front() != 0x02 || frame.back() != 0x03 ||
         std::memcmp(frame.data() + 1, textBytes, sent) != 0)) {
      fail("the frame on the wire is not STX, the text, ETX");
    }
  }
  return 0;
}
