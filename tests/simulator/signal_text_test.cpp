// The text forms of signals and of `pelmor-sim run`'s command line.
#include <gtest/gtest.h>

#include "run_options.h"
#include "signal_text.h"

namespace pelmor::sim {
namespace {

using firmware::AnalogSignal;
using firmware::SignalKind;

// The channel matters because some defaults depend on it: a counter starts at 0 or 2048, and
// random takes seed 1 or 2.
struct SignalTextCase {
  const char* text;
  int channel;
  const char* canonical;
};

TEST(SignalText, ParsesEachKindWithItsDefaultsAndFormatsItBack) {
  const SignalTextCase cases[] = {
      {"dc", 0, "dc,v=0"},
      {"dc,v=-1.25", 0, "dc,v=-1.25"},
      {"sine", 0, "sine,freq=50,amp=1,offset=0"},
      {"square,amp=0.5,freq=1000", 1, "square,freq=1000,amp=0.5,offset=0"},
      {"triangle,offset=0.1", 0, "triangle,freq=50,amp=1,offset=0.1"},
      {"noise,seed=99", 1, "noise,amp=1,offset=0,seed=99"},
      {"counter", 0, "counter,start=0,step=1"},
      {"counter", 1, "counter,start=2048,step=1"},
      {"counter,start=4095,step=-7", 0, "counter,start=4095,step=-7"},
      {"random", 0, "random,seed=1"},
      {"clock", 0, "clock,tick-ns=100000"},
      {"clock,tick-ns=250", 1, "clock,tick-ns=250"},
      {"random", 1, "random,seed=2"},
      {"random,seed=18446744073709551615", 0, "random,seed=18446744073709551615"},
  };
  for (const SignalTextCase& c : cases) {
    std::string error;
    const auto signal = parseSignal(c.text, c.channel, error);
    ASSERT_TRUE(signal) << c.text << ": " << error;
    EXPECT_EQ(formatSignal(*signal), c.canonical) << c.text;
    const auto again = parseSignal(formatSignal(*signal), c.channel, error);
    ASSERT_TRUE(again) << c.canonical;
    EXPECT_EQ(*again, *signal) << c.canonical;
  }
}

TEST(SignalText, RefusesWhatItCannotRead) {
  const char* const bad[] = {
      "",
      "wave",
      "dc,",
      "dc,v",
      "dc,v=",
      "dc,v=1V",
      "dc,volts=1",
      "sine,v=1",
      "sine,freq=-1",
      "sine,amp=inf",
      "sine,amp=nan",
      "counter,start=4096",
      "counter,start=-1",
      "counter,step=1.5",
      "random,seed=-1",
      "clock,tick-ns=0",
      "clock,step=1",
      "DC",
      "dc,v=1,",
      "noise,freq=3",
  };
  for (const char* text : bad) {
    std::string error;
    EXPECT_FALSE(parseSignal(text, 0, error)) << "'" << text << "'";
    EXPECT_FALSE(error.empty()) << "'" << text << "'";
  }
}

TEST(RunOptions, ReadsUnitsWithTheirSignalsAndTheSharedClockRate) {
  std::string error;
  // Options take their value either as the next argument or after an equals sign. In a unit,
  // colons part the id and the signals, channel 1's first, while commas stay inside one signal.
  const auto options =
      parseRunOptions({"--unit", "3", "--bus-name=test.bus", "--unit=12:dc,v=1:random,seed=5",
                       "--ext-clock-hz", "2500", "--verbose"},
                      error);
  ASSERT_TRUE(options) << error;
  EXPECT_EQ(options->busName, "test.bus");
  EXPECT_TRUE(options->verbose);
  ASSERT_EQ(options->units.size(), 2u);
  EXPECT_EQ(options->units[0].deviceId, 3);
  // Unit 3 names no signals and falls back to the default of each channel.
  EXPECT_EQ(options->units[0].signals[1], firmware::defaultSignal(1));
  EXPECT_EQ(options->units[1].deviceId, 12);
  EXPECT_EQ(options->units[1].signals[0], (AnalogSignal{.kind = SignalKind::Dc, .volts = 1.0}));
  EXPECT_EQ(formatSignal(options->units[1].signals[1]), "random,seed=5");
  // The clock rate comes after both units on the command line and still has to reach them.
  for (const auto& unit : options->units) EXPECT_EQ(unit.externalClockHz, 2500.0);
}

TEST(RunOptions, RefusesBadCommandLines) {
  // Among the refusals are an id above 255, a third signal, a clock rate that is negative or too
  // high, a value given to a plain flag, and an argument that belongs to no option.
  const std::vector<std::vector<std::string_view>> bad = {
      {"--unit"},
      {"--unit", "256"},
      {"--unit", "x"},
      {"--unit", ""},
      {"--unit", "3:"},
      {"--unit", "3:dc:dc:dc"},
      {"--unit", "3:wave"},
      {"--bus-name", ""},
      {"--ext-clock-hz", "-1"},
      {"--ext-clock-hz", "1e8"},
      {"--ext-clock-hz", "fast"},
      {"--verbose=yes"},
      {"--frobnicate"},
      {"3"},
  };
  for (const auto& args : bad) {
    std::string error;
    EXPECT_FALSE(parseRunOptions(args, error)) << (args.empty() ? "" : args[0]);
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
}  // namespace pelmor::sim
