// The protocol core on its own: command lines, line framing, peer networks, the device model.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "command_parser.h"
#include "device_model.h"
#include "line_buffer.h"
#include "peer_filter.h"

namespace pelmor::iiod {
namespace {

struct ParseCase {
  std::string line;
  CommandKind kind;
  std::string device = "";
  AttrScope scope = AttrScope::Device;
  std::string channel = "";
  std::string attribute = "";
  std::uint64_t number = 0;
  std::string mask = "";
};

class ParseCommandTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseCommandTest, ParsesWhatTheClientAsks) {
  const ParseCase& c = GetParam();
  const Command got = parseCommand(c.line);
  EXPECT_EQ(got.kind, c.kind) << c.line;
  if (c.kind == CommandKind::Invalid) return;
  EXPECT_EQ(got.device, c.device) << c.line;
  EXPECT_EQ(got.scope, c.scope) << c.line;
  EXPECT_EQ(got.channel, c.channel) << c.line;
  EXPECT_EQ(got.attribute, c.attribute) << c.line;
  EXPECT_EQ(got.number, c.number) << c.line;
  EXPECT_EQ(got.mask, c.mask) << c.line;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ParseCommandTest,
    ::testing::Values(
        // The lines libiio's network back-end sends, with their line ends.
        ParseCase{"VERSION\r", CommandKind::Version}, ParseCase{"PRINT\r", CommandKind::Print},
        ParseCase{"ZPRINT\r", CommandKind::ZPrint}, ParseCase{"exit", CommandKind::Exit},
        ParseCase{"\r", CommandKind::Empty}, ParseCase{"", CommandKind::Empty},
        ParseCase{"TIMEOUT 2500\r", CommandKind::Timeout, "", AttrScope::Device, "", "", 2500},
        ParseCase{"OPEN iio:device3 256 00000003\r", CommandKind::Open, "iio:device3",
                  AttrScope::Device, "", "", 256, "00000003"},
        ParseCase{"CLOSE iio:device3\r", CommandKind::Close, "iio:device3"},
        ParseCase{"READBUF iio:device3 1024\r", CommandKind::ReadBuf, "iio:device3",
                  AttrScope::Device, "", "", 1024},
        ParseCase{"READ iio:device3 sampling_frequency\r", CommandKind::Read, "iio:device3",
                  AttrScope::Device, "", "sampling_frequency"},
        ParseCase{"READ iio:device3 \r", CommandKind::Read, "iio:device3"},
        ParseCase{"READ iio:device3 INPUT voltage1 raw\r", CommandKind::Read, "iio:device3",
                  AttrScope::Channel, "voltage1", "raw"},
        ParseCase{"READ iio:device3 DEBUG direct_reg\r", CommandKind::Read, "iio:device3",
                  AttrScope::Debug, "", "direct_reg"},
        ParseCase{"READ iio:device3 BUFFER length\r", CommandKind::Read, "iio:device3",
                  AttrScope::Buffer, "", "length"},
        ParseCase{"WRITE iio:device3 dio0_level 2\r", CommandKind::Write, "iio:device3",
                  AttrScope::Device, "", "dio0_level", 2},
        ParseCase{"WRITE iio:device3 INPUT voltage0 raw 5\r", CommandKind::Write, "iio:device3",
                  AttrScope::Channel, "voltage0", "raw", 5},
        ParseCase{"GETTRIG iio:device3\r", CommandKind::GetTrig, "iio:device3"},
        ParseCase{"SETTRIG iio:device3\r", CommandKind::SetTrig, "iio:device3"},
        ParseCase{"SET iio:device3 BUFFERS_COUNT 4\r", CommandKind::SetBuffersCount, "iio:device3",
                  AttrScope::Device, "", "", 4},
        // What no client may send.
        ParseCase{"VERSION extra", CommandKind::Invalid},
        ParseCase{"TIMEOUT -1", CommandKind::Invalid},
        ParseCase{"TIMEOUT 99999999999999999999999", CommandKind::Invalid},
        ParseCase{"OPEN iio:device3 256", CommandKind::Invalid},
        ParseCase{"OPEN iio:device3 x 00000003", CommandKind::Invalid},
        ParseCase{"OPEN iio:device3 1 00000003 LATER", CommandKind::Invalid},
        ParseCase{"READBUF iio:device3", CommandKind::Invalid},
        ParseCase{"READBUF iio:device3 0x10", CommandKind::Invalid},
        ParseCase{"WRITE iio:device3 dio0_level", CommandKind::Invalid},
        ParseCase{"WRITE iio:device3 INPUT", CommandKind::Invalid},
        ParseCase{"READ iio:device3 INPUT", CommandKind::Invalid},
        ParseCase{"READ iio:device3 a b", CommandKind::Invalid},
        ParseCase{"SET iio:device3 OTHER 4", CommandKind::Invalid},
        ParseCase{"CLOSE", CommandKind::Invalid}, ParseCase{"FROBNICATE", CommandKind::Invalid},
        ParseCase{std::string("PRI\0NT", 6), CommandKind::Invalid}));

TEST(LineBufferTest, CutsLinesAcrossArrivalsAndKeepsPayloadBytes) {
  LineBuffer in(64);
  std::string line;
  in.append("VERS", 4);
  EXPECT_EQ(in.nextLine(line), LineBuffer::Next::NeedMore);
  in.append("ION\r\nWRITE d a 3\r\nab\nCL", 23);
  ASSERT_EQ(in.nextLine(line), LineBuffer::Next::Line);
  EXPECT_EQ(line, "VERSION\r");
  ASSERT_EQ(in.nextLine(line), LineBuffer::Next::Line);
  EXPECT_EQ(line, "WRITE d a 3\r");
  char payload[3];
  ASSERT_EQ(in.take(payload, 3), 3U);  // a payload may hold a line end
  EXPECT_EQ(std::string(payload, 3), "ab\n");
  EXPECT_EQ(in.nextLine(line), LineBuffer::Next::NeedMore);
  in.append("OSE d\n", 6);
  ASSERT_EQ(in.nextLine(line), LineBuffer::Next::Line);
  EXPECT_EQ(line, "CLOSE d");
}

TEST(LineBufferTest, AnOverlongLineIsReportedOnceAndSkippedToItsEnd) {
  LineBuffer in(16);
  std::string line;
  const std::string flood(100, 'x');
  in.append(flood.data(), flood.size());
  EXPECT_EQ(in.nextLine(line), LineBuffer::Next::Overlong);
  EXPECT_EQ(in.buffered(), 0U);  // nothing of it is held
  in.append(flood.data(), flood.size());
  EXPECT_EQ(in.nextLine(line), LineBuffer::Next::NeedMore);
  EXPECT_EQ(in.buffered(), 0U);
  in.append("xx\nPRINT\n", 9);
  ASSERT_EQ(in.nextLine(line), LineBuffer::Next::Line);
  EXPECT_EQ(line, "PRINT");
  // One that arrives whole with its line end is refused the same way.
  const std::string whole = std::string(40, 'y') + "\nEXIT\n";
  in.append(whole.data(), whole.size());
  EXPECT_EQ(in.nextLine(line), LineBuffer::Next::Overlong);
  ASSERT_EQ(in.nextLine(line), LineBuffer::Next::Line);
  EXPECT_EQ(line, "EXIT");
}

struct NetworkCase {
  std::string network;
  std::string address;
  bool inside;
};

class NetworkTest : public ::testing::TestWithParam<NetworkCase> {};

std::optional<Address16> addressOf(const std::string& text) {
  const auto host = parseNetwork(text);
  if (!host) return std::nullopt;
  return host->base;
}

TEST_P(NetworkTest, AdmitsExactlyThePeersInside) {
  const NetworkCase& c = GetParam();
  const auto network = parseNetwork(c.network);
  ASSERT_TRUE(network) << c.network;
  const auto address = addressOf(c.address);
  ASSERT_TRUE(address) << c.address;
  EXPECT_EQ(contains(*network, *address), c.inside) << c.network << " " << c.address;
}

INSTANTIATE_TEST_SUITE_P(
    Cidr, NetworkTest,
    ::testing::Values(NetworkCase{"127.0.0.0/8", "127.1.2.3", true},
                      NetworkCase{"127.0.0.0/8", "128.0.0.1", false},
                      NetworkCase{"192.168.1.0/25", "192.168.1.127", true},
                      NetworkCase{"192.168.1.0/25", "192.168.1.128", false},
                      NetworkCase{"10.0.0.7", "10.0.0.7", true},
                      NetworkCase{"10.0.0.7", "10.0.0.8", false},
                      NetworkCase{"0.0.0.0/0", "203.0.113.9", true},
                      NetworkCase{"0.0.0.0/0", "::1", false},  // an IPv4 rule is no IPv6 one
                      NetworkCase{"::1/128", "::1", true}, NetworkCase{"fd00::/8", "fdab::1", true},
                      NetworkCase{"fd00::/8", "fe80::1", false},
                      NetworkCase{"::ffff:0:0/96", "10.1.1.1", true}));

TEST(NetworkTest, RefusesMalformedNetworks) {
  for (const char* text : {"", "/8", "10.0.0.0/33", "10.0.0.0/", "10.0.0.0/-1", "::/129", "10.0.0",
                           "example.org", "10.0.0.0/8/8", "1.2.3.4 /8"})
    EXPECT_FALSE(parseNetwork(text)) << text;
}

TEST(NetworkTest, AnEmptyAllowListAdmitsEveryone) {
  EXPECT_TRUE(admitted({}, *addressOf("198.51.100.1")));
  EXPECT_FALSE(admitted({*parseNetwork("10.0.0.0/8")}, *addressOf("198.51.100.1")));
}

struct ListenCase {
  std::string text;
  bool valid;
  std::string host = "";
  std::uint16_t port = 0;
};

class ListenAddressTest : public ::testing::TestWithParam<ListenCase> {};

TEST_P(ListenAddressTest, Parses) {
  const ListenCase& c = GetParam();
  const auto got = parseListenAddress(c.text, 30431);
  ASSERT_EQ(got.has_value(), c.valid) << c.text;
  if (!got) return;
  EXPECT_EQ(got->host, c.host);
  EXPECT_EQ(got->port, c.port);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, ListenAddressTest,
    ::testing::Values(ListenCase{"127.0.0.1", true, "127.0.0.1", 30431},
                      ListenCase{"0.0.0.0:0", true, "0.0.0.0", 0},
                      ListenCase{"10.1.2.3:5000", true, "10.1.2.3", 5000},
                      ListenCase{"::", true, "::", 30431}, ListenCase{"[::1]:7", true, "::1", 7},
                      ListenCase{"[::1]", true, "::1", 30431}, ListenCase{"127.0.0.1:65536", false},
                      ListenCase{"127.0.0.1:", false}, ListenCase{"[::1]:", false},
                      ListenCase{"localhost:80", false}, ListenCase{"[::1", false}));

TEST(DeviceModelTest, FindsUnitsByIdLabelAndNameAmongThePresentOnly) {
  std::array<bool, kUnitCount> present{};
  present[3] = present[12] = true;
  EXPECT_EQ(findUnit("iio:device12", present), 12);
  EXPECT_EQ(findUnit("pelmor-q8-3", present), 3);
  EXPECT_EQ(findUnit("pelmor-q8", present), 3);
  EXPECT_EQ(findUnit("iio:device4", present), std::nullopt);
  EXPECT_EQ(findUnit("pelmor-q8-4", present), std::nullopt);
  EXPECT_EQ(findUnit("iio:device", present), std::nullopt);
  EXPECT_EQ(findChannel("voltage1", false), 1);
  EXPECT_EQ(findChannel("voltage1", true), std::nullopt);
  EXPECT_EQ(findChannel("voltage2", false), std::nullopt);
}

TEST(DeviceModelTest, TheContextListsThePresentUnitsWithTheirScanFormat) {
  std::array<bool, kUnitCount> present{};
  present[0] = present[15] = true;
  const std::string xml = contextXml(present, "9.9");
  EXPECT_NE(xml.find("<device id=\"iio:device0\" name=\"pelmor-q8\" label=\"pelmor-q8-0\""),
            std::string::npos);
  EXPECT_NE(xml.find("id=\"iio:device15\""), std::string::npos);
  EXPECT_EQ(xml.find("id=\"iio:device1\""), std::string::npos);
  EXPECT_NE(xml.find("format=\"le:u12/16&gt;&gt;0\""), std::string::npos);
  int devices = 0;
  for (auto at = xml.find("<device "); at != std::string::npos; at = xml.find("<device ", at + 1))
    ++devices;
  EXPECT_EQ(devices, 2);
  // Each device lists the attributes that tell which unit it is, after its ID and label.
  const std::size_t deviceStart = xml.find("<device ");
  const std::string firstDevice =
      xml.substr(deviceStart, xml.find("</device>", deviceStart) - deviceStart);
  std::size_t at = 0;
  for (const char* name :
       {"unit_id", "label", "location", "serial_number", "bcd_device", "duplicate_id"}) {
    const std::size_t next = firstDevice.find("<attribute name=\"" + std::string(name) + "\"");
    ASSERT_NE(next, std::string::npos) << name;
    EXPECT_GT(next, at) << name << " out of order";
    at = next;
  }
  present = {};
  EXPECT_EQ(contextXml(present, "9.9").find("<device"), std::string::npos);
}

struct IdentityCase {
  UnitIdentity identity;
  std::string location, serial, bcdDevice, duplicateId;
};

class IdentityAttributeTest : public ::testing::TestWithParam<IdentityCase> {};

TEST_P(IdentityAttributeTest, EachFieldReadsAsLinuxUsbAttributesWriteIt) {
  const IdentityCase& c = GetParam();
  EXPECT_EQ(identityAttribute("location", c.identity), c.location);
  EXPECT_EQ(identityAttribute("serial_number", c.identity), c.serial);
  EXPECT_EQ(identityAttribute("bcd_device", c.identity), c.bcdDevice);
  EXPECT_EQ(identityAttribute("duplicate_id", c.identity), c.duplicateId);
  for (const char* name : {"location", "serial_number", "bcd_device", "duplicate_id"}) {
    EXPECT_TRUE(isIdentityAttribute(name)) << name;
    EXPECT_TRUE(isDeviceAttribute(name)) << name;
  }
  for (const char* name : {"unit_id", "label", "serial", "bcdDevice", ""}) {
    EXPECT_EQ(identityAttribute(name, c.identity), std::nullopt) << name;
    EXPECT_FALSE(isIdentityAttribute(name)) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Units, IdentityAttributeTest,
    ::testing::Values(
        // A simulated unit: no descriptor fields.
        IdentityCase{{"sim:bench/unit-7", "", 0, false}, "sim:bench/unit-7", "none", "0000", "0"},
        // A real one behind a hub, with its serial, under an ID another unit reports too.
        IdentityCase{
            {"usb 1-2.4", "PQ8-00123", 0x0102, true}, "usb 1-2.4", "PQ8-00123", "0102", "1"},
        IdentityCase{{"usb 3-1", "", 0xabcd, false}, "usb 3-1", "none", "abcd", "0"},
        // No location known (never so from the library, but no empty value either).
        IdentityCase{{"", "", 0, false}, "none", "none", "0000", "0"}));

}  // namespace
}  // namespace pelmor::iiod
