// `pelmorctl record ID,ID,... --shared-clock ID` against pelmor-sim units wired to one clock
// output and fed one time-based signal: aligned samples hold equal codes on every unit, so a
// misaligned, lost or repeated sample shows at its exact row.
#include <gtest/gtest.h>
#include <hdf5.h>
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ctl_child.h"
#include "json_fields.h"
#include "recording_description.h"
#include "sim_process.h"

namespace pelmor::testing {
namespace {

using Args = std::vector<std::string>;
using Rows = std::vector<std::vector<std::uint16_t>>;

// Four units, IDs 0 ... 3, both channels on a code that counts the 100 us ticks of time.
// With `trigger`, the D0 of its first unit also feeds the external trigger inputs it names.
Args groupSimulator(const std::string& wiring, const std::string& trigger = {}) {
  const std::string signal = ":clock,tick-ns=100000:clock,tick-ns=100000";
  Args args{"--unit",     "0" + signal, "--unit",     "1" + signal,   "--unit",
            "2" + signal, "--unit",     "3" + signal, "--wire-clock", wiring};
  if (!trigger.empty()) args.insert(args.end(), {"--wire-trigger", trigger});
  return args;
}

struct CsvFile {
  std::vector<std::string> columns;
  Rows rows;
  std::vector<std::string> comments;
};

CsvFile readCsv(const std::filesystem::path& path) {
  CsvFile file;
  std::ifstream in(path);
  std::string line;
  bool header = false;
  while (std::getline(in, line)) {
    if (line.starts_with("#")) {
      file.comments.push_back(line);
      continue;
    }
    std::stringstream fields(line);
    std::string field;
    std::getline(fields, field, ',');  // the time
    if (!header) {
      while (std::getline(fields, field, ',')) file.columns.push_back(field);
      header = true;
      continue;
    }
    std::vector<std::uint16_t> row;
    while (std::getline(fields, field, ',')) row.push_back(files::voltsToCode(std::stod(field)));
    file.rows.push_back(std::move(row));
  }
  return file;
}

Rows readHdf5(const std::filesystem::path& path, std::string& columns) {
  Rows rows;
  const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  if (file < 0) return rows;
  const hid_t data = H5Dopen2(file, "codes", H5P_DEFAULT);
  const hid_t space = H5Dget_space(data);
  hsize_t dims[2] = {0, 0};
  H5Sget_simple_extent_dims(space, dims, nullptr);
  std::vector<std::uint16_t> codes(dims[0] * dims[1]);
  if (!codes.empty()) {
    H5Dread(data, H5T_NATIVE_UINT16, H5S_ALL, H5S_ALL, H5P_DEFAULT, codes.data());
  }
  for (hsize_t r = 0; r < dims[0]; ++r) {
    rows.emplace_back(codes.begin() + static_cast<std::ptrdiff_t>(r * dims[1]),
                      codes.begin() + static_cast<std::ptrdiff_t>((r + 1) * dims[1]));
  }
  const hid_t attribute = H5Aopen(data, "columns", H5P_DEFAULT);
  const hid_t type = H5Aget_type(attribute);
  char* text = nullptr;
  if (H5Aread(attribute, type, &text) >= 0 && text != nullptr) {
    columns = text;
    H5free_memory(text);
  }
  H5Tclose(type);
  H5Aclose(attribute);
  H5Sclose(space);
  H5Dclose(data);
  H5Fclose(file);
  return rows;
}

// What a program prints on its standard output; empty when it could not be run.
std::string outputOf(const std::string& command) {
  std::string text;
  if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
    char chunk[4096];
    while (const std::size_t got = std::fread(chunk, 1, sizeof chunk, pipe))
      text.append(chunk, got);
    ::pclose(pipe);
  }
  return text;
}

bool haveSigrokCli() {
  return std::system("command -v sigrok-cli >/dev/null 2>&1") == 0;
}

// The session as Debian's sigrok-cli reads it: what --show says, and each analog channel's
// volts at full precision (its csv output, one channel at a time) back as codes, one row per
// sample.
Rows readSigrok(const std::filesystem::path& path, const std::string& columns, std::string& show) {
  show = outputOf("sigrok-cli -i '" + path.string() + "' --show 2>&1");
  Rows rows;
  std::stringstream names(columns);
  std::string name;
  for (std::size_t c = 0; std::getline(names, name, ','); ++c) {
    std::stringstream lines(
        outputOf("sigrok-cli -i '" + path.string() + "' -C " + name + " -O csv 2>/dev/null"));
    std::size_t r = 0;
    for (std::string line; std::getline(lines, line);) {
      if (line.empty() || line[0] == ';' || std::isalpha(static_cast<unsigned char>(line[0]))) {
        continue;
      }
      if (rows.size() <= r) rows.emplace_back(c, 0);
      rows[r].resize(c + 1);
      rows[r++][c] = files::voltsToCode(std::stod(line.substr(line.rfind(',') + 1)));
    }
  }
  return rows;
}

// One .dat per unit, "CH1,CH2" lines of codes: side by side as the group's rows. `sidecars`
// gets each unit's NAME.uID.dat.json.
Rows readDatGroup(const std::filesystem::path& stem, int units,
                  std::vector<std::map<std::string, std::string>>& sidecars) {
  Rows rows;
  for (int u = 0; u < units; ++u) {
    const std::string name = stem.string() + ".u" + std::to_string(u) + ".dat";
    std::ifstream in(name);
    std::size_t r = 0;
    for (std::string line; std::getline(in, line); ++r) {
      const std::size_t comma = line.find(',');
      if (rows.size() <= r) rows.emplace_back();
      rows[r].push_back(static_cast<std::uint16_t>(std::stoi(line.substr(0, comma))));
      rows[r].push_back(static_cast<std::uint16_t>(std::stoi(line.substr(comma + 1))));
    }
    std::ifstream json(name + ".json");
    std::stringstream text;
    text << json.rdbuf();
    sidecars.push_back(text.str().empty() ? std::map<std::string, std::string>{}
                                          : files::jsonToFields(text.str()));
  }
  return rows;
}

// Empty when every row holds one code in every column and each row's code follows the one
// before by one tick: no sample misaligned, lost or repeated. Else the first fault found.
std::string alignmentFault(const Rows& rows) {
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (std::size_t c = 1; c < rows[r].size(); ++c) {
      if (rows[r][c] != rows[r][0]) {
        return "row " + std::to_string(r) + ": column " + std::to_string(c) + " holds " +
               std::to_string(rows[r][c]) + ", column 0 " + std::to_string(rows[r][0]);
      }
    }
    if (r > 0 && rows[r][0] != ((rows[r - 1][0] + 1) & 0x0FFF)) {
      return "row " + std::to_string(r) + " does not follow the row before";
    }
  }
  return {};
}

