#include "simbus_protocol.h"

#include <cstring>

namespace pelmor::simbus {
namespace {

class Writer {
 public:
  explicit Writer(std::vector<std::uint8_t>& out) : out_(out) {}
  void u8(std::uint8_t v) { out_.push_back(v); }
  void u32(std::uint32_t v) {
    // Lowest byte first whatever the host's byte order: 0x01020304 goes out as 04 03 02 01.
    for (int i = 0; i < 4; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void bytes(const std::uint8_t* p, std::size_t n) {
    u32(static_cast<std::uint32_t>(n));
    out_.insert(out_.end(), p, p + n);
  }

 private:
  std::vector<std::uint8_t>& out_;
};

class Reader {
 public:
  Reader(const std::uint8_t* p, std::size_t n) : p_(p), n_(n) {}
  bool u8(std::uint8_t& v) {
    // pos_ never passes n_, so this subtraction cannot wrap; the checks in the other reads rest on
    // the same rule.
    if (n_ - pos_ < 1) return false;
    v = p_[pos_++];
    return true;
  }
  bool u32(std::uint32_t& v) {
    if (n_ - pos_ < 4) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(p_[pos_ + i]) << (8 * i);
    pos_ += 4;
    return true;
  }
  bool i32(std::int32_t& v) {
    std::uint32_t u;
    if (!u32(u)) return false;
    v = static_cast<std::int32_t>(u);
    return true;
  }
  // A byte string left where it is.
  bool view(const std::uint8_t*& data, std::uint32_t& len) {
    // The length is compared with the bytes left rather than added to pos_, so a huge value cannot
    // overflow the test. pos_ already stands behind the length field here.
    if (!u32(len) || len > kMaxPayload || n_ - pos_ < len) return false;
    data = p_ + pos_;
    pos_ += len;
    return true;
  }
  template <typename Container>
  bool bytes(Container& out) {
    std::uint32_t len;
    if (!u32(len) || len > kMaxPayload || n_ - pos_ < len) return false;
    // Copies the bytes out, so the filled container does not depend on the payload buffer staying
    // alive. Works for both the vector and the string of a Message.
    out.assign(p_ + pos_, p_ + pos_ + len);
    pos_ += len;
    return true;
  }
  bool atEnd() const { return pos_ == n_; }

 private:
  const std::uint8_t* p_;
  std::size_t n_;
  std::size_t pos_ = 0;
};

// Reserves the frame's length field; finishFrame fills it in once the payload is written.
std::size_t startFrame(std::vector<std::uint8_t>& out) {
  // An offset rather than a pointer, since later appends may reallocate the vector. Frames already
  // in the buffer stay untouched in front of it.
  const std::size_t lengthAt = out.size();
  out.resize(out.size() + 4);
  return lengthAt;
}

void finishFrame(std::vector<std::uint8_t>& out, std::size_t lengthAt) {
  // Counts what was written after the length field. An Attach appended to a buffer of 10 bytes
  // brings it to 19, so the field at offset 10 gets 19 - 10 - 4 = 5: one type byte and four for
  // the unit.
  const auto payload = static_cast<std::uint32_t>(out.size() - lengthAt - 4);
  for (int i = 0; i < 4; ++i) out[lengthAt + i] = static_cast<std::uint8_t>(payload >> (8 * i));
}

// Room for a message's fixed fields beside its longest byte string.
constexpr std::uint32_t kLargestHeader = 64;

}  // namespace

// Must write the same fields in the same order as the TransferOut case of encode, because
// decodePayload reads both with one branch.
void appendTransferOut(std::uint32_t unit, std::uint32_t seq, std::uint8_t pipe,
                       const std::uint8_t* data, std::uint32_t size,
                       std::vector<std::uint8_t>& out) {
  const std::size_t lengthAt = startFrame(out);
  Writer w(out);
  w.u8(static_cast<std::uint8_t>(MessageType::TransferOut));
  w.u32(unit);
  w.u32(seq);
  w.u8(pipe);
  w.bytes(data, size);
  finishFrame(out, lengthAt);
}

void appendTransferIn(std::uint32_t unit, std::uint32_t seq, std::uint8_t pipe,
                      std::uint32_t length, std::vector<std::uint8_t>& out) {
  const std::size_t lengthAt = startFrame(out);
  Writer w(out);
  w.u8(static_cast<std::uint8_t>(MessageType::TransferIn));
  w.u32(unit);
  w.u32(seq);
  w.u8(pipe);
  w.u32(length);
  finishFrame(out, lengthAt);
}

void encode(const Message& m, std::vector<std::uint8_t>& out) {
  const std::size_t lengthAt = startFrame(out);
  Writer w(out);
  w.u8(static_cast<std::uint8_t>(m.type));
  switch (m.type) {
    case MessageType::Hello:
      w.u8(static_cast<std::uint8_t>(m.role));
      break;
    case MessageType::Attach:
    case MessageType::Detach:
      w.u32(m.unit);
      break;
    case MessageType::TransferOut:
      w.u32(m.unit);
      w.u32(m.seq);
      w.u8(m.pipe);
      w.bytes(m.data.data(), m.data.size());
      break;
    case MessageType::TransferIn:
      w.u32(m.unit);
      w.u32(m.seq);
      w.u8(m.pipe);
      w.u32(m.length);
      break;
    case MessageType::Cancel:
      w.u32(m.unit);
      w.u32(m.seq);
      break;
    case MessageType::TransferResult:
      w.u32(m.unit);
      w.u32(m.seq);
      w.u32(static_cast<std::uint32_t>(m.status));
      w.u32(m.length);
      w.bytes(m.data.data(), m.data.size());
      break;
    case MessageType::PipeReset:
      w.u32(m.unit);
      w.u8(m.pipe);
      break;
    case MessageType::ControlRequest:
      w.bytes(reinterpret_cast<const std::uint8_t*>(m.text.data()), m.text.size());
      break;
    case MessageType::ControlReply:
    case MessageType::Refused:
      w.u32(static_cast<std::uint32_t>(m.status));
      w.bytes(reinterpret_cast<const std::uint8_t*>(m.text.data()), m.text.size());
      break;
  }
  finishFrame(out, lengthAt);
}

std::vector<std::uint8_t> encode(const Message& message) {
  std::vector<std::uint8_t> out;
  encode(message, out);
  return out;
}

std::optional<Message> decodePayload(const std::uint8_t* payload, std::size_t size) {
  Reader r(payload, size);
  Message m;
  std::uint8_t type = 0;
  if (!r.u8(type)) return std::nullopt;
  m.type = static_cast<MessageType>(type);
  bool ok = false;
  switch (m.type) {
    case MessageType::Hello: {
      std::uint8_t role = 0;
      ok = r.u8(role) && role <= static_cast<std::uint8_t>(Role::Transfers);
      m.role = static_cast<Role>(role);
      break;
    }
    case MessageType::Attach:
    case MessageType::Detach:
      ok = r.u32(m.unit);
      break;
    case MessageType::TransferOut:
      ok = r.u32(m.unit) && r.u32(m.seq) && r.u8(m.pipe) && r.bytes(m.data);
      break;
    case MessageType::TransferIn:
      ok = r.u32(m.unit) && r.u32(m.seq) && r.u8(m.pipe) && r.u32(m.length) &&
           m.length <= kMaxPayload;
      break;
    case MessageType::Cancel:
      ok = r.u32(m.unit) && r.u32(m.seq);
      break;
    case MessageType::TransferResult:
      ok = r.u32(m.unit) && r.u32(m.seq) && r.i32(m.status) && r.u32(m.length) && r.bytes(m.data);
      break;
    case MessageType::PipeReset:
      ok = r.u32(m.unit) && r.u8(m.pipe);
      break;
    case MessageType::ControlRequest:
      ok = r.bytes(m.text);
      break;
    case MessageType::ControlReply:
    case MessageType::Refused:
      ok = r.i32(m.status) && r.bytes(m.text);
      break;
  }
  if (!ok || !r.atEnd()) return std::nullopt;
  return m;
}

std::optional<TransferResultView> viewTransferResult(const std::uint8_t* payload, std::size_t size,
                                                     bool& malformed) {
  malformed = false;
  // Another type is decoded in full just to tell a valid message from a malformed one. An empty
  // payload skips this branch and fails at the first read below.
  if (size > 0 && payload[0] != static_cast<std::uint8_t>(MessageType::TransferResult)) {
    malformed = !decodePayload(payload, size).has_value();
    return std::nullopt;
  }
  Reader r(payload, size);
  std::uint8_t type = 0;
  TransferResultView result;
  if (!r.u8(type) || !r.u32(result.unit) || !r.u32(result.seq) || !r.i32(result.status) ||
      !r.u32(result.length) || !r.view(result.data, result.dataSize) || !r.atEnd()) {
    malformed = true;
    return std::nullopt;
  }
  return result;
}

std::optional<std::uint32_t> framePayloadLength(const std::uint8_t* bytes, std::size_t size) {
  if (size < 4) return std::nullopt;
  std::uint32_t length = 0;
  for (int i = 0; i < 4; ++i) length |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
  // Every payload has at least its type byte, so 0 is free to mean a bad length. The upper limit
  // is 1048576 + 64 = 1048640 bytes.
  return length == 0 || length > kMaxPayload + kLargestHeader ? 0 : length;
}

namespace {
constexpr std::size_t kKeptRoom = 256u << 10;
}  // namespace

void FrameReader::feed(const std::uint8_t* bytes, std::size_t size) {
  if (failed_) return;
  // Everything has been consumed, so the buffer restarts at the front without moving any bytes.
  if (start_ > 0 && start_ == pending_.size()) {
    pending_.clear();
    start_ = 0;
  }
  pending_.insert(pending_.end(), bytes, bytes + size);
}

std::optional<Message> FrameReader::next() {
  if (failed_) return std::nullopt;
  const std::size_t have = pending_.size() - start_;
  const auto framed = framePayloadLength(pending_.data() + start_, have);
  if (!framed) return std::nullopt;
  const std::uint32_t length = *framed;
  if (length == 0) {
    failed_ = true;
    return std::nullopt;
  }
  if (have - 4 < length) return std::nullopt;
  auto message = decodePayload(pending_.data() + start_ + 4, length);
  start_ += 4 + length;
  if (!message) {
    failed_ = true;
    return std::nullopt;
  }
  if (start_ == pending_.size()) {
    pending_.clear();
    start_ = 0;
    // A large frame's room is given back once it is taken, so that a connection holds memory
    // only while it has a frame unfinished.
    if (pending_.capacity() > kKeptRoom) pending_.shrink_to_fit();
  } else if (start_ > 65536 && start_ * 2 > pending_.size()) {
    // Keep the buffer from growing without bound while messages keep arriving.
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(start_));
    start_ = 0;
  }
  return message;
}

}  // namespace pelmor::simbus
