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
  pelmor::files::RecordingDescription d;
  d.unitId = options.deviceId;
  d.ch1 = options.channelMode != PELMOR_CH2;
  d.ch2 = options.channelMode != PELMOR_CH1;
  d.requestedPeriodNs = options.periodNs;
  d.actualPeriodNs = actualPeriodNs;
  d.triggerType = std::string(triggerName(options.triggerType));
  d.triggerChannel = options.triggerChannel + 1;
  d.triggerLevelCode = options.levelCode;
  d.triggerHysteresisCode = options.hysteresisCode;
  d.preTriggerSamples = options.preTrigger;
  d.writtenBy = "pelmorctl " PELMOR_VERSION;
  return d;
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