const std::string kColumns = "u0_ch1,u0_ch2,u1_ch1,u1_ch2,u2_ch1,u2_ch2,u3_ch1,u3_ch2";

class PelmorctlGroup : public ::testing::TestWithParam<std::string> {
 protected:
  ScratchDir scratch;
};

TEST_P(PelmorctlGroup, WiredUnitsGiveTheSameCodeAtEverySampleIndex) {
  SimProcess sim(groupSimulator("0:0,1,2,3"));
  ASSERT_TRUE(sim.ready());
  const auto file = scratch.path("group." + GetParam());
  if (GetParam() == "sr" && !haveSigrokCli()) GTEST_SKIP() << "no sigrok-cli";
  const ChildOutcome outcome =
      runCtl(sim.busName(), {"record", "0,1,2,3", "--shared-clock", "0", "--period", "100us", "-o",
                             file.string(), "--samples", "3000"});
  ASSERT_EQ(outcome.exitStatus, 0) << outcome.err;
  EXPECT_NE(outcome.err.find("3000 samples of 4 units written"), std::string::npos) << outcome.err;
  Rows rows;
  if (GetParam() == "sr") {
    std::string show;
    rows = readSigrok(file, kColumns, show);
    EXPECT_NE(show.find("Samplerate: 10000"), std::string::npos) << show;
    EXPECT_NE(show.find("Channels: 8"), std::string::npos) << show;
    EXPECT_NE(show.find("- u3_ch2: analog"), std::string::npos) << show;
    EXPECT_NE(show.find("Analog sample count: 3000"), std::string::npos) << show;
  } else if (GetParam() == "dat") {
    EXPECT_FALSE(std::filesystem::exists(file)) << "a group's .dat is one file per unit";
    EXPECT_NE(outcome.err.find("group.u0.dat ... " + scratch.path("group.u3.dat").string()),
              std::string::npos)
        << outcome.err;
    std::vector<std::map<std::string, std::string>> sidecars;
    rows = readDatGroup(scratch.path("group"), 4, sidecars);
    for (int u = 0; u < 4; ++u) {
      EXPECT_EQ(sidecars[u]["unit_id"], std::to_string(u));
      EXPECT_EQ(sidecars[u]["sample_count"], "3000");
      EXPECT_EQ(sidecars[u]["sample_rate_hz"], "10000");
      EXPECT_EQ(sidecars[u]["end_cause"], "stopped");
    }
  } else if (GetParam() == "csv") {
    const CsvFile csv = readCsv(file);
    std::string header;
    for (const std::string& column : csv.columns) header += (header.empty() ? "" : ",") + column;
    EXPECT_EQ(header, "u0_ch1_V,u0_ch2_V,u1_ch1_V,u1_ch2_V,u2_ch1_V,u2_ch2_V,u3_ch1_V,u3_ch2_V");
    EXPECT_NE(std::find(csv.comments.begin(), csv.comments.end(), "# group_clock_from: 0"),
              csv.comments.end());
    EXPECT_NE(std::find(csv.comments.begin(), csv.comments.end(), "# u3.unit_id: 3"),
              csv.comments.end());
    EXPECT_NE(std::find(csv.comments.begin(), csv.comments.end(), "# sample_count: 3000"),
              csv.comments.end());
    rows = csv.rows;
  } else {
    std::string columns;
    rows = readHdf5(file, columns);
    EXPECT_EQ(columns, kColumns);
  }
  ASSERT_EQ(rows.size(), 3000u);
  ASSERT_EQ(rows.front().size(), 8u);
  EXPECT_EQ(alignmentFault(rows), "");
}

