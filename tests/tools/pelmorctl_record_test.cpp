// `pelmorctl record` against the simulator's counter pattern, which lets every recorded file
// be checked exactly: no sample lost, repeated or reordered, nothing in the wrong column.
#include <gtest/gtest.h>
#include <hdf5.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ctl_child.h"
#include "recorded_file.h"
#include "recording_reader.h"
#include "sim_process.h"

namespace pelmor::testing {
namespace {

using Args = std::vector<std::string>;

class PelmorctlRecord : public ::testing::Test {
 protected:
  SimProcess sim{{"--unit", "3"}};
  ScratchDir scratch;

  ChildOutcome run(const Args& args, const ChildSetup& setup = {}) {
    return runCtl(sim.busName(), args, setup);
  }
};

// One way of choosing channels. The two flags tell counterBreak which columns must count; a column
// whose flag is false must read 0 on every line.
struct ChannelCase {
  std::string channels;
  std::string period;
  bool ch1;
  bool ch2;
};

TEST_F(PelmorctlRecord, DatFileHoldsPreTriggerAndRequestedSamplesInOrder) {
  ASSERT_TRUE(sim.ready());
  const ChannelCase cases[] = {
      {"1,2", "100us", true, true},
      {"1", "50us", true, false},
      {"2", "50us", false, true},
  };
  for (const ChannelCase& c : cases) {
    const auto file = scratch.path("rec-" + c.channels + ".dat");
    const ChildOutcome outcome =
        run({"record", "3", "-o", file.string(), "--channels", c.channels, "--period", c.period,
             "--pre-trigger", "500", "--samples", "3000"});
    ASSERT_EQ(outcome.exitStatus, 0) << outcome.err;
    const std::vector<CodePair> lines = readDatFile(file);
    EXPECT_EQ(lines.size(), 3500u) << c.channels;
    EXPECT_EQ(counterBreak(lines, c.ch1, c.ch2), "") << "channels " << c.channels;
    EXPECT_EQ(outcome.err, "3500 samples written to " + file.string() + "\n");
  }
}

TEST_F(PelmorctlRecord, SignalTriggerStartsTheFileAtTheTriggerSample) {
  ASSERT_TRUE(sim.ready());
  // CH1 counts up from 0; "above 0 V" fires at the first code >= 2048.
  const auto file = scratch.path("above.dat");
  const ChildOutcome outcome =
      run({"record", "3", "-o", file.string(), "--channels", "1", "--period", "50us", "--trigger",
           "above", "--level", "0", "--samples", "100"});
  ASSERT_EQ(outcome.exitStatus, 0) << outcome.err;
  const std::vector<CodePair> lines = readDatFile(file);
  ASSERT_EQ(lines.size(), 100u);
  EXPECT_EQ(lines[0].ch1, 2048);
  EXPECT_EQ(counterBreak(lines, true, false), "");
}

TEST_F(PelmorctlRecord, ExternalClockRecords) {
  ASSERT_TRUE(sim.ready());
  const auto file = scratch.path("ext.dat");
  const ChildOutcome outcome =
      run({"record", "3", "-o", file.string(), "--external-clock", "--samples", "200"});
  ASSERT_EQ(outcome.exitStatus, 0) << outcome.err;
  const std::vector<CodePair> lines = readDatFile(file);
  EXPECT_EQ(lines.size(), 200u);
  EXPECT_EQ(counterBreak(lines, true, true), "");
}

TEST_F(PelmorctlRecord, CsvHasHeaderTimeAndVoltsOfTheRecordedChannels) {
  ASSERT_TRUE(sim.ready());
  const auto file = scratch.path("rec.csv");
  const ChildOutcome outcome = run({"record", "3", "-o", file.string(), "--channels", "1,2",
                                    "--period", "1ms", "--samples", "4"});
  ASSERT_EQ(outcome.exitStatus, 0) << outcome.err;
  const std::string text = readFile(file);
  // The recording's description leads as "# key: value" lines; the end follows the samples.
  ASSERT_TRUE(text.starts_with("# format: pelmor-recording 1\n")) << text;
  for (const char* line : {"# unit_id: 3\n", "# channels: CH1,CH2\n", "# sample_count: 4\n",
                           "# end_cause: stopped after the samples asked for\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
  std::vector<std::string> lines;
  std::size_t from = 0;
  for (std::size_t end; (end = text.find('\n', from)) != std::string::npos; from = end + 1) {
    if (text.compare(from, 2, "# ") != 0) lines.push_back(text.substr(from, end - from));
  }
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "time_s,ch1_V,ch2_V");
  // The counter starts wherever the soft trigger found it; each line is one code and 1 ms on.
  const std::vector<std::string> rows(lines.begin() + 1, lines.end());
  ASSERT_EQ(rows.size(), 4u);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    double t = 0, v1 = 0, v2 = 0;
    ASSERT_EQ(std::sscanf(rows[i].c_str(), "%lf,%lf,%lf", &t, &v1, &v2), 3) << rows[i];
    EXPECT_DOUBLE_EQ(t, i * 0.001);
    // CH2 is CH1's code + 2048 (mod 4096): 2.5 V apart, or -2.5 V once CH1 passes 0 V.
    const double apart = v2 - v1;
    EXPECT_TRUE(std::abs(apart - 2.5) < 1e-3 || std::abs(apart + 2.5) < 1e-3) << rows[i];
  }
}

TEST_F(PelmorctlRecord, FileThatCannotBeWrittenEndsWithAClearError) {
  ASSERT_TRUE(sim.ready());
  struct Case {
    std::string path;
    std::optional<std::string> standardOutput;
    std::string message;
  };
  const Case cases[] = {
      {"/dev/full", std::nullopt, "No space left on device"},
      {scratch.path("missing-dir/x.dat").string(), std::nullopt, "cannot create"},
      {"-", "/dev/full", "pelmorctl: writing standard output failed: No space left on device"},
  };
  for (const Case& c : cases) {
    ChildSetup setup;
    setup.stdoutPath = c.standardOutput;
    const ChildOutcome outcome =
        run({"record", "3", "-o", c.path, "--period", "100us", "--samples", "5000"}, setup);
    EXPECT_EQ(outcome.exitStatus, 1) << c.path;
    EXPECT_NE(outcome.err.find(c.message), std::string::npos) << outcome.err;
  }
  EXPECT_NE(sim.control("list").find("acq=stopped"), std::string::npos) << "unit left running";
}

// Every signal that would end the tool stops the recording as Ctrl-C does: the unit stopped,
// every sample kept, the count in the message the file's.
class PelmorctlRecordSignal : public PelmorctlRecord, public ::testing::WithParamInterface<int> {};

TEST_P(PelmorctlRecordSignal, StopsCleanlyAndKeepsEverySample) {
  ASSERT_TRUE(sim.ready());
  const auto file = scratch.path("interrupted.dat");
  CtlChild child(sim.busName(), {"record", "3", "-o", file.string(), "--period", "1ms"});
  ASSERT_TRUE(waitForLines(file, 100));
  child.signal(GetParam());
  const ChildOutcome outcome = child.wait();
  EXPECT_EQ(outcome.exitStatus, 0) << outcome.err;
  const std::vector<CodePair> lines = readDatFile(file);
  EXPECT_GE(lines.size(), 100u);
  EXPECT_EQ(counterBreak(lines, true, true), "");
  EXPECT_EQ(outcome.err,
            std::to_string(lines.size()) + " samples written to " + file.string() + "\n");
  EXPECT_NE(sim.control("list").find("acq=stopped"), std::string::npos) << "unit left running";
}

INSTANTIATE_TEST_SUITE_P(TerminatingSignals, PelmorctlRecordSignal,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2,
                                           SIGALRM, SIGVTALRM, SIGPWR, SIGRTMIN + 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                           if (info.param > SIGRTMIN) {
                             return "SIGRTMINplus" + std::to_string(info.param - SIGRTMIN);
                           }
                           return std::string("SIG") + sigabbrev_np(info.param);
                         });

TEST_F(PelmorctlRecord, CtrlCWhileAPollsReplyIsLostStillStopsAtOnce) {
  ASSERT_TRUE(sim.ready());
  const auto file = scratch.path("lost-reply.dat");
  CtlChild child(sim.busName(), {"record", "3", "-o", file.string(), "--period", "1ms"});
  ASSERT_TRUE(waitForLines(file, 100));
  // The next poll's reply is lost: the library's worker waits on it for the transfer time-out.
  sim.control("fault 3 no-reply on C");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (sim.control("list").find("faults=0") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // until the poll took it
  }
  child.signal(SIGINT);
  // Well short of the 30 s time-out that the lost reply would cost.
  const ChildOutcome outcome = child.wait(std::chrono::seconds(15));
  EXPECT_EQ(outcome.exitStatus, 0) << outcome.err;
  const std::vector<CodePair> lines = readDatFile(file);
  EXPECT_GE(lines.size(), 100u);
  EXPECT_EQ(counterBreak(lines, true, true), "");
  EXPECT_NE(sim.control("list").find("acq=stopped"), std::string::npos) << "unit left running";
}

TEST_F(PelmorctlRecord, RecordingThatEndsByItselfKeepsWhatWasDrainedAndSaysWhy) {
  struct Case {
    std::string control;
    std::string message;
  };
  // The library says why a recording ended by itself, and the tool names it.
  const Case cases[] = {
      {"unplug 3", "pelmorctl: unit 3 went away during the recording; the "},
      {"fault 3 overrun",
       "pelmorctl: the recording on unit 3 ended by itself: the unit's sample memory overran; "
       "the "},
  };
  for (const Case& c : cases) {
    SimProcess ownSim({"--unit", "3"});
    ASSERT_TRUE(ownSim.ready());
    const auto file = scratch.path("ended-" + std::to_string(&c - cases) + ".dat");
    CtlChild child(ownSim.busName(), {"record", "3", "-o", file.string(), "--period", "1ms"});
    ASSERT_TRUE(waitForLines(file, 100));
    ownSim.control(c.control);
    const ChildOutcome outcome = child.wait();
    EXPECT_EQ(outcome.exitStatus, 1) << c.control;
    EXPECT_TRUE(outcome.err.starts_with(c.message)) << outcome.err;
    const std::vector<CodePair> lines = readDatFile(file);
    EXPECT_GE(lines.size(), 100u);
    EXPECT_EQ(counterBreak(lines, true, true), "") << c.control;
    EXPECT_NE(outcome.err.find(std::to_string(lines.size()) + " samples"), std::string::npos)
        << "the message must give the count the file holds: " << outcome.err;
  }
}

TEST_F(PelmorctlRecord, ReaderThatClosesThePipeStopsTheUnitAndEndsQuietly) {
  ASSERT_TRUE(sim.ready());
  // Standard output by its name and by "-".
  for (const std::string output : {"/dev/stdout", "-"}) {
    // A real shell pipeline: head takes one line and exits, and pelmorctl's next write finds
    // the pipe closed. `timeout` only guards against a hang.
    const auto firstLine = scratch.path("first-line");
    const auto errors = scratch.path("errors");
    const std::string pipeline = "set -o pipefail; PELMOR_SIM_BUS='" + sim.busName() +
                                 "' timeout 60 '" + PELMORCTL_PATH + "' record 3 -o " + output +
                                 " --period 1ms 2>'" + errors.string() + "' | head -1 >'" +
                                 firstLine.string() + "'";
    const std::string command = "bash -c \"" + pipeline + "\"";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "a closed pipe is no failure; stderr: " << readFile(errors);
    EXPECT_EQ(readFile(errors), "") << output;
    const std::vector<CodePair> lines = readDatFile(firstLine);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(counterBreak(lines, true, true), "");
    EXPECT_NE(sim.control("list").find("acq=stopped"), std::string::npos) << "unit left running";
  }
}

TEST_F(PelmorctlRecord, SettingsTheLibraryRefusesLeaveAnExistingFileAlone) {
  ASSERT_TRUE(sim.ready());
  struct Case {
    std::string id;
    Args options;
    std::string message;
  };
  const Case cases[] = {
      // A signal trigger on the channel that is not recorded: the start refuses it.
      {"3",
       {"--channels", "1", "--trigger", "above", "--trigger-channel", "2"},
       "starting the recording"},
      {"9", {}, "no unit with device ID 9"},
  };
  for (const Case& c : cases) {
    const auto file = scratch.path("precious.dat");
    std::ofstream(file) << "1,2\n3,4\n";
    Args args = {"record", c.id, "-o", file.string(), "--period", "1ms"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const ChildOutcome outcome = run(args);
    EXPECT_EQ(outcome.exitStatus, 1) << c.message;
    EXPECT_NE(outcome.err.find(c.message), std::string::npos) << outcome.err;
    EXPECT_EQ(readFile(file), "1,2\n3,4\n") << c.message;
  }
  EXPECT_NE(sim.control("list").find("acq=stopped"), std::string::npos) << "unit started";
}

TEST_F(PelmorctlRecord, DashAsTheOutputIsStandardOutput) {
  ASSERT_TRUE(sim.ready());
  // Run in a directory of its own, where a file named "-" would show up.
  const auto dir = scratch.path("dash");
  std::filesystem::create_directories(dir);
  const auto piped = scratch.path("piped.dat");
  const auto errors = scratch.path("errors");
  const std::string pipeline = "set -o pipefail; cd '" + dir.string() + "' && PELMOR_SIM_BUS='" +
                               sim.busName() + "' timeout 60 '" + PELMORCTL_PATH +
                               "' record 3 -o - --period 100us --samples 3000 2>'" +
                               errors.string() + "' | cat >'" + piped.string() + "'";
  const std::string command = "bash -c \"" + pipeline + "\"";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << readFile(errors);
  EXPECT_EQ(readFile(errors), "3000 samples written to standard output\n");
  const std::vector<CodePair> lines = readDatFile(piped);
  EXPECT_EQ(lines.size(), 3000u);
  EXPECT_EQ(counterBreak(lines, true, true), "");
  EXPECT_TRUE(std::filesystem::is_empty(dir)) << "a file was created for '-'";
}

// The message of a write that failed gives the count the file holds, and the file holds whole
// lines only: a line the full disk cut short is cut off.
void expectWholeLinesAsReported(const ChildOutcome& outcome, const std::filesystem::path& file,
                                const std::string& cause) {
  EXPECT_EQ(outcome.exitStatus, 1) << outcome.err;
  const std::string text = readFile(file);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n') << "the file ends in a partial line";
  const std::vector<CodePair> lines = readDatFile(file);
  EXPECT_EQ(counterBreak(lines, true, true), "");
  const std::string expected = "pelmorctl: writing " + file.string() + " failed: " + cause +
                               "; it holds the first " + std::to_string(lines.size()) +
                               " samples\n";
  EXPECT_EQ(outcome.err, expected);
}

TEST_F(PelmorctlRecord, AFileSizeLimitCutsTheFileToWholeLinesAndReportsItsCount) {
  ASSERT_TRUE(sim.ready());
  const auto file = scratch.path("limited.dat");
  // An odd limit, so that it falls inside a line.
  ChildSetup limited;
  limited.fileSizeLimit = 40'001;
  const ChildOutcome outcome = runCtl(
      sim.busName(),
      {"record", "3", "-o", file.string(), "--period", "100us", "--samples", "20000"}, limited);
  expectWholeLinesAsReported(outcome, file, "File too large");
  EXPECT_NE(sim.control("list").find("acq=stopped"), std::string::npos) << "unit left running";
}

TEST_F(PelmorctlRecord, AFullDiskCutsTheFileToWholeLinesAndReportsItsCount) {
  ASSERT_TRUE(sim.ready());
  // A small tmpfs in a mount namespace of the child's own; the file is copied out before the
  // namespace goes.
  const auto mountPoint = scratch.path("disk");
  const auto copied = scratch.path("full.dat");
  const auto errors = scratch.path("errors");
  std::filesystem::create_directories(mountPoint);
  const std::string probe =
      "unshare -m --propagation private sh -c 'mount -t tmpfs -o size=64k "
      "none \"" +
      mountPoint.string() + "\"' 2>/dev/null";
  if (std::system(probe.c_str()) != 0) {
    GTEST_SKIP() << "no private tmpfs mount here (needs unshare -m and mount rights)";
  }
  const std::string inside =
      "mount -t tmpfs -o size=64k none '" + mountPoint.string() + "' && PELMOR_SIM_BUS='" +
      sim.busName() + "' timeout 60 '" + PELMORCTL_PATH + "' record 3 -o '" + mountPoint.string() +
      "/full.dat' --period 100us --samples 40000 2>'" + errors.string() + "'; status=\\$?; cp '" +
      mountPoint.string() + "/full.dat' '" + copied.string() + "'; exit \\$status";
  const std::string command = "unshare -m --propagation private sh -c \"" + inside + "\"";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status)) << status;
  ChildOutcome outcome;
  outcome.exitStatus = WEXITSTATUS(status);
  // The message names the file where pelmorctl saw it.
  outcome.err = readFile(errors);
  const std::string seenAs = mountPoint.string() + "/full.dat";
  if (const auto at = outcome.err.find(seenAs); at != std::string::npos) {
    outcome.err.replace(at, seenAs.size(), copied.string());
  }
  expectWholeLinesAsReported(outcome, copied, "No space left on device");
  EXPECT_NE(sim.control("list").find("acq=stopped"), std::string::npos) << "unit left running";
}

