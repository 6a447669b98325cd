// Every format keeps every sample and every field of the description, appended drain by drain;
// failures are reported, never silent; an HDF5 file survives a killed writer.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "file_size_limit.h"
#include "group_recording.h"
#include "recording_reader.h"
#include "recording_writer.h"
#include "scratch_dir.h"
#include "text_writers.h"
#include "zip_store.h"

namespace pelmor::files {
namespace {

namespace fs = std::filesystem;

// The simulator's counter pattern: CH1 counts up, CH2 down, both over the 12-bit range.
std::int16_t counterCh1(std::int64_t i) {
  return static_cast<std::int16_t>(i % 4096);
}
std::int16_t counterCh2(std::int64_t i) {
  return static_cast<std::int16_t>(4095 - i % 4096);
}

RecordingDescription fullDescription(bool ch1, bool ch2) {
  RecordingDescription d;
  d.unitId = 3;
  d.unitIdentity = "usb 1-2.4 serial Q8-0042";
  d.ch1 = ch1;
  d.ch2 = ch2;
  d.requestedPeriodNs = 100000;
  d.actualPeriodNs = 99999.5;
  d.triggerType = "rising";
  d.triggerChannel = 2;
  d.triggerLevelCode = 2293;
  d.triggerHysteresisCode = 12;
  d.preTriggerSamples = 500;
  d.triggerSampleIndex = 500;
  d.startMonotonicNs = 123456789012;
  d.startUtc = "2027-01-01T01:02:03.000004Z";
  d.triggerMonotonicNs = 123506789012;
  d.triggerUtc = "2027-01-01T01:02:03.050004Z";
  d.timeErrorBoundNs = 40000;
  d.libraryVersion = "0.1.0";
  d.writtenBy = "pelmorctl 0.1.0";
  return d;
}

// Appends `total` counter samples in drains of uneven sizes, as a recording's ticks give them.
void appendCounter(RecordingWriter& writer, std::int64_t total) {
  std::vector<std::int16_t> ch1;
  std::vector<std::int16_t> ch2;
  std::int64_t done = 0;
  for (std::int64_t drain = 1; done < total; drain = drain * 3 + 1) {
    const std::int64_t count = std::min(drain, total - done);
    ch1.resize(static_cast<std::size_t>(count));
    ch2.resize(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) {
      ch1[static_cast<std::size_t>(i)] = counterCh1(done + i);
      ch2[static_cast<std::size_t>(i)] = counterCh2(done + i);
    }
    ASSERT_TRUE(writer.append(ch1.data(), ch2.data(), count)) << writer.errorText();
    ASSERT_TRUE(writer.flush()) << writer.errorText();
    done += count;
  }
}

void expectCounter(const Recording& recording, std::int64_t total) {
  ASSERT_EQ(recording.samples(), total);
  for (std::int64_t i = 0; i < total; ++i) {
    const auto at = static_cast<std::size_t>(i);
    if (recording.description.ch1) {
      ASSERT_EQ(recording.ch1[at], counterCh1(i)) << "sample " << i;
    }
    if (recording.description.ch2) {
      ASSERT_EQ(recording.ch2[at], counterCh2(i)) << "sample " << i;
    }
  }
}

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::map<std::string, std::string> fieldsOf(const RecordingDescription& d) {
  std::map<std::string, std::string> fields;
  for (const MetadataField& field : describe(d)) fields[field.key] = fieldText(field.value);
  return fields;
}

struct FormatCase {
  RecordingFormat format;
  bool ch1;
  bool ch2;
};

std::string caseName(const ::testing::TestParamInfo<FormatCase>& info) {
  const char* channels = info.param.ch1 && info.param.ch2 ? "Both" : info.param.ch1 ? "Ch1" : "Ch2";
  return std::string(formatName(info.param.format)) + channels;
}

class FormatRoundTrip : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatRoundTrip, KeepsEverySampleAndEveryField) {
  const FormatCase& c = GetParam();
  const pelmor::testing::ScratchDir dir("pelmor-files");
  const std::string path = dir.path("run." + std::string(formatName(c.format))).string();
  const RecordingDescription start = fullDescription(c.ch1, c.ch2);
  std::string error;
  auto writer = createWriter(c.format, path, start, /*sidecar=*/true, error);
  ASSERT_TRUE(writer) << error;
  // More than two HDF5 chunks (262,144 rows of two channels, 524,288 of one), odd drain sizes.
  constexpr std::int64_t kTotal = 600000;
  appendCounter(*writer, kTotal);
  RecordingDescription final = start;
  final.endCause = "stopped by the client";
  final.sampleCount = kTotal;
  ASSERT_TRUE(writer->finish(final)) << writer->errorText();