INSTANTIATE_TEST_SUITE_P(Formats, PelmorctlGroup, ::testing::Values("csv", "h5", "sr", "dat"));

// Every format's rows and the group's description, through the test's own reader of it (.sr
// through sigrok-cli).
struct GroupRead {
  Rows rows;
  std::string columns;
};

class PelmorctlGroupConvert : public ::testing::TestWithParam<std::string> {
 protected:
  ScratchDir scratch;
};

// A group's file converted to each format and, where the format holds a group in one file,
// back to .h5: every row and the group's description are kept.
TEST_P(PelmorctlGroupConvert, KeepsEveryRowAndTheGroup) {
  const std::string target = GetParam();
  if (target == "sr" && !haveSigrokCli()) GTEST_SKIP() << "no sigrok-cli";
  SimProcess sim(groupSimulator("0:0,1,2,3"));
  ASSERT_TRUE(sim.ready());
  const auto recorded = scratch.path("run.h5");
  const ChildOutcome record =
      runCtl(sim.busName(), {"record", "0,1,2,3", "--shared-clock", "0", "--period", "100us", "-o",
                             recorded.string(), "--samples", "2500"});
  ASSERT_EQ(record.exitStatus, 0) << record.err;
  std::string columns;
  const Rows original = readHdf5(recorded, columns);
  ASSERT_EQ(original.size(), 2500u);

  const auto converted = scratch.path("converted." + target);
  const ChildOutcome convert =
      runCtl(std::nullopt, {"convert", recorded.string(), "-o", converted.string()});
  ASSERT_EQ(convert.exitStatus, 0) << convert.err;
  if (target == "dat") {
    // One unit's file each: the group's rows side by side again, each unit described.
    std::vector<std::map<std::string, std::string>> sidecars;
    EXPECT_EQ(readDatGroup(scratch.path("converted"), 4, sidecars), original);
    EXPECT_EQ(sidecars[2]["unit_id"], "2");
    EXPECT_EQ(sidecars[2]["sample_count"], "2500");
    EXPECT_EQ(sidecars[2]["clock_source"], "external");
    EXPECT_NE(convert.err.find("converted.u0.dat ... "), std::string::npos) << convert.err;
    return;
  }
  if (target == "sr") {
    std::string show;
    EXPECT_EQ(readSigrok(converted, kColumns, show), original);
  } else if (target == "csv") {
    const CsvFile csv = readCsv(converted);
    EXPECT_EQ(csv.rows, original);
    EXPECT_NE(std::find(csv.comments.begin(), csv.comments.end(), "# u3.unit_id: 3"),
              csv.comments.end());
  }
  const auto back = scratch.path("back.h5");
  const ChildOutcome again =
      runCtl(std::nullopt, {"convert", converted.string(), "-o", back.string()});
  ASSERT_EQ(again.exitStatus, 0) << again.err;
  std::string backColumns;
  EXPECT_EQ(readHdf5(back, backColumns), original);
  EXPECT_EQ(backColumns, kColumns);
  // The group's description came along: read it as h5dump, a reader no one here wrote, does.
  const std::string attributes = outputOf("h5dump -A '" + back.string() + "' 2>&1");
  for (const char* name : {"\"group_clock_from\"", "\"u3.unit_id\"", "\"u1.clock_source\"",
                           "\"end_cause\"", "\"sample_count\""}) {
    EXPECT_NE(attributes.find(std::string("ATTRIBUTE ") + name), std::string::npos) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, PelmorctlGroupConvert,
                         ::testing::Values("csv", "h5", "sr", "dat"));

struct TriggerCase {
  const char* what;
  std::string triggerWiring;  // --wire-trigger of the simulator
  std::string trigger;        // --trigger
  int exitStatus;
  std::string message;  // in standard error
};

class PelmorctlGroupTrigger : public ::testing::TestWithParam<TriggerCase> {};

// Unit 0's D0 drives every unit's external trigger input: each fires on the sample its input
// marks, the same one on every unit, with the same history before it.
TEST_P(PelmorctlGroupTrigger, FiresEveryUnitOnOneSampleWithItsHistory) {
  const TriggerCase& c = GetParam();
  ScratchDir scratch;
  SimProcess sim(groupSimulator("0:0,1,2,3", c.triggerWiring));
  ASSERT_TRUE(sim.ready());
  const auto file = scratch.path("triggered.csv");
  const ChildOutcome outcome =
      runCtl(sim.busName(), {"record", "0,1,2,3", "--shared-clock", "0", "--period", "100us", "-o",
                             file.string(), "--samples", "3000", "--trigger", c.trigger,
                             "--pre-trigger", "500", "--trigger-from", "0"});
  EXPECT_EQ(outcome.exitStatus, c.exitStatus) << outcome.err;
  EXPECT_NE(outcome.err.find(c.message), std::string::npos) << outcome.err;
  const CsvFile csv = readCsv(file);
  EXPECT_EQ(alignmentFault(csv.rows), "");
  const auto has = [&](const std::string& line) {
    return std::find(csv.comments.begin(), csv.comments.end(), line) != csv.comments.end();
  };
  if (c.exitStatus != 0) {
    // A unit that never fired gave nothing that lines up with the others' rows.
    EXPECT_TRUE(csv.rows.empty()) << csv.rows.size() << " rows";
    return;
  }
  EXPECT_EQ(csv.rows.size(), 3000u);
  const std::string type = c.trigger == "external" ? "ext-rising" : c.trigger;
  for (const std::string unit : {"u0", "u3"}) {
    EXPECT_TRUE(has("# " + unit + ".trigger_type: " + type)) << unit;
    EXPECT_TRUE(has("# " + unit + ".pre_trigger_samples: 500")) << unit;
    EXPECT_TRUE(has("# " + unit + ".trigger_sample_index: 500")) << unit;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Wiring, PelmorctlGroupTrigger,
    ::testing::Values(TriggerCase{"RisingEdgeOnEveryUnit", "0:0,1,2,3", "external", 0,
                                  "3000 samples of 4 units written"},
                      TriggerCase{"FallingEdgeOnEveryUnit", "0:0,1,2,3", "ext-falling", 0,
                                  "3000 samples of 4 units written"},
                      TriggerCase{
                          "AUnitOffTheTriggerLine", "0:0,1,3", "external", 1,
                          "pelmorctl: unit 2 saw no trigger edge where the others did: is every "
                          "unit's external trigger input wired to D0 of unit 0?"}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(PelmorctlGroupFaults, AUnitNotOnTheSharedClockIsReportedNotHidden) {
  ScratchDir scratch;
  // Unit 2's external clock input is its own 1 kHz, not unit 0's D1.
  SimProcess sim(groupSimulator("0:0,1,3"));
  ASSERT_TRUE(sim.ready());
  const auto file = scratch.path("unwired.csv");
  const ChildOutcome outcome =
      runCtl(sim.busName(), {"record", "0,1,2,3", "--shared-clock", "0", "--period", "100us", "-o",
                             file.string(), "--samples", "3000"});
  EXPECT_EQ(outcome.exitStatus, 1);
  EXPECT_NE(outcome.err.find("the units are not on one clock (unit 2 took "), std::string::npos)
      << outcome.err;
  EXPECT_NE(outcome.err.find("wired to D1 of unit 0?"), std::string::npos) << outcome.err;
  // The wired units may end apart from unit 0 by what a worker had not fetched yet; they are on
  // the clock and not named.
  for (const char* wired : {"unit 1 took", "unit 3 took"}) {
    EXPECT_EQ(outcome.err.find(wired), std::string::npos) << outcome.err;
  }
}

struct EndCase {
  const char* what;
  std::string control;  // sent once the file has rows; empty: SIGINT instead
  int exitStatus;
  std::string message;
};

class PelmorctlGroupEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(PelmorctlGroupEnd, EndsEveryUnitAndKeepsTheRowsEveryUnitGave) {
  const EndCase& c = GetParam();
  ScratchDir scratch;
  SimProcess sim(groupSimulator("0:0,1,2,3"));
  ASSERT_TRUE(sim.ready());
  const auto file = scratch.path("ended.csv");
  CtlChild child(sim.busName(), {"record", "0,1,2,3", "--shared-clock", "0", "--period", "100us",
                                 "-o", file.string()});
  ASSERT_TRUE(waitForLines(file, 2000));
  if (c.control.empty()) {
    child.signal(SIGINT);
  } else {
    sim.control(c.control);
  }
  const ChildOutcome outcome = child.wait();
  EXPECT_EQ(outcome.exitStatus, c.exitStatus) << outcome.err;
  EXPECT_NE(outcome.err.find(c.message), std::string::npos) << outcome.err;
  const CsvFile csv = readCsv(file);
  EXPECT_GE(csv.rows.size(), 1000u);
  EXPECT_EQ(alignmentFault(csv.rows), "");
  EXPECT_NE(outcome.err.find(std::to_string(csv.rows.size()) + " samples"), std::string::npos)
      << "the message gives the rows the file holds: " << outcome.err;
}

INSTANTIATE_TEST_SUITE_P(
    Ways, PelmorctlGroupEnd,
    ::testing::Values(EndCase{"Interrupted", "", 0, " samples of 4 units written to "},
                      EndCase{"Unplugged", "unplug 2", 1,
                              "pelmorctl: unit 2 went away during the group recording; the "},
                      EndCase{"Overrun", "fault 1 overrun", 1,
                              "pelmorctl: the recording on unit 1 ended by itself"}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(PelmorctlGroupArguments, AreCheckedBeforeAnyUnitIsTouched) {
  ScratchDir scratch;
  const std::string out = scratch.path("x.csv").string();
  const std::vector<Args> cases{
      {"record", "0,1", "--period", "100us", "-o", out},
      {"record", "0,1", "--shared-clock", "5", "--period", "100us", "-o", out},
      {"record", "0,0", "--shared-clock", "0", "--period", "100us", "-o", out},
      {"record", "0,16", "--shared-clock", "0", "--period", "100us", "-o", out},
      {"record", "0,1", "--shared-clock", "0", "-o", out},
      {"record", "0,1", "--shared-clock", "0", "--period", "60us", "-o", out},
      {"record", "0,1", "--shared-clock", "0", "--period", "100us", "-o",
       scratch.path("x.wav").string()},
      {"record", "0,1", "--shared-clock", "0", "--period", "100us"},
      {"record", "0,1", "--shared-clock", "0", "--period", "100us", "-o", out, "--trigger",
       "rising"},
      {"record", "0,1", "--shared-clock", "0", "--period", "100us", "-o", out, "--trigger-from",
       "0"},
      {"record", "0,1", "--shared-clock", "0", "--period", "100us", "-o", out, "--trigger",
       "external", "--trigger-from", "2"},
      {"record", "0,1", "--shared-clock", "0", "--period", "100us", "-o", out, "--pre-trigger",
       "10"},
  };
  for (const Args& args : cases) {
    const ChildOutcome outcome = runCtl(uniqueBusName(), args);
    EXPECT_EQ(outcome.exitStatus, 2) << args.back() << ": " << outcome.err;
    EXPECT_FALSE(outcome.err.empty());
  }
  EXPECT_FALSE(std::filesystem::exists(out));
  // A comma in an option's value names no group: a single recording of both channels.
  const ChildOutcome single =
      runCtl(uniqueBusName(), {"record", "3", "--channels", "1,2", "-o", out});
  EXPECT_EQ(single.exitStatus, 1) << single.err;
  EXPECT_NE(single.err.find("no unit with device ID 3"), std::string::npos) << single.err;
}

}  // namespace
}  // namespace pelmor::testing
