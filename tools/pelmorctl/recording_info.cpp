#include "recording_info.h"

#include "library_info.h"
#include "pelmordrv.h"

namespace pelmorctl {
namespace {

bool infoOf(std::int16_t id, PELMOR_RecordingInfo& info) {
  info = PELMOR_RecordingInfo{};
  info.size = sizeof info;
  return PELMOR_Recording_Info(id, &info) == PELMOR_RESULT_SUCCESS;
}

}  // namespace

std::string libraryEndCause(std::int16_t id) {
  PELMOR_RecordingInfo info;
  return infoOf(id, info) ? pelmor::files::endCauseWords(info) : std::string();
}

void addLibraryTiming(std::int16_t id, pelmor::files::RecordingDescription& description) {
  PELMOR_RecordingInfo info;
  if (infoOf(id, info)) pelmor::files::addTiming(info, description);
}

}  // namespace pelmorctl