  const Recording back = readRecording(path, c.format);
  expectCounter(back, kTotal);
  EXPECT_EQ(fieldsOf(back.description), fieldsOf(final));
}

INSTANTIATE_TEST_SUITE_P(EveryFormat, FormatRoundTrip,
                         ::testing::Values(FormatCase{RecordingFormat::Dat, true, true},
                                           FormatCase{RecordingFormat::Dat, false, true},
                                           FormatCase{RecordingFormat::Csv, true, true},
                                           FormatCase{RecordingFormat::Csv, true, false},
                                           FormatCase{RecordingFormat::Hdf5, true, true},
                                           FormatCase{RecordingFormat::Hdf5, false, true},
                                           FormatCase{RecordingFormat::Sigrok, true, true},
                                           FormatCase{RecordingFormat::Sigrok, true, false}),
                         caseName);

TEST(DatFile, StaysTheSampleApplicationsLinesWithTheDescriptionBesideIt) {
  const pelmor::testing::ScratchDir dir("pelmor-files");
  const std::string path = dir.path("run.dat").string();
  std::string error;
  auto writer = createWriter(RecordingFormat::Dat, path, fullDescription(true, false), true, error);
  ASSERT_TRUE(writer) << error;
  const std::int16_t ch1[] = {0, 7, 4095};
  const std::int16_t ch2[] = {0, 0, 0};  // the drain gives 0 for a channel not recorded
  ASSERT_TRUE(writer->append(ch1, ch2, 3));
  ASSERT_TRUE(writer->finish(fullDescription(true, false)));
  EXPECT_EQ(fileText(path), "0,0\n7,0\n4095,0\n");
  EXPECT_TRUE(fs::exists(sidecarPath(path)));
}

TEST(DatFile, WithoutSidecarOrSettingsIsRefusedNotGuessed) {
  const pelmor::testing::ScratchDir dir("pelmor-files");
  const std::string path = dir.path("bare.dat").string();
  std::ofstream(path) << "1,2\n3,4\n";
  EXPECT_THROW(readRecording(path, RecordingFormat::Dat), std::runtime_error);
  RecordingDescription given;
  given.ch1 = true;
  given.ch2 = true;
  given.requestedPeriodNs = 1000000;
  const Recording back = readRecording(path, RecordingFormat::Dat, given);
  EXPECT_EQ(back.ch1, (std::vector<std::int16_t>{1, 3}));
  EXPECT_EQ(back.ch2, (std::vector<std::int16_t>{2, 4}));
}

TEST(CsvFile, OpensWithTheDescriptionAsLeadingCommentsAndTheEndAsTrailingOnes) {
  const pelmor::testing::ScratchDir dir("pelmor-files");
  const std::string path = dir.path("run.csv").string();
  std::string error;
  auto writer = createWriter(RecordingFormat::Csv, path, fullDescription(true, true), false, error);
  ASSERT_TRUE(writer) << error;
  const std::int16_t ch1[] = {2048};
  const std::int16_t ch2[] = {4095};
  ASSERT_TRUE(writer->append(ch1, ch2, 1));
  RecordingDescription final = fullDescription(true, true);
  final.endCause = "ring full";
  ASSERT_TRUE(writer->finish(final));
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines.front(), "# format: pelmor-recording 1");
  EXPECT_EQ(lines.back(), "# end_cause: ring full");
  const auto header = std::find(lines.begin(), lines.end(), "time_s,ch1_V,ch2_V");
  ASSERT_NE(header, lines.end());
  EXPECT_EQ(*(header + 1), "0,0.0000,2.4988");
}

