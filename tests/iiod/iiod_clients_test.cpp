// pelmor-iiod against the libiio clients that Debian ships (iio_info, iio_attr, iio_readdev and
// the Python bindings), with pelmor-sim units behind it, and against clients that misbehave.
#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <string>
#include <vector>

#include "iiod_process.h"
#include "pelmordrv.h"
#include "recording_checker.h"
#include "sim_process.h"

namespace pelmor::testing {
namespace {

using namespace std::chrono_literals;

// Runs `command` again until `done` accepts its outcome or the safety net passes.
template <typename Done>
ChildOutcome runUntil(const std::vector<std::string>& command, Done done,
                      std::chrono::seconds safetyNet = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + safetyNet;
  ChildOutcome outcome;
  do {
    outcome = runProgram(command);
    if (done(outcome)) break;
  } while (std::chrono::steady_clock::now() < deadline);
  return outcome;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The words of a raw scan buffer checked against the simulator's counter pattern.
std::string checkCounterPattern(const std::string& raw, int mask, std::int64_t expectedPairs) {
  const std::size_t sampleSize = mask == 3 ? 4 : 2;
  if (raw.size() != static_cast<std::size_t>(expectedPairs) * sampleSize)
    return "got " + std::to_string(raw.size()) + " bytes, expected " +
           std::to_string(expectedPairs * static_cast<std::int64_t>(sampleSize));
  RecordingChecker checker(mask == 3 ? 2 : mask == 1 ? 0 : 1);
  const auto word = [&](std::size_t at) {
    return static_cast<std::int16_t>(static_cast<unsigned char>(raw[at]) |
                                     static_cast<unsigned char>(raw[at + 1]) << 8);
  };
  for (std::size_t at = 0; at < raw.size(); at += sampleSize) {
    std::int16_t ch1 = 0, ch2 = 0;
    if (mask == 3) {
      ch1 = word(at);
      ch2 = word(at + 2);
    } else {
      (mask == 1 ? ch1 : ch2) = word(at);
    }
    if (std::string problem = checker.check(&ch1, &ch2, 1); !problem.empty()) return problem;
  }
  return {};
}

class IiodClientsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim_.ready());
    ASSERT_TRUE(server_.started()) << server_.log();
  }

  ChildOutcome attr(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"iio_attr", "-u", server_.uri()};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(argv);
  }
  std::string readDeviceAttr(const std::string& device, const std::string& name) {
    const ChildOutcome r = attr({"-d", device, name});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    std::string out = r.out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  std::string simList() { return sim_.control("list"); }
  // The `acq=` state of the unit with device ID `id` in the simulator's list.
  std::string acquisition(int id) {
    const std::string list = simList();
    std::smatch m;
    const std::regex line("id=" + std::to_string(id) + " unit=[0-9]+ acq=([a-z]+)");
    return std::regex_search(list, m, line) ? m[1].str() : "absent";
  }
  bool waitForAcquisition(int id, const std::string& state, std::chrono::seconds net = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + net;
    while (acquisition(id) != state)
      if (std::chrono::steady_clock::now() >= deadline) return false;
    return true;
  }

  SimProcess sim_{{"--unit", "3", "--unit", "5"}};
  IiodServer server_{sim_.busName()};
};

TEST_F(IiodClientsTest, IioInfoListsEveryUnitWithItsChannelsAndAttributes) {
  const ChildOutcome info = runProgram({"iio_info", "-u", server_.uri()});
  ASSERT_EQ(info.exitStatus, 0) << info.err;
  for (const std::string id : {"3", "5"}) {
    EXPECT_TRUE(contains(
        info.out, "iio:device" + id + ": pelmor-q8 (label: pelmor-q8-" + id + ") (buffer capable)"))
        << info.out;
  }
  EXPECT_FALSE(contains(info.out, "iio:device0")) << info.out;
  EXPECT_TRUE(contains(info.out, "voltage0:  (input, index: 0, format: le:u12/16>>0)"));
  EXPECT_TRUE(contains(info.out, "voltage1:  (input, index: 1, format: le:u12/16>>0)"));
  EXPECT_TRUE(contains(info.out, "scale value: 1.220703125"));
  EXPECT_TRUE(contains(info.out, "offset value: -2048"));
  // The counter pattern's first codes, by single conversions.
  EXPECT_TRUE(contains(info.out, "raw value: 0")) << info.out;
  EXPECT_TRUE(contains(info.out, "raw value: 2048")) << info.out;
  for (const std::string a : {"sampling_frequency value: 1000", "clock_source value: internal",
                              "trigger_type value: soft", "dio0_direction value: in",
                              "end_reason value: none", "unit_id value: 5"})
    EXPECT_TRUE(contains(info.out, a)) << a;
}

