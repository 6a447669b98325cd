// The simulator-bus wire format as both ends read it: arbitrary bytes through FrameReader
// (split at input-chosen points) and straight into decodePayload. Whatever decodes must encode
// back to a frame that decodes to the same message.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "simbus_protocol.h"

namespace {

using pelmor::simbus::Message;

bool same(const Message& a, const Message& b) {
  // Only the fields that the type carries travel; compare what survives a second trip.
  return pelmor::simbus::encode(a) == pelmor::simbus::encode(b);
}

void roundTrip(const Message& message) {
  const std::vector<std::uint8_t> frame = pelmor::simbus::encode(message);
  pelmor::simbus::FrameReader reader;
  reader.feed(frame.data(), frame.size());
  const auto again = reader.next();
  if (!again || !same(message, *again) || reader.next()) {
    std::fprintf(stderr, "a decoded message did not survive encode and decode\n");
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (auto message = pelmor::simbus::decodePayload(data, size)) roundTrip(*message);

  // The same bytes as a stream, fed in pieces whose sizes the first byte picks.
  pelmor::simbus::FrameReader reader;
  const std::size_t piece = size == 0 ? 1 : 1 + data[0] % 17;
  for (std::size_t at = 0; at < size; at += piece) {
    reader.feed(data + at, std::min(piece, size - at));
    while (auto message = reader.next()) roundTrip(*message);
  }
  return 0;
}
