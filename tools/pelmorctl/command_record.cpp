#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "arguments.h"
#include "commands.h"
#include "group_record.h"
#include "library_session.h"
#include "pelmordrv.h"
#include "record_options.h"
#include "recording_drain.h"
#include "recording_info.h"
#include "result_text.h"
#include "sample_file.h"
#include "stop_request.h"
#include "unit_access.h"

namespace pelmorctl {
namespace {

// The output as messages name it.
std::string outputName(const RecordOptions& options) {
  return options.outputPath == kStandardOutputName ? "standard output" : options.outputPath;
}

int reportFileFailure(const RecordOptions& options, const SampleFile& file) {
  std::fprintf(stderr, "pelmorctl: writing %s failed: %s; it holds the first %lld samples\n",
               outputName(options).c_str(), file.errorText().c_str(),
               static_cast<long long>(file.linesWritten()));
  return kExitFailure;
}

// Why a recording that ended by itself ended: as the library saw it, where it says; else as far
// as the states tell (a full ring and broken CH1/CH2 order show as states of their own, a unit
// that has gone as its absence).
std::string endCause(const RecordOptions& options, const DrainResult& result) {
  const std::string unit = std::to_string(options.deviceId);
  const std::string known = libraryEndCause(options.deviceId);
  const bool gone = PELMOR_Chk(options.deviceId) != 0 || result.stopCode == PELMOR_RESULT_NO_DEVICE;
  if (known == "unit removed" || (known.empty() && gone)) {
    return "unit " + unit + " went away during the recording";
  }
  if (!known.empty() && known != "stopped by the client") {
    return "the recording on unit " + unit + " ended by itself: " + known;
  }
  if (result.sawFull) {
    return "the recording on unit " + unit + " ended by itself: the ring filled after the trigger";
  }
  if (result.sawOrderError) {
    return "the recording on unit " + unit +
           " ended by itself: the two channels' samples came out of order";
  }
  return "the recording on unit " + unit + " ended by itself";
}

// How the recording ended, in the file's own description.
std::string fileEndCause(const RecordOptions& options, const DrainResult& result) {
  switch (result.end) {
    case DrainEnd::LimitReached:
      return "stopped after the samples asked for";
    case DrainEnd::StopRequested:
      return "stopped by a signal to pelmorctl";
    case DrainEnd::EndedByItself:
      return endCause(options, result);
    case DrainEnd::WriteFailed:
      return "stopped: writing the file failed";
    case DrainEnd::LibraryFailed:
      return "stopped: reading the recording failed: " + resultText(result.failedCode);
  }
  return {};
}

// Says how the recording ended and answers the exit status.
int reportEnd(const RecordOptions& options, const DrainResult& result, SampleFile& file) {
  const bool closed = file.close(fileEndCause(options, result), options.deviceId);
  // The reader of a pipe closed it: it has what it wanted. The unit is stopped; end quietly,
  // as standard tools do.
  if (file.readerGone()) return kExitOk;
  if (result.end == DrainEnd::WriteFailed || !closed) return reportFileFailure(options, file);
  const long long lines = file.linesWritten();
  const std::string path = outputName(options);
  if (result.end == DrainEnd::EndedByItself) {
    std::fprintf(stderr, "pelmorctl: %s; the %lld samples received are in %s\n",
                 endCause(options, result).c_str(), lines, path.c_str());
    return kExitFailure;
  }
  if (result.end == DrainEnd::LibraryFailed) {
    std::fprintf(stderr, "pelmorctl: reading the recording failed: %s; %lld samples are in %s\n",
                 resultText(result.failedCode).c_str(), lines, path.c_str());
    return kExitFailure;
  }
  if (result.stopCode != 0 || result.finalDrainCode != 0) {
    const int code = result.stopCode != 0 ? result.stopCode : result.finalDrainCode;
    std::fprintf(stderr, "pelmorctl: stopping the recording failed: %s; %lld samples are in %s\n",
                 resultText(code).c_str(), lines, path.c_str());
    return kExitFailure;
  }
  std::fprintf(stderr, "%lld samples written to %s\n", lines, path.c_str());
  return kExitOk;
}

}  // namespace

int runRecord(const CommandLine& line) {
  if (isGroupRecord(line.args)) return runGroupRecord(line.args);
  const RecordOptions options = parseRecordOptions(line.args);
  LibrarySession session;
  if (!unitPresent(options.deviceId)) return kExitFailure;

  if (const int code = PELMOR_Trigger_Set(options.deviceId, options.triggerType, options.levelCode,
                                          options.hysteresisCode, options.preTrigger);
      code != 0) {
    return reportFailure("setting the trigger", code);
  }
  // Installed before the start, so that no signal the tool can catch kills a running recording.
  installStopHandlers();
  if (const int code = PELMOR_Ad_Start(options.deviceId, options.channelMode,
                                       options.triggerChannel, options.periodNs);
      code != 0) {
    return reportFailure("starting the recording", code);
  }
  // Opened (and truncated) only now that the library took the settings: a refused recording
  // leaves an existing file as it was. The samples wait in the library's ring meanwhile.
  const double actualPeriodNs = options.periodNs == 0 ? 0.0 : PELMOR_IntClk(options.periodNs);
  std::string error;
  std::unique_ptr<SampleFile> file = SampleFile::create(options, actualPeriodNs, error);
  if (!file) {
    PELMOR_Ad_Stop(options.deviceId);
    std::fprintf(stderr, "pelmorctl: cannot create %s: %s\n", outputName(options).c_str(),
                 error.c_str());
    return kExitFailure;
  }
  if (options.triggerType == PELMOR_TRIGGER_SOFT) PELMOR_SoftTrigger(options.deviceId);

  std::optional<std::int64_t> lineLimit;
  if (options.samplesAfterTrigger) lineLimit = options.preTrigger + *options.samplesAfterTrigger;
  const DrainResult result = drainRecording(options.deviceId, *file, lineLimit);
  return reportEnd(options, result, *file);
}

}  // namespace pelmorctl
