// Why a recording ended, kept with the recording from its start on, and how an exchange with a
// unit can fail (one of the reasons).
#pragma once

#include <cstdint>

namespace pelmor {

// How an exchange failed; None when it did not.
enum class ExchangeFailure : std::uint8_t {
  None = 0,
  NotSent = 1,       // no unit handle, or a text longer than 99 characters
  WriteFailed = 2,   // the frame did not go out
  TimedOut = 3,      // no reply within the time-out
  ReadFailed = 4,    // the read failed otherwise (stall, overflow, unit gone)
  WrongLength = 5,   // a reply of another length than the command's
  WrongContent = 6,  // a reply of the right length that the command's reply cannot be
};

enum class EndCause : std::uint8_t {
  None = 0,             // the recording has not ended, or none was started
  StoppedByClient = 1,  // PELMOR_Ad_Stop
  UnitRemoved = 2,      // the unit was unplugged
  RingFull = 3,         // the ring filled after the trigger
  UnitOverran = 4,      // the poll's status byte said the unit's FIFO overran
  UnitEnded = 5,        // the poll's status byte said the unit ended otherwise
  ExchangeFailed = 6,   // a poll or fetch failed: `command` and `how` say which and how
  OrderError = 7,       // two-channel words out of their CH1/CH2 order
  NotStarted = 8,       // samples came for a buffer that was not recording
  NoMemory = 9,         // the worker could not have its read buffer
};

struct RecordingEnd {
  EndCause cause = EndCause::None;
  char command = 0;                             // ExchangeFailed: PELMOR_END_COMMAND_*
  ExchangeFailure how = ExchangeFailure::None;  // ExchangeFailed
  std::uint8_t unitStatus = 0;                  // UnitOverran, UnitEnded: the status byte

  friend bool operator==(const RecordingEnd&, const RecordingEnd&) = default;
};

// A whole RecordingEnd in one word, so that it is read and written without a lock.
inline std::uint32_t packRecordingEnd(const RecordingEnd& end) {
  return std::uint32_t{static_cast<std::uint8_t>(end.cause)} |
         std::uint32_t{static_cast<std::uint8_t>(end.command)} << 8 |
         std::uint32_t{static_cast<std::uint8_t>(end.how)} << 16 |
         std::uint32_t{end.unitStatus} << 24;
}

inline RecordingEnd unpackRecordingEnd(std::uint32_t word) {
  return {static_cast<EndCause>(word & 0xFF), static_cast<char>((word >> 8) & 0xFF),
          static_cast<ExchangeFailure>((word >> 16) & 0xFF), static_cast<std::uint8_t>(word >> 24)};
}

}  // namespace pelmor
