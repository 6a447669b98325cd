#include "sigrok_writer.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "json_fields.h"
#include "sigrok_names.h"
#include "zip_store.h"

namespace pelmor::files {
namespace {

constexpr std::size_t kChunkSamples = 1 << 20;  // 4 MiB of float32 per chunk member

// The rate as libsigrok writes it: whole kHz/MHz where it is one, else whole Hz.
std::string samplerateText(double periodNs) {
  const auto hz = static_cast<unsigned long long>(std::llround(1e9 / periodNs));
  char text[48];
  if (hz != 0 && hz % 1000000 == 0) {
    std::snprintf(text, sizeof text, "%llu MHz", hz / 1000000);
  } else if (hz != 0 && hz % 1000 == 0) {
    std::snprintf(text, sizeof text, "%llu kHz", hz / 1000);
  } else {
    std::snprintf(text, sizeof text, "%llu Hz", hz);
  }
  return text;
}

std::string sessionMetadata(const RecordingDescription& d) {
  std::string text = "[global]\nsigrok version=0.5.2\n\n[device 1]\n";
  if (d.actualPeriodNs > 0) text += "samplerate=" + samplerateText(d.actualPeriodNs) + "\n";
  text += "total probes=0\n";
  text += "total analog=" + std::to_string(d.channelCount()) + "\n";
  int analog = 0;
  if (d.ch1) text += "analog" + std::to_string(++analog) + "=CH1\n";
  if (d.ch2) text += "analog" + std::to_string(++analog) + "=CH2\n";
  text += "unitsize=1\n";
  return text;
}

const std::array<float, 4096>& voltsTable() {
  static const std::array<float, 4096> volts = [] {
    std::array<float, 4096> table{};
    for (std::size_t code = 0; code < table.size(); ++code) {
      table[code] = static_cast<float>(codeToVolts(static_cast<std::uint16_t>(code)));
    }
    return table;
  }();
  return volts;
}

// The session is written straight into its archive: each channel's chunk of volts is a stored
// member, written in one go once it is full; the description, which is complete only at the
// end, and the central directory follow at the end.
class SigrokWriter final : public RecordingWriter {
 public:
  SigrokWriter(std::string path, const RecordingDescription& description)
      : path_(std::move(path)), ch1_(description.ch1), ch2_(description.ch2) {}

  bool open() {
    if (!archive_.open(path_)) return fail(archive_.errorText());
    // A failed session is removed at the end, but never what is no file of its own (a device).
    struct stat status {};
    regularFile_ = ::stat(path_.c_str(), &status) == 0 && S_ISREG(status.st_mode);
    const int channels = (ch1_ ? 1 : 0) + (ch2_ ? 1 : 0);
    // Left uninitialised: every value is written before its chunk is.
    for (int i = 0; i < channels; ++i) pending_.emplace_back(new float[kChunkSamples]);
    return true;
  }

  bool append(const std::int16_t* ch1, const std::int16_t* ch2, std::int64_t count) override {
    if (failed()) return false;
    const float* volts = voltsTable().data();
    while (count > 0) {
      const auto rows = static_cast<std::size_t>(
          std::min<std::int64_t>(count, static_cast<std::int64_t>(kChunkSamples - filled_)));
      std::size_t analog = 0;
      for (const std::int16_t* codes : {ch1_ ? ch1 : nullptr, ch2_ ? ch2 : nullptr}) {
        if (codes == nullptr) continue;
        float* out = pending_[analog++].get() + filled_;
        for (std::size_t i = 0; i < rows; ++i) {
          out[i] = volts[static_cast<std::uint16_t>(codes[i]) & 0x0FFFu];
        }
      }
      if (ch1 != nullptr) ch1 += rows;
      if (ch2 != nullptr) ch2 += rows;
      count -= static_cast<std::int64_t>(rows);
      filled_ += rows;
      samples_ += static_cast<std::int64_t>(rows);
      if (filled_ == kChunkSamples && !writeChunk()) return false;
    }
    return true;
  }

  // The archive is readable once its directory is written at the end; nothing is before.
  bool flush() override { return !failed(); }

  bool finish(const RecordingDescription& final) override {
    if (finished_) return !failed();
    finished_ = true;
    const bool ok = !failed() && (filled_ == 0 || writeChunk()) && addText("version", "2") &&
                    addText("metadata", sessionMetadata(final)) &&
                    addText(kSigrokDescriptionMember, fieldsToJson(describe(final)));
    if (!archive_.close() || !ok) {
      if (!failed()) fail("cannot write the session archive: " + archive_.errorText());
      if (regularFile_) std::remove(path_.c_str());
      return false;
    }
    samplesInFile_ = samples_;
    return true;
  }

 private:
  bool writeChunk() {
    ++chunks_;
    for (std::size_t analog = 0; analog < pending_.size(); ++analog) {
      // float32 little-endian: the machine's own order on every target of this code.
      if (!archive_.add(sigrokChunkName(static_cast<int>(analog) + 1, chunks_),
                        pending_[analog].get(), filled_ * sizeof(float))) {
        return fail(archive_.errorText());
      }
    }
    filled_ = 0;
    return true;
  }

  bool addText(const char* name, const std::string& text) {
    // Listed before the samples, as sigrok's own sessions have them.
    if (!archive_.add(name, text.data(), text.size(), true)) return fail(archive_.errorText());
    return true;
  }

  std::string path_;
  bool ch1_;
  bool ch2_;
  ZipStore archive_;
  std::vector<std::unique_ptr<float[]>> pending_;  // per recorded channel, the chunk being filled
  std::size_t filled_ = 0;                         // its samples so far
  int chunks_ = 0;                                 // chunks in the archive
  bool finished_ = false;
  bool regularFile_ = false;
};

}  // namespace

std::unique_ptr<RecordingWriter> createSigrokWriter(const std::string& path,
                                                    const RecordingDescription& description,
                                                    std::string& error) {
  auto writer = std::make_unique<SigrokWriter>(path, description);
  if (!writer->open()) {
    error = writer->errorText();
    return nullptr;
  }
  return writer;
}

}  // namespace pelmor::files
