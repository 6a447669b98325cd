/*
 * Records a unit's samples into a file and reports how that ended. runRecord() sets the trigger,
 * starts the recording, creates the file and lets drainRecording() fill it; reportEnd() then turns
 * the DrainResult and the state of the file into a message and an exit status. The LibrarySession
 * has to outlive reportEnd(), which still asks the library about the unit.
 */
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "arguments.h"
#include "commands.h"
#include "library_session.h"
#include "pelmordrv.h"
#include "record_options.h"
#include "recording_drain.h"
#include "result_text.h"
#include "sample_file.h"
#include "stop_request.h"
#include "unit_access.h"

namespace pelmorctl {
namespace {

// Counts flushed lines rather than lines(), since after a failed write the file can be relied on
// only for what was flushed.
int reportFileFailure(const RecordOptions& options, const SampleFile& file) {
  std::fprintf(stderr, "pelmorctl: writing %s failed: %s; the file keeps the first %lld samples\n",
               options.outputPath.c_str(), file.errorText().c_str(),
               static_cast<long long>(file.linesFlushed()));
  return kExitFailure;
}

// Says how the recording ended and answers the exit status.
int reportEnd(const RecordOptions& options, const DrainResult& result, SampleFile& file) {
  // Closing can fail too, so it comes before any success is reported and counts like a failed
  // write.
  const bool closed = file.close();
  // The reader of a pipe closed it: it has what it wanted. The unit is stopped; end quietly,
  // as standard tools do.
  if (file.readerGone()) return kExitOk;
  if (result.end == DrainEnd::WriteFailed || !closed) return reportFileFailure(options, file);
  const long long lines = file.lines();
  const char* path = options.outputPath.c_str();
  const int id = options.deviceId;
  // Either sign is enough: the unit is missing now, or it was missing when the recording was
  // stopped.
  const bool unitGone =
      PELMOR_Chk(options.deviceId) != 0 || result.stopCode == PELMOR_RESULT_NO_DEVICE;
  // The narrower case has to be tested first, or the general message below would also cover a unit
  // that went away.
  if (result.end == DrainEnd::EndedByItself && unitGone) {
    std::fprintf(stderr,
                 "pelmorctl: unit %d went away during the recording; the %lld samples received "
                 "are in %s\n",
                 id, lines, path);
    return kExitFailure;
  }
  if (result.end == DrainEnd::EndedByItself) {
    std::fprintf(stderr,
                 "pelmorctl: the recording on unit %d ended before it was stopped (the unit's "
                 "sample memory overran, or the ring filled); the %lld samples received are in "
                 "%s\n",
                 id, lines, path);
    return kExitFailure;
  }
  if (result.end == DrainEnd::LibraryFailed) {
    std::fprintf(stderr, "pelmorctl: reading the recording failed: %s; %lld samples are in %s\n",
                 resultText(result.failedCode).c_str(), lines, path);
    return kExitFailure;
  }
  // When both steps failed, the code of the stop is the one shown.
  if (result.stopCode != 0 || result.finalDrainCode != 0) {
    const int code = result.stopCode != 0 ? result.stopCode : result.finalDrainCode;
    std::fprintf(stderr, "pelmorctl: stopping the recording failed: %s; %lld samples are in %s\n",
                 resultText(code).c_str(), lines, path);
    return kExitFailure;
  }
  std::fprintf(stderr, "%lld samples written to %s\n", lines, path);
  return kExitOk;
}

}  // namespace

int runRecord(const CommandLine& line) {
  const RecordOptions options = parseRecordOptions(line.args);
  LibrarySession session;
  if (!unitPresent(options.deviceId)) return kExitFailure;

  if (const int code = PELMOR_Trigger_Set(options.deviceId, options.triggerType, options.levelCode,
                                          options.hysteresisCode, options.preTrigger);
      code != 0) {
    return reportFailure("setting the trigger", code);
  }
  // Installed before the start, so that Ctrl-C never kills a running recording.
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
    // The recording is already running at this point, so it must be stopped before leaving.
    PELMOR_Ad_Stop(options.deviceId);
    std::fprintf(stderr, "pelmorctl: cannot create %s: %s\n", options.outputPath.c_str(),
                 error.c_str());
    return kExitFailure;
  }
  // Fired only once the file exists, so a failed creation never triggers the unit.
  if (options.triggerType == PELMOR_TRIGGER_SOFT) PELMOR_SoftTrigger(options.deviceId);

  std::optional<std::int64_t> lineLimit;
  // The limit counts lines in the file, which include those from before the trigger: 100 before
  // and 500 after make 600. Without a requested count it stays empty.
  if (options.samplesAfterTrigger) lineLimit = options.preTrigger + *options.samplesAfterTrigger;
  const DrainResult result = drainRecording(options.deviceId, *file, lineLimit);
  return reportEnd(options, result, *file);
}

}  // namespace pelmorctl