// The codes of a recording read back, as the counter check takes them.
std::vector<CodePair> codePairs(const pelmor::files::Recording& recording) {
  std::vector<CodePair> pairs(static_cast<std::size_t>(recording.samples()));
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (recording.description.ch1) pairs[i].ch1 = recording.ch1[i];
    if (recording.description.ch2) pairs[i].ch2 = recording.ch2[i];
  }
  return pairs;
}

// The self-describing formats hold every sample and the settings, read back by the same code
// that pelmorctl convert uses (the readers of other projects read them in tests/files).
TEST_F(PelmorctlRecord, Hdf5AndSigrokFilesHoldEverySampleAndTheSettings) {
  ASSERT_TRUE(sim.ready());
  for (const char* name : {"rec.h5", "rec.sr"}) {
    const auto file = scratch.path(name);
    const ChildOutcome outcome =
        run({"record", "3", "-o", file.string(), "--channels", "1,2", "--period", "100us",
             "--pre-trigger", "200", "--samples", "3000"});
    ASSERT_EQ(outcome.exitStatus, 0) << outcome.err;
    const auto format = pelmor::files::formatFromPath(file.string());
    ASSERT_TRUE(format.has_value());
    const pelmor::files::Recording back = pelmor::files::readRecording(file.string(), *format);
    ASSERT_EQ(back.samples(), 3200) << name;
    EXPECT_EQ(counterBreak(codePairs(back), true, true), "") << name;
    EXPECT_EQ(back.description.unitId, 3);
    EXPECT_EQ(back.description.requestedPeriodNs, 100000);
    EXPECT_EQ(back.description.preTriggerSamples, 200);
    EXPECT_EQ(back.description.sampleCount, 3200);
    EXPECT_EQ(back.description.endCause, "stopped after the samples asked for") << name;
    // When the samples were taken, from the library: the trigger after the pre-trigger ones.
    EXPECT_EQ(back.description.triggerSampleIndex, 200);
    ASSERT_TRUE(back.description.startMonotonicNs.has_value()) << name;
    ASSERT_TRUE(back.description.timeErrorBoundNs.has_value());
    EXPECT_NEAR(static_cast<double>(*back.description.triggerMonotonicNs -
                                    *back.description.startMonotonicNs),
                200 * 100000.0, 2.0 * static_cast<double>(*back.description.timeErrorBoundNs));
    EXPECT_TRUE(back.description.startUtc.ends_with("Z")) << back.description.startUtc;
  }
}

