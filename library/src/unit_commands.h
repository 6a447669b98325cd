// The unit's command set in one place: one function per command, each with its text, its reply
// length and what its reply's content may be. Everything else in the library talks to a unit
// through these; only the transport below them knows frames and pipes.
//
// Every function answers 0, or 9 when the exchange failed: the frame did not go out, no reply
// came within the time-out, or the reply had another length or a content that the command's
// reply cannot have (the transport then clears the IN pipe, as for a wrong length). Outputs are
// written only on 0.
#pragma once

#include <cstdint>
#include <optional>

#include "capture_buffer.h"
#include "command_transport.h"

namespace pelmor::unit {

// The letters of the two commands a recording's worker sends, which a failed recording reports.
inline constexpr char kPollLetter = 'C';
inline constexpr char kFetchLetter = 'D';

// Reply lengths, in bytes.
inline constexpr std::uint32_t kConvertReplyLength = 2;        // A
inline constexpr std::uint32_t kStartReplyLength = 1;          // B
inline constexpr std::uint32_t kPollReplyLength = 3;           // C
inline constexpr std::uint32_t kSampleClockReplyLength = 1;    // E
inline constexpr std::uint32_t kClockOutputReplyLength = 1;    // F
inline constexpr std::uint32_t kLineDirectionReplyLength = 1;  // G
inline constexpr std::uint32_t kLineLevelReplyLength = 1;      // H
inline constexpr std::uint32_t kLineStatusReplyLength = 3;     // I
inline constexpr std::uint32_t kStopReplyLength = 1;           // J
inline constexpr std::uint32_t kIdentifyReplyLength = 1;       // Z
// D's reply is exactly the number of bytes it asks for.

// The unit's sample FIFO holds this many words: no poll can report more.
inline constexpr std::uint32_t kFifoWords = 32768;
// Status byte of C: 0 while acquiring; 1 when the unit's FIFO overran (any other non-zero value
// ends the acquisition too).
inline constexpr std::uint8_t kStatusOverrun = 1;
// The largest D: its byte count is four hexadecimal digits.
inline constexpr std::uint32_t kMaxFetchBytes = 0xFFFF;
// Line modes in the I reply; clock output occurs on D1 only.
inline constexpr std::uint8_t kLineModeClockOutput = 3;

// Clock sources of B.
inline constexpr unsigned kInternalClock = 0;
inline constexpr unsigned kExternalClock = 1;

// What one failed exchange was: the command's letter and how it failed.
struct Failure {
  char command = 0;
  ExchangeFailure how = ExchangeFailure::None;
};

// A: one conversion of CH1 (0) or CH2 (1); the 12-bit code. The reply's top four bits carry
// nothing the library may rely on, so nothing in it can be checked: the IN pipe is cleared
// before the command goes out instead, so that no reply left waiting passes for this one.
ResultCode Convert(DeviceSlot& slot, std::uint8_t channel, std::uint16_t& code);

// B: starts acquiring in `mode` on `clockSource`, marking the external trigger edge
// `externalTrigger` (0 none, 1 rising, 2 falling, 3 either). Cleared IN pipe first, as for A:
// the polls after it must meet their own replies.
ResultCode StartAcquisition(DeviceSlot& slot, ChannelMode mode, unsigned clockSource,
                            unsigned externalTrigger);

// C: the acquisition status byte (0 while acquiring) and the sample words the unit holds.
// A count above the FIFO's size fails the exchange.
struct PollReply {
  std::uint8_t status = 0;
  std::uint32_t words = 0;
};
ResultCode Poll(DeviceSlot& slot, PollReply& reply, unsigned timeoutMs, Failure* failure);

// D: fetches `bytes` bytes of sample words (at most kMaxFetchBytes) into `buffer`, which holds
// at least that many and at least 6. In one-channel modes every word must carry the channel
// mark of the recorded channel; two-channel order is left to the capture buffer's decoder.
ResultCode FetchSamples(DeviceSlot& slot, std::uint8_t* buffer, std::uint32_t bytes,
                        ChannelMode mode, unsigned timeoutMs, Failure* failure);

// E: the internal sample clock, range code and clock count (the unit is told count - 1).
// Cleared IN pipe first, as for B, whose start it precedes.
ResultCode SetSampleClock(DeviceSlot& slot, std::uint8_t range, std::uint16_t count);

// F: the clock output on D1, range code and clock count (the unit is told count - 1).
ResultCode SetClockOutput(DeviceSlot& slot, std::uint8_t range, std::uint16_t count);

// G and H: line 0 (D0) or 1 (D1) becomes an input (0) or output (1); its output level.
ResultCode SetLineDirection(DeviceSlot& slot, std::uint8_t line, std::uint8_t direction);
ResultCode SetLineLevel(DeviceSlot& slot, std::uint8_t line, std::uint8_t level);

// I: the levels of D0 and D1 (bits 0 and 1) and their modes (0 input, 1 output low, 2 output
// high, 3 clock output). A mode above 3, or 3 on D0, fails the exchange.
struct LineStatus {
  std::uint8_t levels = 0;
  std::uint8_t modes[2] = {};
};
ResultCode ReadLineStatus(DeviceSlot& slot, LineStatus& status);

// J: stops acquiring, waiting at most `timeoutMs` for the answer.
ResultCode StopAcquisition(DeviceSlot& slot, unsigned timeoutMs);

}  // namespace pelmor::unit