// The time column: exact seconds of the whole ns nearest index * period, as Python's writer
// gives them, for periods whose digits carry in every way (every ns, into whole seconds,
// whole seconds only, seconds of more than eight digits), whose fractions repeat soon or late,
// and periods that are no whole number of ns, below a second and above it. Without a period
// (an external clock's recording, whose period is known only at its end) the column holds the
// sample numbers.
class CsvTimes : public ::testing::TestWithParam<double> {};

std::string expectedSeconds(std::int64_t index, double periodNs) {
  if (periodNs <= 0) return std::to_string(index);
  // A whole period's product exactly, also beyond the 2^53 ns that a double holds exactly.
  const long long ns = periodNs == std::floor(periodNs)
                           ? index * static_cast<long long>(periodNs)
                           : std::llround(static_cast<double>(index) * periodNs);
  if (ns % 1000000000 == 0) return std::to_string(ns / 1000000000);
  char text[40];
  std::snprintf(text, sizeof text, "%lld.%09lld", ns / 1000000000, ns % 1000000000);
  std::string s = text;
  while (s.back() == '0') s.pop_back();
  return s;
}

// Line `index` of a counter recording: the codes for .dat, time and volts for .csv.
std::string expectedCounterLine(RecordingFormat format, std::int64_t index, double periodNs) {
  if (format == RecordingFormat::Dat) {
    return std::to_string(counterCh1(index)) + "," + std::to_string(counterCh2(index));
  }
  char volts[40];
  std::snprintf(volts, sizeof volts, ",%.4f,%.4f",
                codeToVolts(static_cast<std::uint16_t>(counterCh1(index))),
                codeToVolts(static_cast<std::uint16_t>(counterCh2(index))));
  return expectedSeconds(index, periodNs) + volts;
}

