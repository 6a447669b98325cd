#include "library_info.h"

#include <time.h>

#include <cstdio>

namespace pelmor::files {
namespace {

std::string commandName(std::uint8_t letter) {
  switch (letter) {
    case PELMOR_END_COMMAND_POLL:
      return "poll (C)";
    case PELMOR_END_COMMAND_FETCH:
      return "fetch (D)";
    default:
      return letter != 0 ? std::string("command ") + static_cast<char>(letter) : "an exchange";
  }
}

std::string exchangeFailure(const PELMOR_RecordingInfo& info) {
  const std::string command = commandName(info.end_command);
  switch (info.end_failure) {
    case PELMOR_EXCHANGE_NOT_SENT:
      return command + " could not be sent";
    case PELMOR_EXCHANGE_WRITE_FAILED:
      return "writing " + command + " failed";
    case PELMOR_EXCHANGE_TIMED_OUT:
      return "the reply to " + command + " did not come in time";
    case PELMOR_EXCHANGE_READ_FAILED:
      return "reading the reply to " + command + " failed";
    case PELMOR_EXCHANGE_WRONG_LENGTH:
      return "the reply to " + command + " had the wrong length";
    case PELMOR_EXCHANGE_WRONG_CONTENT:
      return "the reply to " + command + " was not one it can be";
    default:
      return command + " failed";
  }
}

}  // namespace

std::string endCauseWords(const PELMOR_RecordingInfo& info) {
  switch (info.end_cause) {
    case PELMOR_END_STOPPED:
      return "stopped by the client";
    case PELMOR_END_UNIT_REMOVED:
      return "unit removed";
    case PELMOR_END_RING_FULL:
      return "ring full";
    case PELMOR_END_UNIT_OVERRAN:
      return "the unit's sample memory overran";
    case PELMOR_END_UNIT_ENDED:
      return "the unit ended the acquisition (status " + std::to_string(info.unit_status) + ")";
    case PELMOR_END_EXCHANGE_FAILED:
      return exchangeFailure(info);
    case PELMOR_END_ORDER_ERROR:
      return "the two channels' samples came out of order";
    case PELMOR_END_NOT_STARTED:
      return "samples came for a recording that was not running";
    case PELMOR_END_NO_MEMORY:
      return "no memory for the recording";
    default:
      return {};
  }
}

std::string utcText(std::int64_t realtimeNs) {
  const time_t seconds = static_cast<time_t>(realtimeNs / 1000000000);
  tm utc{};
  gmtime_r(&seconds, &utc);
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<long long>(realtimeNs % 1000000000 / 1000));
  return text;
}

void addTiming(const PELMOR_RecordingInfo& info, RecordingDescription& d) {
  if (info.trigger_index >= 0) d.triggerSampleIndex = info.trigger_index;
  if ((info.time_flags & PELMOR_TIME_SAMPLES) != 0) {
    d.startMonotonicNs = info.first_monotonic_ns;
    d.startUtc = utcText(info.first_realtime_ns);
    d.triggerMonotonicNs = info.trigger_monotonic_ns;
    d.triggerUtc = utcText(info.trigger_realtime_ns);
    d.timeErrorBoundNs = info.time_bound_ns;
  }
  // The external clock's period is known only as measured.
  if ((info.time_flags & PELMOR_TIME_PERIOD) != 0 && d.externalClock()) {
    d.actualPeriodNs = info.period_ns;
  }
}

}  // namespace pelmor::files
