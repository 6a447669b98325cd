// Writing recorded samples: the two formats, and a write that fails.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "pelmordrv.h"
#include "sample_file.h"
#include "scratch_dir.h"

namespace pelmorctl {
namespace {

// Returns an empty string when the file cannot be opened, which then fails the comparison with the
// expected text.
std::string contents(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The sample lines of a file: a CSV's "# key: value" description lines left out.
std::string samplesOnly(const std::string& text) {
  std::istringstream lines(text);
  std::string kept;
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("# ")) kept += line + "\n";
  }
  return kept;
}

class SampleFileTest : public ::testing::Test {
 protected:
  pelmor::testing::ScratchDir scratch{"pelmorctl-sample-file"};
  std::string path = scratch.path("samples").string();

  // Writes the same three samples in the given format and returns the resulting text. The file is
  // closed before it is read back, so lines still held in a buffer are included.
  std::string write(RecordOptions options, double periodNs) {
    options.outputPath = path;
    std::string error;
    auto file = SampleFile::create(options, periodNs, error);
    EXPECT_NE(file, nullptr) << error;
    // ASSERT macros cannot be used in a function that returns a value, so the null case leaves by
    // hand.
    if (!file) return {};
    // Lowest, middle and highest code, which stand for -2.5 V, 0 V and one code short of 2.5 V.
    const std::int16_t ch1[] = {0, 2048, 4095};
    const std::int16_t ch2[] = {2048, 0, 1};
    EXPECT_TRUE(file->append(ch1, ch2, 3));
    EXPECT_TRUE(file->close());
    EXPECT_EQ(file->lines(), 3);
    return contents(path);
  }
};

TEST_F(SampleFileTest, Formats) {
  struct Case {
    FileFormat format;
    std::uint8_t mode;
    double periodNs;
    std::string text;
  };
  const Case cases[] = {
      {FileFormat::Dat, PELMOR_CH1_CH2, 1e6, "0,2048\n2048,0\n4095,1\n"},
      {FileFormat::Csv, PELMOR_CH1_CH2, 1e6,
       "time_s,ch1_V,ch2_V\n0,-2.5000,0.0000\n0.001,0.0000,-2.5000\n0.002,2.4988,-2.4988\n"},
      {FileFormat::Csv, PELMOR_CH2, 50000,
       "time_s,ch2_V\n0,0.0000\n0.00005,-2.5000\n0.0001,-2.4988\n"},
      // The external clock has no known period: the first column counts samples.
      {FileFormat::Csv, PELMOR_CH1, 0, "sample,ch1_V\n0,-2.5000\n1,0.0000\n2,2.4988\n"},
  };
  for (const Case& c : cases) {
    RecordOptions options;
    options.format = c.format;
    options.channelMode = c.mode;
    EXPECT_EQ(samplesOnly(write(options, c.periodNs)), c.text);
  }
}

TEST_F(SampleFileTest, CsvCarriesTheRecordingsDescriptionAndHowItEnded) {
  RecordOptions options;
  options.outputPath = path;
  options.format = FileFormat::Csv;
  options.deviceId = 5;
  options.channelMode = PELMOR_CH1;
  options.periodNs = 100000;
  options.triggerType = PELMOR_TRIGGER_SIGNAL_UP;
  options.levelCode = 2293;
  options.preTrigger = 10;
  std::string error;
  auto file = SampleFile::create(options, 100000.0, error);
  ASSERT_NE(file, nullptr) << error;
  const std::int16_t codes[] = {1, 2};
  ASSERT_TRUE(file->append(codes, codes, 2));
  ASSERT_TRUE(file->close("stopped by a signal to pelmorctl"));
  const std::string text = contents(path);
  for (const char* line :
       {"# unit_id: 5\n", "# channels: CH1\n", "# requested_period_ns: 100000\n",
        "# trigger_type: rising\n", "# trigger_level_code: 2293\n", "# pre_trigger_samples: 10\n",
        "# sample_count: 2\n", "# end_cause: stopped by a signal to pelmorctl\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
  }
}

TEST(SampleFileFailure, AFullDiskIsReportedNotIgnored) {
  RecordOptions options;
  options.outputPath = "/dev/full";
  std::string error;
  auto file = SampleFile::create(options, 1e6, error);
  ASSERT_NE(file, nullptr) << error;
  const std::int16_t ch[] = {1, 2};
  file->append(ch, ch, 2);
  EXPECT_FALSE(file->flush());
  EXPECT_FALSE(file->append(ch, ch, 2)) << "nothing more is written after a failure";
  EXPECT_FALSE(file->close());
  EXPECT_EQ(file->errorText(), "No space left on device");
  EXPECT_EQ(file->linesWritten(), 0);
}

}  // namespace
}  // namespace pelmorctl