TEST_P(CsvTimes, AreExactSecondsAndTheVoltsFourDecimals) {
  const double period = GetParam();
  const pelmor::testing::ScratchDir dir("pelmor-files");
  const std::string path = dir.path("times.csv").string();
  RecordingDescription d = fullDescription(true, true);
  d.actualPeriodNs = period;
  std::string error;
  auto writer = createWriter(RecordingFormat::Csv, path, d, false, error);
  ASSERT_TRUE(writer) << error;
  constexpr std::int64_t kTotal = 30000;
  appendCounter(*writer, kTotal);
  ASSERT_TRUE(writer->finish(d)) << writer->errorText();
  std::ifstream in(path);
  std::string line;
  const std::string header = period > 0 ? "time_s,ch1_V,ch2_V" : "sample,ch1_V,ch2_V";
  while (std::getline(in, line) && line != header) {
  }
  for (std::int64_t i = 0; i < kTotal; ++i) {
    ASSERT_TRUE(std::getline(in, line)) << "line " << i;
    ASSERT_EQ(line, expectedCounterLine(RecordingFormat::Csv, i, period)) << "line " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Periods, CsvTimes,
                         ::testing::Values(0.0, 1.0, 7.0, 50000.0, 100000.0, 1234567.0, 999999999.0,
                                           1e9, 3e9 + 1, 1e13 + 7, 99999.5, 1e6 / 3, 1.5e9 + 0.5));

class FullDisk : public ::testing::TestWithParam<RecordingFormat> {};

TEST_P(FullDisk, IsReportedWithItsReason) {
  std::string error;
  // /dev/full takes the open and refuses every write, as a full disk does; reached through a
  // link of the test's own, so that a writer that removed what it failed to write would
  // remove the link, not the device.
  const pelmor::testing::ScratchDir dir("pelmor-files");
  const std::string full = dir.path("full").string();
  fs::create_symlink("/dev/full", full);
  auto writer = createWriter(GetParam(), full, fullDescription(true, true), false, error);
  if (!writer) {
    EXPECT_FALSE(error.empty());
    return;
  }
  std::vector<std::int16_t> codes(300000, 100);
  bool ok = writer->append(codes.data(), codes.data(), 300000) && writer->flush();
  ok = writer->finish(fullDescription(true, true)) && ok;
  EXPECT_FALSE(ok);
  EXPECT_NE(writer->errorText().find("No space left"), std::string::npos) << writer->errorText();
  EXPECT_EQ(writer->samplesInFile(), 0);
  EXPECT_TRUE(fs::is_symlink(full));  // a failed file is removed, a device never
}

INSTANTIATE_TEST_SUITE_P(TextFormats, FullDisk,
                         ::testing::Values(RecordingFormat::Dat, RecordingFormat::Csv));
// Its chunks reach the archive only when full, or at the end: the failure shows at finish.
INSTANTIATE_TEST_SUITE_P(SigrokSession, FullDisk, ::testing::Values(RecordingFormat::Sigrok));

// A disk that fills at any point of a text file: the file keeps whole lines only, exactly as
// many as the writer says, each the one it should be. The limits fall inside a line, on a
// boundary where a write of a full buffer starts (the write before it ended inside a line)
// and just after one.
struct SizeLimitCase {
  RecordingFormat format;
  rlim_t limit;
};

void PrintTo(const SizeLimitCase& c, std::ostream* out) {
  *out << formatName(c.format) << " file limited to " << c.limit << " bytes";
}

class TextFileSizeLimit : public ::testing::TestWithParam<SizeLimitCase> {};

TEST_P(TextFileSizeLimit, LeavesWholeLinesAndCountsThem) {
  const SizeLimitCase c = GetParam();
  const pelmor::testing::ScratchDir dir("pelmor-files");
  const std::string path = dir.path("limited").string();
  RecordingDescription d = fullDescription(true, true);
  d.actualPeriodNs = 100000;
  std::string error;
  auto writer = createWriter(c.format, path, d, false, error);
  ASSERT_TRUE(writer) << error;
  constexpr std::int64_t kTotal = 400000;  // several full buffers of either format
  std::vector<std::int16_t> ch1(kTotal);
  std::vector<std::int16_t> ch2(kTotal);
  for (std::int64_t i = 0; i < kTotal; ++i) {
    ch1[static_cast<std::size_t>(i)] = counterCh1(i);
    ch2[static_cast<std::size_t>(i)] = counterCh2(i);
  }
  bool ok = false;
  {
    const pelmor::testing::FileSizeLimit full(c.limit);
    ok = writer->append(ch1.data(), ch2.data(), kTotal) && writer->flush();
    ok = writer->finish(d) && ok;
  }
  EXPECT_FALSE(ok);
  EXPECT_NE(writer->errorText().find("too large"), std::string::npos) << writer->errorText();
  const std::string text = fileText(path);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n') << "the file ends in a partial line";
  EXPECT_LE(text.size(), c.limit);
  std::istringstream lines(text);
  std::string line;
  std::int64_t i = 0;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#' || line == "time_s,ch1_V,ch2_V") continue;
    ASSERT_EQ(line, expectedCounterLine(c.format, i, d.actualPeriodNs)) << "line " << i;
    ++i;
  }
  EXPECT_GT(i, 0);
  EXPECT_EQ(i, writer->samplesInFile());
}

std::string sizeLimitName(const ::testing::TestParamInfo<SizeLimitCase>& info) {
  return std::string(formatName(info.param.format)) + "_" + std::to_string(info.param.limit);
}

