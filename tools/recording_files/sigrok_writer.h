// A sigrok session (.sr): a zip archive that sigrok-cli and PulseView open as analog channels
// in volts with their sample rate. Each channel's chunks of volts are stored members written as
// soon as they are full; the texts and the archive's directory follow at the end: a session
// file is whole only once the recording has ended.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "recording_writer.h"
#include "zip_store.h"

namespace pelmor::files {

// The session behind the single unit's and the group's writers: one analog channel per name.
class SigrokSession : public KeptError {
 public:
  SigrokSession(std::string path, std::vector<std::string> channels);
  SigrokSession(const SigrokSession&) = delete;
  SigrokSession& operator=(const SigrokSession&) = delete;

  bool open();
  // Appends `count` samples of every channel; `channels` holds one array of codes per channel.
  bool append(const std::int16_t* const* channels, std::int64_t count);
  // Writes the last chunks, the session's texts (the rate from `periodNs`, none when it is not
  // above 0; `fields` as its JSON description) and the directory. A failed session is removed
  // when it is a file of its own.
  bool finish(double periodNs, const std::vector<MetadataField>& fields);

  std::int64_t samples() const { return samples_; }

 private:
  bool writeChunk();
  bool addText(const char* name, const std::string& text);

  std::string path_;
  std::vector<std::string> channels_;
  ZipStore archive_;
  struct Release {
    void operator()(float* chunk) const;
  };
  std::vector<std::unique_ptr<float[], Release>> pending_;  // per channel, the chunk being filled
  std::size_t filled_ = 0;                                  // its samples so far
  std::int64_t samples_ = 0;
  int chunks_ = 0;  // chunks in the archive
  bool finished_ = false;
  bool regularFile_ = false;
};

std::unique_ptr<RecordingWriter> createSigrokWriter(const std::string& path,
                                                    const RecordingDescription& description,
                                                    std::string& error);

}  // namespace pelmor::files
