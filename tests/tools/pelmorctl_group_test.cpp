// `pelmorctl record ID,ID,... --shared-clock ID` against pelmor-sim units wired to one clock
// output and fed one time-based signal: aligned samples hold equal codes on every unit, so a
// misaligned, lost or repeated sample shows at its exact row.
#include <gtest/gtest.h>
#include <hdf5.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ctl_child.h"
#include "recording_description.h"
#include "sim_process.h"

namespace pelmor::testing {
namespace {

using Args = std::vector<std::string>;
using Rows = std::vector<std::vector<std::uint16_t>>;

// Four units, IDs 0 ... 3, both channels on a code that counts the 100 us ticks of time.
Args groupSimulator(const std::string& wiring) {
  const std::string signal = ":clock,tick-ns=100000:clock,tick-ns=100000";
  return {"--unit",     "0" + signal, "--unit",     "1" + signal,   "--unit",
          "2" + signal, "--unit",     "3" + signal, "--wire-clock", wiring};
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
  const ChildOutcome outcome =
      runCtl(sim.busName(), {"record", "0,1,2,3", "--shared-clock", "0", "--period", "100us", "-o",
                             file.string(), "--samples", "3000"});
  ASSERT_EQ(outcome.exitStatus, 0) << outcome.err;
  EXPECT_NE(outcome.err.find("3000 samples of 4 units written"), std::string::npos) << outcome.err;
  Rows rows;
  if (GetParam() == "csv") {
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

INSTANTIATE_TEST_SUITE_P(Formats, PelmorctlGroup, ::testing::Values("csv", "h5"));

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
       scratch.path("x.dat").string()},
      {"record", "0,1", "--shared-clock", "0", "--period", "100us"},
      {"record", "0,1", "--shared-clock", "0", "--period", "100us", "-o", out, "--trigger",
       "rising"},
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