TEST_F(IiodClientsTest, UnitsAppearAndDisappearWithHotPlugAtTheNextScan) {
  const std::vector<std::string> info = {"iio_info", "-u", server_.uri()};
  sim_.control("add 9");
  ChildOutcome r = runUntil(info, [](const ChildOutcome& o) {
    return contains(o.out, "iio:device9: pelmor-q8 (label: pelmor-q8-9)");
  });
  EXPECT_TRUE(contains(r.out, "iio:device9")) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "IIO context has 3 devices")) << r.out;
  sim_.control("unplug 3");
  r = runUntil(info, [](const ChildOutcome& o) { return !contains(o.out, "iio:device3"); });
  EXPECT_FALSE(contains(r.out, "iio:device3")) << r.out;
  EXPECT_TRUE(contains(r.out, "IIO context has 2 devices")) << r.out;
}

TEST_F(IiodClientsTest, IdentityAttributesTellWhichUnitItIsAndFollowReplugs) {
  const std::string prefix = "sim:" + sim_.busName() + "/unit-";
  const ChildOutcome info = runProgram({"iio_info", "-u", server_.uri()});
  ASSERT_EQ(info.exitStatus, 0) << info.err;
  EXPECT_TRUE(contains(info.out, "location value: " + prefix)) << info.out;
  for (const std::string a :
       {"serial_number value: none\n", "bcd_device value: 0000", "duplicate_id value: 0"})
    EXPECT_TRUE(contains(info.out, a)) << a << " not in:\n" << info.out;

  const std::string three = readDeviceAttr("pelmor-q8-3", "location");
  const std::string five = readDeviceAttr("pelmor-q8-5", "location");
  EXPECT_EQ(three.rfind(prefix, 0), 0U) << three;
  EXPECT_EQ(five.rfind(prefix, 0), 0U) << five;
  EXPECT_NE(three, five);
  EXPECT_EQ(readDeviceAttr("pelmor-q8-3", "serial_number"), "none");
  EXPECT_NE(attr({"-d", "pelmor-q8-3", "location", "usb 9-9"}).exitStatus, 0) << "read-only";

  const auto identityOf3 = [&] {
    return readDeviceAttr("pelmor-q8-3", "duplicate_id") + " " +
           readDeviceAttr("pelmor-q8-3", "location");
  };
  const auto waitForIdentity = [&](const auto& accept) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    std::string seen = identityOf3();
    while (!accept(seen) && std::chrono::steady_clock::now() < deadline) seen = identityOf3();
    return seen;
  };
  // A second unit under ID 3 is the one addressed now, and the attribute says another one is
  // there too; the other ID is not concerned.
  sim_.control("add 3");
  const std::string both = waitForIdentity([](const std::string& s) { return s[0] == '1'; });
  ASSERT_EQ(both.substr(0, 2), "1 ") << both;
  EXPECT_NE(both, "1 " + three) << "the newer unit has a place of its own";
  EXPECT_EQ(readDeviceAttr("pelmor-q8-5", "duplicate_id"), "0");
  // The first one pulled out: the newer one alone under the ID, where it was.
  sim_.control("unplug u1");
  const std::string alone = waitForIdentity([](const std::string& s) { return s[0] == '0'; });
  EXPECT_EQ(alone, "0 " + both.substr(2));
  // Plugged in again, the first one is addressed, at the new place its replugging gave it.
  sim_.control("plug u1");
  const std::string again = waitForIdentity([](const std::string& s) { return s[0] == '1'; });
  ASSERT_EQ(again.substr(0, 2), "1 ") << again;
  EXPECT_NE(again.substr(2), alone.substr(2));
  EXPECT_NE(again.substr(2), three) << "read anew, not kept from before";
  EXPECT_EQ(again.substr(2).rfind(prefix, 0), 0U) << again;
}

struct AttrCase {
  std::string name;
  std::string written;
  std::string readBack;  // empty: the write is refused
};

