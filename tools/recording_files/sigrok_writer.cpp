#include "sigrok_writer.h"

#include <unistd.h>
#include <zip.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <list>
#include <vector>

#include "json_fields.h"
#include "sigrok_names.h"

namespace pelmor::files {
namespace {

constexpr std::size_t kChunkSamples = 1 << 20;  // 4 MiB of float32 per chunk file

std::string errnoText() {
  return std::strerror(errno != 0 ? errno : EIO);
}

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

class SigrokWriter final : public RecordingWriter {
 public:
  SigrokWriter(std::string path, const RecordingDescription& description)
      : path_(std::move(path)), ch1_(description.ch1), ch2_(description.ch2) {}
  ~SigrokWriter() override { removeParts(); }

  bool open() {
    std::string folder = path_ + ".parts-XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr)
      return fail("cannot make " + folder + ": " + errnoText());
    parts_ = folder;
    // The target is replaced only at the end; make sure now that it can be written at all.
    std::FILE* probe = std::fopen(path_.c_str(), "w");
    if (probe == nullptr) return fail(errnoText());
    std::fclose(probe);
    const int channels = (ch1_ ? 1 : 0) + (ch2_ ? 1 : 0);
    pending_.assign(static_cast<std::size_t>(channels), {});
    for (auto& channel : pending_) channel.reserve(kChunkSamples);
    return true;
  }

  bool append(const std::int16_t* ch1, const std::int16_t* ch2, std::int64_t count) override {
    if (failed()) return false;
    static const std::array<float, 4096> volts = [] {
      std::array<float, 4096> table{};
      for (std::size_t code = 0; code < table.size(); ++code) {
        table[code] = static_cast<float>(codeToVolts(static_cast<std::uint16_t>(code)));
      }
      return table;
    }();
    for (std::int64_t i = 0; i < count; ++i) {
      std::size_t analog = 0;
      if (ch1_) pending_[analog++].push_back(volts[static_cast<std::uint16_t>(ch1[i]) & 0x0FFFu]);
      if (ch2_) pending_[analog].push_back(volts[static_cast<std::uint16_t>(ch2[i]) & 0x0FFFu]);
      ++samples_;
      if (pending_[0].size() == kChunkSamples && !writeChunk()) return false;
    }
    return true;
  }

  // The session is packed at the end; nothing in it is durable before.
  bool flush() override { return !failed(); }

  bool finish(const RecordingDescription& final) override {
    if (finished_) return !failed();
    finished_ = true;
    if (failed() || (!pending_[0].empty() && !writeChunk())) {
      std::remove(path_.c_str());
      return false;
    }
    if (!pack(final)) {
      std::remove(path_.c_str());
      return false;
    }
    samplesInFile_ = samples_;
    return true;
  }

 private:
  std::string chunkFile(int analog, int chunk) const {
    return parts_ + "/" + sigrokChunkName(analog, chunk);
  }

  bool writeChunk() {
    ++chunks_;
    for (std::size_t analog = 0; analog < pending_.size(); ++analog) {
      const std::string name = chunkFile(static_cast<int>(analog) + 1, chunks_);
      std::FILE* file = std::fopen(name.c_str(), "wb");
      if (file == nullptr) return fail(errnoText());
      std::vector<float>& values = pending_[analog];
      // float32 little-endian: the machine's own order on every target of this code.
      const bool written =
          std::fwrite(values.data(), sizeof(float), values.size(), file) == values.size();
      if (std::fclose(file) != 0 || !written) return fail(errnoText());
      values.clear();
    }
    return true;
  }

  bool addText(zip_t* archive, const char* name, const std::string& text) {
    keep_.push_back(text);
    const std::string& data = keep_.back();
    zip_source_t* source = zip_source_buffer(archive, data.data(), data.size(), 0);
    if (source == nullptr) return false;
    if (zip_file_add(archive, name, source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) < 0) {
      zip_source_free(source);
      return false;
    }
    return true;
  }

  bool pack(const RecordingDescription& final) {
    int error = 0;
    zip_t* archive = zip_open(path_.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive == nullptr) return fail("cannot create the session archive");
    bool ok = addText(archive, "version", "2") &&
              addText(archive, "metadata", sessionMetadata(final)) &&
              addText(archive, kSigrokDescriptionMember, fieldsToJson(describe(final)));
    for (int chunk = 1; ok && chunk <= chunks_; ++chunk) {
      for (std::size_t analog = 0; ok && analog < pending_.size(); ++analog) {
        const int channel = static_cast<int>(analog) + 1;
        zip_source_t* source = zip_source_file(archive, chunkFile(channel, chunk).c_str(), 0, -1);
        const zip_int64_t index =
            source == nullptr ? -1
                              : zip_file_add(archive, sigrokChunkName(channel, chunk).c_str(),
                                             source, ZIP_FL_OVERWRITE);
        if (index < 0) {
          if (source != nullptr) zip_source_free(source);
          ok = false;
        } else {
          // Stored, not deflated: the samples pass through at the cost of a copy.
          zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
        }
      }
    }
    if (!ok) {
      zip_discard(archive);
      return fail("cannot add to the session archive");
    }
    if (zip_close(archive) != 0) {
      const std::string why = zip_strerror(archive);
      zip_discard(archive);
      return fail("cannot write the session archive: " + why);
    }
    keep_.clear();
    removeParts();
    return true;
  }

  void removeParts() {
    if (parts_.empty()) return;
    for (int chunk = 1; chunk <= chunks_; ++chunk) {
      for (std::size_t analog = 0; analog < pending_.size(); ++analog) {
        std::remove(chunkFile(static_cast<int>(analog) + 1, chunk).c_str());
      }
    }
    ::rmdir(parts_.c_str());
    parts_.clear();
  }

  std::string path_;
  bool ch1_;
  bool ch2_;
  std::string parts_;                        // the folder of chunk files; empty once removed
  std::vector<std::vector<float>> pending_;  // per recorded channel, the chunk being filled
  int chunks_ = 0;                           // chunk files written
  std::list<std::string> keep_;  // texts the archive reads at zip_close (stable addresses)
  bool finished_ = false;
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
