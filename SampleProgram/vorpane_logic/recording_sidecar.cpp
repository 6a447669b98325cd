#include "recording_sidecar.h"

#include "library_info.h"

#ifndef VORPANE_VERSION
#define VORPANE_VERSION "unknown"
#endif

namespace vorpane {

pelmor::files::RecordingDescription describeRecording(pelmor::files::RecordingSettings settings) {
  settings.writtenBy = "vorpane " VORPANE_VERSION;
  return pelmor::files::describeSettings(settings);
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