class IiodAttrTest : public IiodClientsTest, public ::testing::WithParamInterface<AttrCase> {};

TEST_P(IiodAttrTest, WritesAndReadsBackThroughIioAttr) {
  const AttrCase& c = GetParam();
  const std::string before = readDeviceAttr("pelmor-q8-3", c.name);
  const ChildOutcome w = attr({"-d", "pelmor-q8-3", c.name, c.written});
  if (c.readBack.empty()) {
    EXPECT_NE(w.exitStatus, 0) << c.name << "=" << c.written << " accepted: " << w.out;
    EXPECT_EQ(readDeviceAttr("pelmor-q8-3", c.name), before) << "a refused write changed it";
    return;
  }
  EXPECT_EQ(w.exitStatus, 0) << w.err;
  EXPECT_EQ(readDeviceAttr("pelmor-q8-3", c.name), c.readBack);
  // Another unit keeps its own settings.
  EXPECT_EQ(readDeviceAttr("pelmor-q8-5", c.name) == c.readBack, before == c.readBack)
      << c.name << " leaked to another unit";
}

std::string actualHz(int requestedHz) {
  char text[64];
  std::snprintf(text, sizeof text, "%.6f", 1e9 / PELMOR_IntClk(1'000'000'000 / requestedHz));
  std::string s(text);
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}

INSTANTIATE_TEST_SUITE_P(
    Attributes, IiodAttrTest,
    ::testing::Values(
        AttrCase{"sampling_frequency", "10000", "10000"},
        AttrCase{"sampling_frequency", "3000", actualHz(3000)},
        AttrCase{"sampling_frequency", "30000", ""},  // faster than the unit
        AttrCase{"sampling_frequency", "ten", ""}, AttrCase{"clock_source", "external", "external"},
        AttrCase{"clock_source", "crystal", ""},
        AttrCase{"trigger_type", "signal_above", "signal_above"},
        AttrCase{"trigger_type", "sometimes", ""},
        AttrCase{"trigger_channel", "voltage1", "voltage1"},
        AttrCase{"trigger_level", "3000", "3000"}, AttrCase{"trigger_level", "4096", ""},
        AttrCase{"trigger_hysteresis", "12", "12"}, AttrCase{"trigger_pretrigger", "1000", "1000"},
        AttrCase{"trigger_pretrigger", "1048577", ""},
        AttrCase{"clock_out_period_ns", "1500", "1500"}, AttrCase{"clock_out_period_ns", "999", ""},
        AttrCase{"unit_id", "4", ""}),
    [](const auto& info) {
      std::string name = info.param.name + "_" + info.param.written;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

TEST_F(IiodClientsTest, DigitalLinesAreTheUnitsOwn) {
  // An input reads what the simulator wires to it.
  EXPECT_EQ(readDeviceAttr("pelmor-q8-3", "dio0_level"), "0");
  sim_.control("input 3 0 high");
  EXPECT_EQ(readDeviceAttr("pelmor-q8-3", "dio0_level"), "1");
  EXPECT_EQ(readDeviceAttr("pelmor-q8-5", "dio0_level"), "0");
  // An output set over the network is what another program on the unit sees.
  EXPECT_EQ(attr({"-d", "pelmor-q8-3", "dio1_direction", "out"}).exitStatus, 0);
  EXPECT_EQ(attr({"-d", "pelmor-q8-3", "dio1_level", "1"}).exitStatus, 0);
  const ChildOutcome dio =
      runProgram({PELMORCTL_PATH, "dio", "3"}, {.env = {{"PELMOR_SIM_BUS", sim_.busName()}}});
  EXPECT_EQ(dio.out, "D0 input high\nD1 output-high high\n") << dio.err;
  EXPECT_EQ(readDeviceAttr("pelmor-q8-3", "dio1_direction"), "out");
  EXPECT_EQ(readDeviceAttr("pelmor-q8-3", "dio1_level"), "1");
  // The clock output takes D1 over.
  EXPECT_EQ(attr({"-d", "pelmor-q8-3", "clock_out_period_ns", "2000"}).exitStatus, 0);
  EXPECT_EQ(readDeviceAttr("pelmor-q8-3", "dio1_direction"), "clock");
  EXPECT_EQ(readDeviceAttr("pelmor-q8-3", "clock_out_period_ns"), "2000");
}

struct ReaddevCase {
  std::vector<std::string> channels;
  int mask;
};

class IiodReaddevTest : public IiodClientsTest,
                        public ::testing::WithParamInterface<ReaddevCase> {};

TEST_P(IiodReaddevTest, SamplesFollowTheCounterPatternOneByOne) {
  const ReaddevCase& c = GetParam();
  ASSERT_EQ(attr({"-d", "pelmor-q8-5", "sampling_frequency", "10000"}).exitStatus, 0);
  constexpr int kSamples = 5000;
  std::vector<std::string> argv = {
      "iio_readdev", "-u", server_.uri(), "-b", "512", "-s", std::to_string(kSamples),
      "pelmor-q8-5"};
  argv.insert(argv.end(), c.channels.begin(), c.channels.end());
  const ChildOutcome r = runProgram(argv);
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(checkCounterPattern(r.out, c.mask, kSamples), "");
  // Closing the buffer stopped the unit.
  EXPECT_TRUE(waitForAcquisition(5, "stopped"));
  EXPECT_EQ(readDeviceAttr("pelmor-q8-5", "recording_state"), "ended");
}

INSTANTIATE_TEST_SUITE_P(Channels, IiodReaddevTest,
                         ::testing::Values(ReaddevCase{{"voltage0", "voltage1"}, 3},
                                           ReaddevCase{{"voltage0"}, 1},
                                           ReaddevCase{{"voltage1"}, 2}),
                         [](const auto& info) {
                           std::string name;
                           for (const auto& ch : info.param.channels) name += ch;
                           return name;
                         });

TEST_F(IiodClientsTest, TheExternalClockPacesARecordingWhenSelected) {
  sim_.control("ext-clock 5 20000");
  ASSERT_EQ(attr({"-d", "pelmor-q8-5", "clock_source", "external"}).exitStatus, 0);
  const ChildOutcome r = runProgram(
      {"iio_readdev", "-u", server_.uri(), "-b", "256", "-s", "1000", "pelmor-q8-5", "voltage1"});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(checkCounterPattern(r.out, 2, 1000), "");
  EXPECT_TRUE(server_.waitForLog("pelmor-q8-5: recording for")) << server_.log();
  EXPECT_TRUE(contains(server_.log(), "external clock")) << server_.log();
}

TEST_F(IiodClientsTest, TheTriggerAttributesHoldTheRecordingUntilTheirEvent) {
  ASSERT_EQ(attr({"-d", "pelmor-q8-3", "trigger_type", "ext_rising"}).exitStatus, 0);
  ASSERT_EQ(attr({"-d", "pelmor-q8-3", "sampling_frequency", "10000"}).exitStatus, 0);
  RawClient client(server_.port());
  ASSERT_TRUE(client.send("TIMEOUT 300\r\nOPEN iio:device3 64 00000003\r\n"));
  ASSERT_EQ(client.line(), "0");
  ASSERT_EQ(client.line(), "0");
  // Armed, no edge yet: the read waits for samples until the time-out the client set.
  ASSERT_TRUE(client.send("READBUF iio:device3 256\r\n"));
  EXPECT_EQ(client.line(), "-110");  // -ETIMEDOUT
  EXPECT_EQ(readDeviceAttr("pelmor-q8-3", "recording_state"), "armed");
  sim_.control("edge 3 rising");
  ASSERT_TRUE(client.send("READBUF iio:device3 256\r\n"));
  std::string samples;
  for (bool first = true; samples.size() < 256; first = false) {
    const std::string line = client.line();
    ASSERT_FALSE(line.empty() || line[0] == '-' || line == "<no line>") << line;
    if (first) {
      EXPECT_EQ(client.line(), "00000003");
    }
    samples += client.bytes(std::stoul(line));
  }
  EXPECT_EQ(checkCounterPattern(samples, 3, 64), "");
  EXPECT_EQ(readDeviceAttr("pelmor-q8-3", "recording_state"), "triggered");
}

TEST_F(IiodClientsTest, PythonBindingsReadTheSameSamples) {
  const std::string script =
      "import iio, sys\n"
      "ctx = iio.Context(sys.argv[1])\n"
      "dev = ctx.find_device('pelmor-q8-3')\n"
      "dev.attrs['sampling_frequency'].value = '10000'\n"
      "for ch in dev.channels: ch.enabled = True\n"
      "buf = iio.Buffer(dev, 1000)\n"
      "data = b''\n"
      "for _ in range(3):\n"
      "    buf.refill()\n"
      "    data += buf.read()\n"
      "sys.stdout.buffer.write(data)\n";
  const ChildOutcome r = runProgram({"/usr/bin/python3", "-c", script, server_.uri()});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(checkCounterPattern(r.out, 3, 3000), "");
}

TEST_F(IiodClientsTest, EveryAttributeAtOnceAsLibiioUnpacksThem) {
  // libiio's read-all calls, which no packaged tool uses, through ctypes.
  const std::string script = R"(
import ctypes, sys
lib = ctypes.CDLL('libiio.so.0')
lib.iio_create_context_from_uri.restype = ctypes.c_void_p
lib.iio_context_find_device.restype = ctypes.c_void_p
lib.iio_context_find_device.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
lib.iio_device_find_channel.restype = ctypes.c_void_p
lib.iio_device_find_channel.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_bool]
CB = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p,
                      ctypes.c_size_t, ctypes.c_void_p)
lib.iio_device_attr_read_all.argtypes = [ctypes.c_void_p, CB, ctypes.c_void_p]
lib.iio_channel_attr_read_all.argtypes = [ctypes.c_void_p, CB, ctypes.c_void_p]
def show(_, attr, value, length, __):
    print(attr.decode() + '=' + ctypes.string_at(value, length).decode())
    return 0
cb = CB(show)
ctx = lib.iio_create_context_from_uri(sys.argv[1].encode())
dev = lib.iio_context_find_device(ctx, b'pelmor-q8-5')
print('device', lib.iio_device_attr_read_all(dev, cb, None))
chn = lib.iio_device_find_channel(dev, b'voltage1', False)
print('channel', lib.iio_channel_attr_read_all(chn, cb, None))
)";
  ASSERT_EQ(attr({"-d", "pelmor-q8-5", "trigger_type", "ext_falling"}).exitStatus, 0);
  const ChildOutcome r = runProgram({"/usr/bin/python3", "-c", script, server_.uri()});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  for (const std::string line :
       {"sampling_frequency=1000\n", "trigger_type=ext_falling\n", "dio1_direction=in\n",
        "end_reason=none\n", "label=pelmor-q8-5\nlocation=sim:", "duplicate_id=0\ndevice 0\n",
        "raw=2048\nscale=1.220703125\noffset=-2048\nchannel 0\n"})
    EXPECT_TRUE(contains(r.out, line)) << line << " not in:\n" << r.out;
}

TEST_F(IiodClientsTest, ASecondBufferOnAUnitIsBusyWhileAttributesStayReadable) {
  RawClient first(server_.port());
  ASSERT_TRUE(first.send("OPEN iio:device3 256 00000003\r\n"));
  ASSERT_EQ(first.line(), "0");
  ASSERT_TRUE(waitForAcquisition(3, "acquiring"));

  RawClient second(server_.port());
  ASSERT_TRUE(second.send("OPEN iio:device3 256 00000001\r\n"));
  EXPECT_EQ(second.line(), "-16");  // -EBUSY
  const ChildOutcome readdev =
      runProgram({"iio_readdev", "-u", server_.uri(), "-s", "16", "pelmor-q8-3", "voltage0"});
  EXPECT_NE(readdev.exitStatus, 0);
  EXPECT_TRUE(contains(readdev.err, "busy")) << readdev.err;
  // The other unit records meanwhile, and the busy one's attributes still read.
  ASSERT_TRUE(second.send("OPEN iio:device5 256 00000001\r\n"));
  EXPECT_EQ(second.line(), "0");
  // The soft trigger fires on the first sample that reaches the library: armed until then.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  std::string state = readDeviceAttr("pelmor-q8-3", "recording_state");
  while (state == "armed" && std::chrono::steady_clock::now() < deadline) {
    state = readDeviceAttr("pelmor-q8-3", "recording_state");
  }
  EXPECT_EQ(state, "triggered");
  EXPECT_EQ(readDeviceAttr("pelmor-q8-3", "trigger_type"), "soft");

  ASSERT_TRUE(first.send("CLOSE iio:device3\r\n"));
  EXPECT_EQ(first.line(), "0");
  EXPECT_TRUE(waitForAcquisition(3, "stopped"));
  ASSERT_TRUE(second.send("OPEN iio:device3 256 00000001\r\n"));
  EXPECT_EQ(second.line(), "0");
}

TEST_F(IiodClientsTest, AClientThatDisconnectsStopsItsRecording) {
  {
    RawClient client(server_.port());
    ASSERT_TRUE(client.send("OPEN iio:device5 256 00000003\r\nREADBUF iio:device5 400\r\n"));
    ASSERT_EQ(client.line(), "0");
    ASSERT_TRUE(waitForAcquisition(5, "acquiring"));
  }
  EXPECT_TRUE(waitForAcquisition(5, "stopped"));
  EXPECT_TRUE(server_.waitForLog("pelmor-q8-5: recording stopped: client disconnected"))
      << server_.log();
  EXPECT_EQ(readDeviceAttr("pelmor-q8-5", "end_reason"), "client disconnected");
  // The unit is free for the next client.
  RawClient next(server_.port());
  ASSERT_TRUE(next.send("OPEN iio:device5 256 00000003\r\n"));
  EXPECT_EQ(next.line(), "0");
}

TEST_F(IiodClientsTest, StoppingTheServerStopsTheRecordingsItServes) {
  RawClient client(server_.port());
  ASSERT_TRUE(client.send("OPEN iio:device3 256 00000003\r\nREADBUF iio:device3 100000000\r\n"));
  ASSERT_EQ(client.line(), "0");
  ASSERT_TRUE(waitForAcquisition(3, "acquiring"));
  EXPECT_EQ(server_.stop(), 0) << server_.log();
  EXPECT_TRUE(contains(server_.log(), "pelmor-q8-3: recording stopped: server stopping"))
      << server_.log();
  EXPECT_TRUE(waitForAcquisition(3, "stopped"));
  EXPECT_TRUE(client.closedByServer());
}

TEST_F(IiodClientsTest, ARecordingThatEndsByItselfEndsTheReadsWithAnError) {
  ASSERT_EQ(attr({"-d", "pelmor-q8-3", "sampling_frequency", "10000"}).exitStatus, 0);
  // iio_readdev asked for far more than it will get: the unit is pulled out under it.
  auto readdev = std::async(std::launch::async, [&] {
    return runProgram({"iio_readdev", "-u", server_.uri(), "-b", "256", "-s", "100000000",
                       "pelmor-q8-3", "voltage0", "voltage1"});
  });
  ASSERT_TRUE(waitForAcquisition(3, "acquiring"));
  ASSERT_TRUE(server_.waitForLog("pelmor-q8-3: recording for"));
  sim_.control("unplug 3");
  ASSERT_EQ(readdev.wait_for(30s), std::future_status::ready) << "iio_readdev did not end";
  const ChildOutcome r = readdev.get();
  // (iio_readdev itself exits 0 after saying so.)
  EXPECT_TRUE(contains(r.err, "Unable to refill buffer: No such device")) << r.err;
  EXPECT_TRUE(server_.waitForLog("pelmor-q8-3: recording ended by itself: unit gone"))
      << server_.log();
  // Whatever arrived before the end is whole and in order.
  EXPECT_EQ(checkCounterPattern(r.out, 3, static_cast<std::int64_t>(r.out.size() / 4)), "");

  // An overrun at the unit: the reads end with an error and the attribute tells why.
  RawClient client(server_.port());
  ASSERT_TRUE(client.send("OPEN iio:device5 256 00000001\r\n"));
  ASSERT_EQ(client.line(), "0");
  ASSERT_TRUE(waitForAcquisition(5, "acquiring"));
  sim_.control("fault 5 overrun");
  ASSERT_TRUE(client.send("READBUF iio:device5 200000000\r\n"));
  std::string line;
  bool first = true;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    line = client.line();
    if (line.empty() || line[0] == '-' || line == "<no line>") break;
    if (first) {
      EXPECT_EQ(client.line(), "00000001");  // the mask, before the first samples
    }
    first = false;
    client.bytes(std::stoul(line));
  }
  EXPECT_TRUE(!line.empty() && line[0] == '-') << "reads ended with: " << line;
  EXPECT_EQ(line, "-5");  // -EIO
  EXPECT_EQ(readDeviceAttr("pelmor-q8-5", "end_reason"),
            "ended at the unit (FIFO overrun or USB error)");
}

}  // namespace
}  // namespace pelmor::testing
