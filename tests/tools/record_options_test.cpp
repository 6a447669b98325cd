// The conversion of pelmorctl's record settings into what the library takes.
#include <gtest/gtest.h>

#include "pelmordrv.h"
#include "record_options.h"

namespace pelmorctl {
namespace {

using Args = std::vector<std::string>;

// Puts the device ID and output file in front, so a test names only the options it is about. The
// .dat name matters where the format is checked.
RecordOptions parse(Args extra) {
  Args args = {"3", "-o", "out.dat"};
  args.insert(args.end(), extra.begin(), extra.end());
  return parseRecordOptions(args);
}

TEST(RecordOptions, DefaultsAreASoftTriggeredTwoChannelRecordingAtOneMillisecond) {
  // 1 ms is 1000000 ns. An empty samplesAfterTrigger means that no sample count was asked for.
  const RecordOptions o = parse({});
  EXPECT_EQ(o.deviceId, 3);
  EXPECT_EQ(o.triggerType, PELMOR_TRIGGER_SOFT);
  EXPECT_EQ(o.channelMode, PELMOR_CH1_CH2);
  EXPECT_EQ(o.periodNs, 1000000);
  EXPECT_EQ(o.format, FileFormat::Dat);
  EXPECT_FALSE(o.samplesAfterTrigger.has_value());
}

TEST(RecordOptions, LevelAndHysteresisBecomeCodes) {
  struct Case {
    Args args;
    std::uint8_t type;
    std::int16_t level;
    std::int16_t hysteresis;
  };
  // A level becomes 2048 + volts * 819.2 with the fraction dropped: 1.0 V gives 2867.2, so 2867,
  // and -1.0 V gives 1228.8, so 1228. 2.5 V would be 4096 and is held at 4095. Hysteresis is in
  // millivolts: 50 gives 40.96, so 40. In the last two rows the level moves by the hysteresis,
  // from 0 up to 40 and from 4095 down to 4055.
  const Case cases[] = {
      {{"--trigger", "rising", "--level", "0", "--hysteresis", "50"}, 4, 2048, 40},
      {{"--trigger", "rising", "--level", "2.5"}, 4, 4095, 0},
      {{"--trigger=falling", "--level=-2.5", "--hysteresis=25"}, 5, 0, 20},
      {{"--trigger", "above", "--level", "1.0"}, 6, 2867, 0},
      {{"--trigger", "below", "--level", "-1.0"}, 7, 1228, 0},
      // Inside and outside take the distance from 0 V.
      {{"--trigger", "inside", "--level", "2.5"}, 8, 2048, 0},
      {{"--trigger", "outside", "--level", "1.25"}, 9, 1024, 0},
      // The edge and soft types pass 0 whatever is given.
      {{"--trigger", "ext-rising", "--level", "1", "--hysteresis", "20"}, 1, 0, 0},
      {{"--trigger", "soft", "--level", "1"}, 0, 0, 0},
      // A band that would leave the code range is moved inside it rather than refused.
      {{"--trigger", "rising", "--level", "-2.5", "--hysteresis", "50"}, 4, 40, 40},
      {{"--trigger", "falling", "--level", "2.5", "--hysteresis", "50"}, 5, 4055, 40},
  };
  for (const Case& c : cases) {
    const RecordOptions o = parse(c.args);
    // The second argument labels a failure; it is the trigger's name, except in the row written
    // with equals signs, where it is the level.
    EXPECT_EQ(o.triggerType, c.type) << c.args[1];
    EXPECT_EQ(o.levelCode, c.level) << c.args[1];
    EXPECT_EQ(o.hysteresisCode, c.hysteresis) << c.args[1];
  }
}

TEST(RecordOptions, ClockChannelsFormatAndLimits) {
  // A period of 0 stands for the external clock.
  EXPECT_EQ(parse({"--external-clock"}).periodNs, 0);
  EXPECT_EQ(parse({"--channels", "1", "--period", "50us"}).periodNs, 50000);
  EXPECT_EQ(parse({"--channels", "2"}).channelMode, PELMOR_CH2);
  // Channels count from 1 on the command line but from 0 in the options.
  EXPECT_EQ(parse({"--trigger-channel", "2"}).triggerChannel, 1);
  // The explicit format wins over the .dat ending that parse() supplies; the next line shows the
  // ending deciding when no format is given.
  EXPECT_EQ(parse({"--format", "csv"}).format, FileFormat::Csv);
  EXPECT_EQ(parseRecordOptions({"3", "-o", "x.csv"}).format, FileFormat::Csv);
  EXPECT_EQ(parse({"--pre-trigger", "1048576"}).preTrigger, 1048576);
  EXPECT_EQ(parse({"--samples", "10"}).samplesAfterTrigger, 10);
}

}  // namespace
}  // namespace pelmorctl
