// Drains a running recording into its file until it is to stop, then stops the unit and
// drains the rest.
#pragma once

#include <cstdint>
#include <optional>

#include "sample_file.h"

namespace pelmorctl {

enum class DrainEnd {
  LimitReached,   // the samples asked for are in the file
  StopRequested,  // Ctrl-C, SIGTERM or another terminating signal
  EndedByItself,  // the capture ended before it was stopped (unit gone, overrun, ring full)
  WriteFailed,    // the file refused a write; the lines before it stay
  LibraryFailed,  // a status or data call failed
};

struct DrainResult {
  DrainEnd end = DrainEnd::StopRequested;
  int failedCode = 0;          // the result of the failed call (LibraryFailed)
  int stopCode = 0;            // the result of PELMOR_Ad_Stop
  int finalDrainCode = 0;      // the result of the last PELMOR_Get_Data
  bool sawFull = false;        // a status said the ring filled after the trigger
  bool sawOrderError = false;  // a status said the CH1/CH2 order broke
};

// Runs on the calling thread. `lineLimit` is the most lines the file is to hold; every sample
// drained up to it is written, also after a stop or a failure. Progress goes to standard error
// when that is a terminal.
DrainResult drainRecording(std::int16_t id, SampleFile& file,
                           std::optional<std::int64_t> lineLimit);

}  // namespace pelmorctl