// The rows of an HDF5 recording that a reader opening it beside its writer finds; 0 while the
// file cannot be read yet.
std::int64_t rowsSeenBesideTheWriter(const std::filesystem::path& file) {
  const hid_t access = H5Pcreate(H5P_FILE_ACCESS);
  H5Pset_libver_bounds(access, H5F_LIBVER_LATEST, H5F_LIBVER_LATEST);
  std::int64_t rows = 0;
  H5E_BEGIN_TRY {
    const hid_t handle = H5Fopen(file.c_str(), H5F_ACC_RDONLY | H5F_ACC_SWMR_READ, access);
    if (handle >= 0) {
      const hid_t codes = H5Dopen2(handle, "codes", H5P_DEFAULT);
      if (codes >= 0) {
        const hid_t space = H5Dget_space(codes);
        hsize_t dims[2] = {0, 0};
        if (space >= 0 && H5Sget_simple_extent_dims(space, dims, nullptr) >= 0) {
          rows = static_cast<std::int64_t>(dims[0]);
        }
        if (space >= 0) H5Sclose(space);
        H5Dclose(codes);
      }
      H5Fclose(handle);
    }
  }
  H5E_END_TRY;
  H5Pclose(access);
  return rows;
}

TEST_F(PelmorctlRecord, Hdf5FileOfAKilledRecordingOpensWithEveryDrainedSample) {
  ASSERT_TRUE(sim.ready());
  const auto file = scratch.path("killed.h5");
  CtlChild child(sim.busName(), {"record", "3", "-o", file.string(), "--period", "100us"});
  // Several drains reach the file before the kill, as a reader beside the writer sees them.
  std::int64_t seen = 0;
  ASSERT_TRUE(waitForFile(
      file,
      [&] {
        seen = rowsSeenBesideTheWriter(file);
        return seen > 30000;  // about three seconds of drains
      },
      std::chrono::seconds(30)));
  child.signal(SIGKILL);
  child.wait();
  const std::string clear = "h5clear -s '" + file.string() + "' 2>&1";
  ASSERT_EQ(std::system(clear.c_str()), 0);
  const pelmor::files::Recording back =
      pelmor::files::readRecording(file.string(), pelmor::files::RecordingFormat::Hdf5);
  EXPECT_GE(back.samples(), seen);
  EXPECT_EQ(counterBreak(codePairs(back), true, true), "");
  EXPECT_EQ(back.description.endCause, "");  // it never ended: nobody wrote how
}

}  // namespace
}  // namespace pelmor::testing