INSTANTIATE_TEST_SUITE_P(Limits, TextFileSizeLimit,
                         ::testing::Values(SizeLimitCase{RecordingFormat::Dat, 300'001},
                                           SizeLimitCase{RecordingFormat::Dat, 786'432},
                                           SizeLimitCase{RecordingFormat::Dat, 1'048'576},
                                           SizeLimitCase{RecordingFormat::Dat, 1'048'577},
                                           SizeLimitCase{RecordingFormat::Csv, 300'001},
                                           SizeLimitCase{RecordingFormat::Csv, 786'432},
                                           SizeLimitCase{RecordingFormat::Csv, 1'048'576},
                                           SizeLimitCase{RecordingFormat::Csv, 1'048'577}),
                         sizeLimitName);

TEST(Writers, ReportAFolderThatDoesNotExist) {
  for (RecordingFormat format : {RecordingFormat::Dat, RecordingFormat::Csv, RecordingFormat::Hdf5,
                                 RecordingFormat::Sigrok}) {
    std::string error;
    auto writer =
        createWriter(format, "/nonexistent-folder/run.x", fullDescription(true, true), true, error);
    EXPECT_FALSE(writer) << formatName(format);
    EXPECT_FALSE(error.empty()) << formatName(format);
  }
}

// Runs `write` in a child process that then kills itself with SIGKILL, as a writer killed
// between drains; then HDF5's documented recovery step (h5clear -s) on `path`.
void writeThenKill(const std::string& path, const std::function<bool()>& write) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (!write()) ::_exit(3);
    ::kill(::getpid(), SIGKILL);
    ::_exit(4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the writer failed first";
  const std::string clear = "h5clear -s '" + path + "'";
  ASSERT_EQ(std::system(clear.c_str()), 0);
}

// In the formats that write their description again at the end, the end's replaces the start's
// whole: a field the end no longer knows is gone from the file, a changed one holds its new
// value, the rest stay. (A CSV's leading lines are in the file before its first sample; it
// only adds trailing ones.)
TEST(RecordingEnd, DescriptionReplacesTheStartsIncludingFieldsItDropped) {
  const pelmor::testing::ScratchDir dir("pelmor-files");
  for (const RecordingFormat format :
       {RecordingFormat::Hdf5, RecordingFormat::Sigrok, RecordingFormat::Dat}) {
    SCOPED_TRACE(formatName(format));
    const std::string path = dir.path("end." + std::string(formatName(format))).string();
    const RecordingDescription start = fullDescription(true, true);
    std::string error;
    auto writer = createWriter(format, path, start, /*sidecar=*/true, error);
    ASSERT_TRUE(writer) << error;
    appendCounter(*writer, 1000);
    RecordingDescription final = start;
    final.triggerSampleIndex.reset();
    final.triggerMonotonicNs.reset();
    final.triggerUtc.clear();
    final.actualPeriodNs = 100000.25;
    final.endCause = "stopped by the client";
    final.sampleCount = 1000;
    ASSERT_TRUE(writer->finish(final)) << writer->errorText();
    const Recording back = readRecording(path, format);
    EXPECT_EQ(fieldsOf(back.description), fieldsOf(final));
  }
}

// A writer killed between drains: after HDF5's documented recovery step (h5clear -s) the file
// opens and holds every sample of the drains that were flushed.
TEST(Hdf5File, OpensAfterItsWriterWasKilledWithEveryFlushedSample) {
  const pelmor::testing::ScratchDir dir("pelmor-files");
  const std::string path = dir.path("killed.h5").string();
  constexpr std::int64_t kFlushed = 300000;  // past the first HDF5 chunk of 262,144 rows
  ASSERT_NO_FATAL_FAILURE(writeThenKill(path, [&] {
    std::string error;
    auto writer =
        createWriter(RecordingFormat::Hdf5, path, fullDescription(true, true), false, error);
    if (!writer) return false;
    appendCounter(*writer, kFlushed);
    // A further drain, written but not flushed, then the end without any clean-up.
    std::vector<std::int16_t> more(20000, 1);
    writer->append(more.data(), more.data(), 20000);
    return true;
  }));
  const Recording back = readRecording(path, RecordingFormat::Hdf5);
  ASSERT_GE(back.samples(), kFlushed);
  for (std::int64_t i = 0; i < kFlushed; ++i) {
    ASSERT_EQ(back.ch1[static_cast<std::size_t>(i)], counterCh1(i)) << "sample " << i;
    ASSERT_EQ(back.ch2[static_cast<std::size_t>(i)], counterCh2(i)) << "sample " << i;
  }
  EXPECT_TRUE(back.description.endCause.empty());  // the writer never said how it ended
  EXPECT_EQ(back.description.unitId, 3);
}

// The CRC-32 of ZIP, bit by bit as its definition gives it.
std::uint32_t bitwiseCrc(std::uint32_t crc, const unsigned char* data, std::size_t size) {
  crc = ~crc;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

TEST(Crc32, IsZipsForEveryLengthStartAndAlignment) {
  std::vector<unsigned char> bytes((1 << 16) + 64);
  std::uint32_t seed = 12345;
  for (auto& b : bytes) b = static_cast<unsigned char>((seed = seed * 1103515245u + 12345u) >> 24);
  const char* check = "123456789";
  EXPECT_EQ(crc32Of(0, check, 9), 0xCBF43926u);
  for (const std::size_t size :
       {0,   1,   15,  16,  17,  63,  64,  65,  79,  80,   127,  128,    129,
        255, 256, 257, 271, 319, 320, 511, 512, 513, 1000, 4099, 1 << 16}) {
    for (const std::uint32_t start : {0u, 1u, 0xDEADBEEFu}) {
      for (std::size_t shift = 0; shift < 4; ++shift) {
        ASSERT_EQ(crc32Of(start, bytes.data() + shift, size),
                  bitwiseCrc(start, bytes.data() + shift, size))
            << size << " bytes from " << shift << ", start " << start;
      }
    }
  }
}

// Archives as the sigrok writer makes them, with the 32-bit fields and with the ZIP64 records
// (forced here at small offsets and counts, as an archive beyond 4 GiB has them): libzip, which
// sigrok reads sessions with, and Info-ZIP's unzip find every member whole.
class ZipArchive : public ::testing::TestWithParam<std::uint64_t> {};

TEST_P(ZipArchive, OpensInLibzipAndUnzipWithEveryMemberWhole) {
  const pelmor::testing::ScratchDir dir("pelmor-files");
  const std::string path = dir.path("archive.zip").string();
  const std::vector<std::pair<std::string, std::string>> members = {
      {"version", "2"},
      {"analog-1-1-1", std::string(70000, 'a') + "end"},
      {"analog-1-2-1", std::string(5000, '\x7f')},
      {"empty", ""}};
  ZipStore archive(GetParam());
  ASSERT_TRUE(archive.open(path)) << archive.errorText();
  // Listed first in the directory although written last.
  ASSERT_TRUE(archive.add(members[1].first, members[1].second.data(), members[1].second.size()));
  ASSERT_TRUE(archive.add(members[2].first, members[2].second.data(), members[2].second.size()));
  ASSERT_TRUE(archive.add(members[3].first, members[3].second.data(), members[3].second.size()));
  ASSERT_TRUE(
      archive.add(members[0].first, members[0].second.data(), members[0].second.size(), true));
  ASSERT_TRUE(archive.close()) << archive.errorText();

  int error = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  ASSERT_NE(zip, nullptr) << "libzip error " << error;
  ASSERT_EQ(zip_get_num_entries(zip, 0), 4);
  EXPECT_STREQ(zip_get_name(zip, 0, 0), "version");
  for (const auto& [name, contents] : members) {
    zip_file_t* member = zip_fopen(zip, name.c_str(), 0);
    ASSERT_NE(member, nullptr) << name;
    std::string back(contents.size() + 1, '\0');
    const zip_int64_t n = zip_fread(member, back.data(), back.size());
    back.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    EXPECT_EQ(back, contents) << name;
    EXPECT_EQ(zip_fclose(member), 0) << name;  // 0: the CRC matched
  }
  zip_discard(zip);
  const std::string test = "unzip -tqq '" + path + "' >/dev/null 2>&1";
  EXPECT_EQ(std::system(test.c_str()), 0) << "unzip -t found a fault";
}

INSTANTIATE_TEST_SUITE_P(Fields, ZipArchive,
                         ::testing::Values(ZipStore().zip64Above(), std::uint64_t{64},
                                           std::uint64_t{1}),
                         [](const ::testing::TestParamInfo<std::uint64_t>& info) {
                           return info.index == 0   ? std::string("Classic")
                                  : info.index == 1 ? std::string("Zip64Offsets")
                                                    : std::string("Zip64Everything");
                         });

TEST(Description, RefusesFieldsThatDoNotParse) {
  const std::vector<std::map<std::string, std::string>> bad = {
      {{"unit_id", "three"}},
      {{"channels", "CH3"}},
      {{"actual_period_ns", "fast"}},
      {{"requested_period_ns", "100000ns"}},
  };
  for (const auto& fields : bad) {
    EXPECT_THROW(parseDescription(fields), std::invalid_argument) << fields.begin()->first;
  }
}

TEST(Description, CodesAndVoltsConvertBothWaysExactly) {
  for (int code = 0; code <= kMaxCode; ++code) {
    const auto c = static_cast<std::uint16_t>(code);
    ASSERT_EQ(voltsToCode(codeToVolts(c)), c);
    ASSERT_EQ(voltsToCode(static_cast<float>(codeToVolts(c))), c);
  }
  EXPECT_EQ(voltsToCode(-9.0), 0);
  EXPECT_EQ(voltsToCode(9.0), kMaxCode);
}

// Three units on one clock, unit 5 with CH2 alone: five columns.
GroupDescription threeUnits() {
  GroupDescription group;
  for (const auto& [id, ch1, ch2] :
       {std::tuple{0, true, true}, std::tuple{5, false, true}, std::tuple{7, true, true}}) {
    RecordingDescription unit = fullDescription(ch1, ch2);
    unit.unitId = id;
    unit.actualPeriodNs = 100000;
    group.units.push_back(unit);
  }
  return group;
}

// Column c of row r: a counter of its own per column.
std::int16_t groupCode(std::size_t c, std::int64_t r) {
  return static_cast<std::int16_t>((r * (2 * static_cast<std::int64_t>(c) + 1) + 700 * c) % 4096);
}

// Appends `rows` rows from row `from` in drains of `drain`, each flushed.
void appendGroupRows(GroupWriter& writer, std::size_t width, std::int64_t from, std::int64_t rows,
                     std::int64_t drain) {
  std::vector<std::vector<std::int16_t>> data(width);
  for (std::int64_t done = 0; done < rows; done += drain) {
    const std::int64_t count = std::min(drain, rows - done);
    std::vector<const std::int16_t*> columns;
    for (std::size_t c = 0; c < width; ++c) {
      data[c].resize(static_cast<std::size_t>(count));
      for (std::int64_t i = 0; i < count; ++i) {
        data[c][static_cast<std::size_t>(i)] = groupCode(c, from + done + i);
      }
      columns.push_back(data[c].data());
    }
    ASSERT_TRUE(writer.append(columns, count)) << writer.errorText();
    ASSERT_TRUE(writer.flush()) << writer.errorText();
  }
}

class GroupFiles : public ::testing::TestWithParam<RecordingFormat> {};

// Rows across several HDF5 chunks, drains that do not divide them; then every column back, and
// a row of the wrong width refused instead of read past.
TEST_P(GroupFiles, KeepEveryRowOfEveryColumnAndRefuseAWrongWidth) {
  const pelmor::testing::ScratchDir dir("pelmor-files");
  const std::string path = dir.path("group." + std::string(formatName(GetParam()))).string();
  const GroupDescription group = threeUnits();
  const std::size_t width = group.columns().size();
  ASSERT_EQ(width, 5u);
  constexpr std::int64_t kRows = 250000;  // five columns: chunks of 104,857 rows
  std::string error;
  auto writer = createGroupWriter(GetParam(), path, group, error);
  ASSERT_NE(writer, nullptr) << error;
  appendGroupRows(*writer, width, 0, kRows, 7001);
  GroupDescription final = group;
  final.endCause = "stopped";
  ASSERT_TRUE(writer->finish(final)) << writer->errorText();

  const std::optional<GroupFile> back = readGroupRecording(path, GetParam());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->description.endCause, "stopped");
  EXPECT_EQ(back->description.sampleCount, kRows);
  ASSERT_EQ(back->columns.size(), width);
  for (std::size_t c = 0; c < width; ++c) {
    ASSERT_EQ(back->columns[c].size(), static_cast<std::size_t>(kRows)) << "column " << c;
    for (std::int64_t r = 0; r < kRows; ++r) {
      ASSERT_EQ(back->columns[c][static_cast<std::size_t>(r)], groupCode(c, r))
          << "column " << c << " row " << r;
    }
  }

  auto narrow = createGroupWriter(GetParam(), dir.path("narrow").string(), group, error);
  ASSERT_NE(narrow, nullptr) << error;
  std::vector<std::int16_t> codes(10, 1);
  const std::vector<const std::int16_t*> four(4, codes.data());
  EXPECT_FALSE(narrow->append(four, 10));
  EXPECT_EQ(narrow->errorText(), "a row of the wrong width");
}

INSTANTIATE_TEST_SUITE_P(Formats, GroupFiles,
                         ::testing::Values(RecordingFormat::Csv, RecordingFormat::Hdf5,
                                           RecordingFormat::Sigrok),
                         [](const auto& info) { return std::string(formatName(info.param)); });

// A group's HDF5 file is durable at every flush as a single unit's is.
TEST(GroupHdf5File, OpensAfterItsWriterWasKilledWithEveryFlushedRow) {
  const pelmor::testing::ScratchDir dir("pelmor-files");
  const std::string path = dir.path("killed-group.h5").string();
  const GroupDescription group = threeUnits();
  const std::size_t width = group.columns().size();
  constexpr std::int64_t kFlushed = 150000;  // past the first chunk of 104,857 rows
  ASSERT_NO_FATAL_FAILURE(writeThenKill(path, [&] {
    std::string error;
    auto writer = createGroupWriter(RecordingFormat::Hdf5, path, group, error);
    if (!writer) return false;
    appendGroupRows(*writer, width, 0, kFlushed, 1000);
    std::vector<std::int16_t> more(5000, 1);
    writer->append(std::vector<const std::int16_t*>(width, more.data()), 5000);  // not flushed
    return true;
  }));
  const std::optional<GroupFile> back = readGroupRecording(path, RecordingFormat::Hdf5);
  ASSERT_TRUE(back.has_value());
  ASSERT_GE(back->rows(), kFlushed);
  for (std::size_t c = 0; c < width; ++c) {
    for (std::int64_t r = 0; r < kFlushed; ++r) {
      ASSERT_EQ(back->columns[c][static_cast<std::size_t>(r)], groupCode(c, r))
          << "column " << c << " row " << r;
    }
  }
}

}  // namespace
}  // namespace pelmor::files
