// Wire format of the simulator bus, shared by the library's client and pelmor-sim.
//
// A connection carries frames: a 32-bit little-endian payload length, then the payload. The
// payload starts with a MessageType byte; its fields follow in the order of Message below that
// the type uses, integers little-endian, byte strings as a 32-bit length and the bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pelmor::simbus {

// Largest payload either end accepts; a D reply is at most 65,535 bytes.
inline constexpr std::uint32_t kMaxPayload = 1u << 20;

enum class MessageType : std::uint8_t {
  Hello = 1,           // client -> sim, first message: role
  Attach = 2,          // sim -> bus client: unit
  Detach = 3,          // sim -> bus client: unit
  TransferOut = 4,     // bus client -> sim: unit, seq, pipe, data
  TransferIn = 5,      // bus client -> sim: unit, seq, pipe, length
  Cancel = 6,          // bus client -> sim: unit, seq (the client gave up waiting)
  TransferResult = 7,  // sim -> bus client: unit, seq, status, length (bytes moved), data (read)
  PipeReset = 8,       // bus client -> sim: unit, pipe
  ControlRequest = 9,  // control client -> sim: text
  ControlReply = 10,   // sim -> control client: status (0 ok), text
  Refused = 11,        // sim -> any client, the last frame before it closes: status, text (why)
};

// Status of a Refused: why the simulator closes the connection. The text says it in words.
enum class RefusalReason : std::int32_t {
  TooManyClients = 1,     // the connection limit or the simulator's descriptor limit is reached
  TooMuchUnfinished = 2,  // the unfinished frames of all clients hold as much as they may
  OtherUser = 3,          // the client runs under another user
  BadFrame = 4,           // the client sent what is no valid frame for it
};

// Bus: sees units attach and detach, transfers. Transfers: transfers only, no attach or detach
// news: a unit's own connection, whose results wake only the thread that waits on it.
enum class Role : std::uint8_t { Bus = 0, Control = 1, Transfers = 2 };

// Status of a TransferResult. Time-outs are the client's own and never travel.
// Overflow: the unit's reply was longer than the read asked for; the read gets what it asked
// for and the rest of that reply is lost, as a babbling device's packet is on real USB.
enum class TransferStatus : std::int32_t {
  Ok = 0,
  Stalled = 1,
  NoDevice = 2,
  BadRequest = 3,
  Overflow = 4,
};

struct Message {
  MessageType type = MessageType::Hello;
  Role role = Role::Bus;
  std::uint32_t unit = 0;
  std::uint32_t seq = 0;
  std::uint8_t pipe = 0;
  std::int32_t status = 0;
  std::uint32_t length = 0;
  std::vector<std::uint8_t> data;
  std::string text;
};

// Appends one whole frame for `message` to `out`.
void encode(const Message& message, std::vector<std::uint8_t>& out);
std::vector<std::uint8_t> encode(const Message& message);
// The same frames as encode() gives for a TransferOut and a TransferIn, appended to `out`
// without a Message in between: a transfer's hot path builds them into a buffer it reuses.
void appendTransferOut(std::uint32_t unit, std::uint32_t seq, std::uint8_t pipe,
                       const std::uint8_t* data, std::uint32_t size,
                       std::vector<std::uint8_t>& out);
void appendTransferIn(std::uint32_t unit, std::uint32_t seq, std::uint8_t pipe,
                      std::uint32_t length, std::vector<std::uint8_t>& out);

// Parses one payload (without the length prefix). Empty when it is malformed: unknown type,
// truncated fields, trailing bytes, or a byte string longer than kMaxPayload.
std::optional<Message> decodePayload(const std::uint8_t* payload, std::size_t size);

// A TransferResult read in place: `data` points into the payload it was read from.
struct TransferResultView {
  std::uint32_t unit = 0;
  std::uint32_t seq = 0;
  std::int32_t status = 0;
  std::uint32_t length = 0;
  const std::uint8_t* data = nullptr;
  std::uint32_t dataSize = 0;
};
// Reads a payload that decodePayload would read as a TransferResult, without copying its data.
// Empty for any other type; `malformed` is set when the payload is not a valid message at all.
std::optional<TransferResultView> viewTransferResult(const std::uint8_t* payload, std::size_t size,
                                                     bool& malformed);
// The payload length of the frame at the start of `bytes`, once its length field is there.
// Empty while fewer than 4 bytes are at hand; 0 for a length no valid frame has.
std::optional<std::uint32_t> framePayloadLength(const std::uint8_t* bytes, std::size_t size);

// Splits a byte stream into messages. After a malformed frame it stays failed: the stream
// cannot be trusted any more and the connection should be closed.
class FrameReader {
 public:
  void feed(const std::uint8_t* bytes, std::size_t size);
  // The next complete message, or empty when more bytes are needed or the stream failed.
  std::optional<Message> next();
  bool failed() const { return failed_; }
  // The bytes fed but not yet taken by next(): an unfinished frame, mostly.
  std::size_t buffered() const { return pending_.size() - start_; }

 private:
  std::vector<std::uint8_t> pending_;
  std::size_t start_ = 0;
  bool failed_ = false;
};

}  // namespace pelmor::simbus
