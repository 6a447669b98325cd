#include "recording_sidecar.h"

#include "library_info.h"

#ifndef VORPANE_VERSION
#define VORPANE_VERSION "unknown"
#endif

namespace vorpane {

pelmor::files::RecordingDescription describeRecording(const SidecarSettings& s) {
  pelmor::files::RecordingDescription d;
  d.unitId = s.deviceId;
  d.ch1 = s.channelMode != 1;
  d.ch2 = s.channelMode != 0;
  d.requestedPeriodNs = s.periodNs;
  d.actualPeriodNs = s.actualPeriodNs;
  d.triggerType = pelmor::files::triggerTypeName(s.triggerType);
  d.triggerChannel = s.triggerChannel + 1;
  d.triggerLevelCode = s.levelCode;
  d.triggerHysteresisCode = s.hysteresisCode;
  d.preTriggerSamples = s.preTriggerLength;
  d.writtenBy = "vorpane " VORPANE_VERSION;
  return d;
}

void completeDescription(pelmor::files::RecordingDescription& d, const PelmorApi& api,
                         std::int16_t deviceId, std::int64_t lines, bool stopped) {
  d.sampleCount = lines;
  d.endCause = stopped ? "stopped by the client" : "";
  if (api.Recording_Info == nullptr) return;
  PELMOR_RecordingInfo info{};
  info.size = sizeof info;
  if (api.Recording_Info(deviceId, &info) != PELMOR_RESULT_SUCCESS) return;
  const std::string words = pelmor::files::endCauseWords(info);
  if (!words.empty()) d.endCause = words;
  pelmor::files::addTiming(info, d);
}

}  // namespace vorpane
