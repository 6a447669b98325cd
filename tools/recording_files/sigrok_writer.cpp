#include "sigrok_writer.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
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

std::string sessionMetadata(double periodNs, const std::vector<std::string>& channels) {
  std::string text = "[global]\nsigrok version=0.5.2\n\n[device 1]\n";
  if (periodNs > 0) text += "samplerate=" + samplerateText(periodNs) + "\n";
  text += "total probes=0\n";
  text += "total analog=" + std::to_string(channels.size()) + "\n";
  for (std::size_t c = 0; c < channels.size(); ++c) {
    text += "analog" + std::to_string(c + 1) + "=" + channels[c] + "\n";
  }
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

std::vector<std::string> channelNames(const RecordingDescription& description) {
  std::vector<std::string> names;
  if (description.ch1) names.emplace_back("CH1");
  if (description.ch2) names.emplace_back("CH2");
  return names;
}

class SigrokWriter final : public RecordingWriter {
 public:
  SigrokWriter(std::string path, const RecordingDescription& description)
      : session_(std::move(path), channelNames(description)),
        ch1_(description.ch1),
        ch2_(description.ch2) {}

  bool open() { return session_.open() || fail(session_.errorText()); }

  bool append(const std::int16_t* ch1, const std::int16_t* ch2, std::int64_t count) override {
    if (failed()) return false;
    const std::int16_t* channels[2] = {ch1_ ? ch1 : ch2, ch2};
    if (!session_.append(channels, count)) return fail(session_.errorText());
    samples_ = session_.samples();
    return true;
  }

  // The archive is readable once its directory is written at the end; nothing is before.
  bool flush() override { return !failed(); }

  bool finish(const RecordingDescription& final) override {
    if (!session_.finish(final.actualPeriodNs, describe(final))) return fail(session_.errorText());
    samplesInFile_ = samples_;
    return true;
  }

 private:
  SigrokSession session_;
  bool ch1_;
  bool ch2_;
};

}  // namespace

SigrokSession::SigrokSession(std::string path, std::vector<std::string> channels)
    : path_(std::move(path)), channels_(std::move(channels)) {}

bool SigrokSession::open() {
  if (!archive_.open(path_)) return fail(archive_.errorText());
  // A failed session is removed at the end, but never what is no file of its own (a device).
  struct stat status {};
  regularFile_ = ::stat(path_.c_str(), &status) == 0 && S_ISREG(status.st_mode);
  // Left uninitialised: every value is written before its chunk is. In huge pages where the
  // system gives them: two faults for a chunk of 4 MiB instead of a thousand.
  constexpr std::size_t kHugePage = 2 << 20;
  static_assert(kChunkSamples * sizeof(float) % kHugePage == 0);
  for (std::size_t i = 0; i < channels_.size(); ++i) {
    void* chunk = std::aligned_alloc(kHugePage, kChunkSamples * sizeof(float));
    if (chunk == nullptr) return fail("no memory for the session's chunks");
    (void)::madvise(chunk, kChunkSamples * sizeof(float), MADV_HUGEPAGE);
    pending_.emplace_back(static_cast<float*>(chunk));
  }
  return true;
}

void SigrokSession::Release::operator()(float* chunk) const {
  std::free(chunk);
}

bool SigrokSession::append(const std::int16_t* const* channels, std::int64_t count) {
  if (failed() || finished_) return false;
  const float* volts = voltsTable().data();
  std::int64_t done = 0;
  while (done < count) {
    const auto rows = static_cast<std::size_t>(
        std::min<std::int64_t>(count - done, static_cast<std::int64_t>(kChunkSamples - filled_)));
    for (std::size_t c = 0; c < pending_.size(); ++c) {
      const std::int16_t* codes = channels[c] + done;
      float* out = pending_[c].get() + filled_;
      for (std::size_t i = 0; i < rows; ++i) {
        out[i] = volts[static_cast<std::uint16_t>(codes[i]) & 0x0FFFu];
      }
    }
    done += static_cast<std::int64_t>(rows);
    filled_ += rows;
    samples_ += static_cast<std::int64_t>(rows);
    if (filled_ == kChunkSamples && !writeChunk()) return false;
  }
  return true;
}

bool SigrokSession::finish(double periodNs, const std::vector<MetadataField>& fields) {
  if (finished_) return !failed();
  finished_ = true;
  const bool ok = !failed() && (filled_ == 0 || writeChunk()) && addText("version", "2") &&
                  addText("metadata", sessionMetadata(periodNs, channels_)) &&
                  addText(kSigrokDescriptionMember, fieldsToJson(fields));
  if (!archive_.close() || !ok) {
    if (!failed()) fail("cannot write the session archive: " + archive_.errorText());
    if (regularFile_) std::remove(path_.c_str());
    return false;
  }
  return true;
}

bool SigrokSession::writeChunk() {
  ++chunks_;
  for (std::size_t c = 0; c < pending_.size(); ++c) {
    // float32 little-endian: the machine's own order on every target of this code.
    if (!archive_.add(sigrokChunkName(static_cast<int>(c) + 1, chunks_), pending_[c].get(),
                      filled_ * sizeof(float))) {
      return fail(archive_.errorText());
    }
  }
  filled_ = 0;
  return true;
}

bool SigrokSession::addText(const char* name, const std::string& text) {
  // Listed before the samples, as sigrok's own sessions have them.
  if (!archive_.add(name, text.data(), text.size(), true)) return fail(archive_.errorText());
  return true;
}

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
