#include "sample_file.h"

#include <unistd.h>

#include "pelmordrv.h"
#include "recording_info.h"
#include "text_writers.h"

#ifndef PELMOR_VERSION
#define PELMOR_VERSION "unknown"
#endif

namespace pelmorctl {
namespace {

pelmor::files::RecordingDescription describeRecording(const RecordOptions& options,
                                                      double actualPeriodNs) {
  return pelmor::files::describeSettings({.unitId = options.deviceId,
                                          .channelMode = options.channelMode,
                                          .periodNs = options.periodNs,
                                          .actualPeriodNs = actualPeriodNs,
                                          .triggerType = options.triggerType,
                                          .triggerChannel = options.triggerChannel,
                                          .levelCode = options.levelCode,
                                          .hysteresisCode = options.hysteresisCode,
                                          .preTrigger = options.preTrigger,
                                          .writtenBy = "pelmorctl " PELMOR_VERSION});
}

}  // namespace

std::unique_ptr<SampleFile> SampleFile::create(const RecordOptions& options, double actualPeriodNs,
                                               std::string& error) {
  pelmor::files::RecordingDescription description = describeRecording(options, actualPeriodNs);
  const pelmor::files::RecordingFormat format = fileFormat(options.format);
  std::unique_ptr<pelmor::files::RecordingWriter> writer =
      options.outputPath == kStandardOutputName
          ? pelmor::files::createTextStreamWriter(format, STDOUT_FILENO, description, error)
          : pelmor::files::createWriter(format, options.outputPath, description,
                                        /*sidecar=*/false, error);
  if (!writer) return nullptr;
  return std::unique_ptr<SampleFile>(new SampleFile(std::move(writer), std::move(description)));
}

SampleFile::SampleFile(std::unique_ptr<pelmor::files::RecordingWriter> writer,
                       pelmor::files::RecordingDescription description)
    : writer_(std::move(writer)), description_(std::move(description)) {}

bool SampleFile::append(const std::int16_t* ch1, const std::int16_t* ch2, std::int32_t count) {
  return writer_->append(ch1, ch2, count);
}

bool SampleFile::flush() {
  return writer_->flush();
}

bool SampleFile::close(const std::string& endCause, std::int16_t id) {
  if (closed_) return writer_->errorText().empty();
  closed_ = true;
  pelmor::files::RecordingDescription final = description_;
  final.endCause = endCause;
  if (id >= 0) addLibraryTiming(id, final);
  final.sampleCount = writer_->samples();
  return writer_->finish(final);
}

}  // namespace pelmorctl
