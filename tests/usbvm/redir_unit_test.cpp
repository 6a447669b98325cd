// pelmor-redir's unit against a usbredir parser playing QEMU's part on the other end of a
// socket pair: what it announces, its descriptors, and its two bulk endpoints.
#include "redir_unit.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>

#include "guest_peer.h"
#include "redir_descriptors.h"

namespace pelmor::redir {
namespace {

using testing::Bytes;
using testing::GuestPeer;

// Bits of the first setup byte as USB defines it: bit 7 set means data flows to the host, and the
// low five bits name the recipient, with 0 for the device.
constexpr std::uint8_t kDeviceToHost = 0x80;
constexpr std::uint8_t kToEndpoint = 0x02;  // recipient: an endpoint
constexpr std::uint8_t kGetDescriptor = 6;
constexpr std::uint8_t kClearFeature = 1;

// The unit holds one end of a socket pair and the scripted guest the other. Nothing runs in the
// background, so a request has no effect until a test calls pump(), and several requests can be
// queued before the unit sees the first.
class RedirUnitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    unit.attach(sim::UniqueFd(ends[0]));
    guest = std::make_unique<GuestPeer>(sim::UniqueFd(ends[1]));
    pump();
  }

  // Both ends run in this thread: a few rounds settle every exchange of a test.
  void pump() {
    // The guest goes first in a round, so what it has queued can reach the unit in that same
    // round. A fault may make the unit leave between rounds, hence the attached() check before
    // each service().
    for (int round = 0; round < 8; ++round) {
      guest->exchange();
      if (unit.attached()) unit.service();
    }
    // The last service() may have written replies, and this extra exchange lets the guest collect
    // them.
    guest->exchange();
  }

  // Bulk transfers are refused until a configuration is set, so tests that use the bulk endpoints
  // call this first.
  void configure() {
    const auto id = guest->setConfiguration(kConfigurationValue);
    pump();
    ASSERT_TRUE(guest->configurationReplies.contains(id));
    ASSERT_EQ(guest->configurationReplies[id].status, usb_redir_success);
  }

  // Empty means that the transfer is still waiting. It looks up with find(), because operator[]
  // would insert a blank reply and make a waiting transfer look finished.
  std::optional<testing::BulkReply> bulkReply(std::uint64_t id) {
    const auto found = guest->bulkReplies.find(id);
    if (found == guest->bulkReplies.end()) return std::nullopt;
    return found->second;
  }

  // Declared before unit, which is constructed from it: members are initialized in declaration
  // order. No test here moves the clock.
  firmware::ManualClock clock;
  // The ID 5 is what the tests expect back as the one-byte reply to "Z".
  RedirUnit unit{clock, firmware::UnitSetup{.deviceId = 5}, nullptr};
  std::unique_ptr<GuestPeer> guest;
};

TEST_F(RedirUnitTest, AnnouncesTheUnitOnItsPeersHello) {
  ASSERT_TRUE(guest->connected && guest->interfaces && guest->endpoints);
  EXPECT_EQ(guest->connected->vendor_id, kVendorId);
  EXPECT_EQ(guest->connected->product_id, kProductId);
  EXPECT_EQ(guest->connected->speed, usb_redir_speed_high);
  EXPECT_EQ(guest->connected->device_class, kVendorClass);
  EXPECT_EQ(guest->interfaces->interface_count, 1u);
  EXPECT_EQ(guest->interfaces->interface_class[0], kVendorClass);
  // usbredir's endpoint slots: OUT n at n, IN n at 16 + n.
  const auto& endpoints = *guest->endpoints;
  // Walks the whole table, so an endpoint announced by mistake fails as surely as a missing one.
  // The two bulk slots are 1 (OUT 1) and 18 (IN 2).
  for (int slot = 0; slot < 32; ++slot) {
    const bool bulk = slot == 1 || slot == 16 + 2;
    const bool control = slot == 0 || slot == 16;
    const std::uint8_t want = bulk      ? usb_redir_type_bulk
                              : control ? usb_redir_type_control
                                        : usb_redir_type_invalid;
    EXPECT_EQ(endpoints.type[slot], want) << "slot " << slot;
    if (bulk) {
      EXPECT_EQ(endpoints.max_packet_size[slot], kBulkPacket) << "slot " << slot;
    }
  }
}

// One GET_DESCRIPTOR request and its expected outcome. The answer is cut to the length the host
// asks for: the 18-byte device descriptor read with length 8 gives 8 bytes, while the 32-byte
// configuration read with length 255 gives 32.
struct DescriptorCase {
  const char* name;
  // Descriptor type in the high byte and index in the low byte, so 0x0201 asks for configuration
  // index 1, the second one.
  std::uint16_t value;
  std::uint16_t length;
  bool answered;
  // Bytes expected back; 0 where the request stalls.
  std::size_t size;
};

class RedirDescriptorTest : public RedirUnitTest,
                            public ::testing::WithParamInterface<DescriptorCase> {};

TEST_P(RedirDescriptorTest, AnswersGetDescriptorAsTheUnit) {
  const auto& c = GetParam();
  const auto id = guest->control(kDeviceToHost, kGetDescriptor, c.value, 0, c.length);
  pump();
  ASSERT_TRUE(guest->controlReplies.contains(id));
  const auto& reply = guest->controlReplies[id];
  EXPECT_EQ(reply.header.status, c.answered ? usb_redir_success : usb_redir_stall);
  ASSERT_EQ(reply.data.size(), c.size);
  // Only the full descriptor is looked into, since the 8-byte read ends before the IDs at offsets
  // 8 to 11. Those are little-endian, and the shift binds tighter than the OR, so the second byte
  // becomes the high one.
  if (c.value == 0x0100 && c.size == 18) {
    EXPECT_EQ(reply.data[4], kVendorClass);
    EXPECT_EQ(reply.data[8] | reply.data[9] << 8, kVendorId);
    EXPECT_EQ(reply.data[10] | reply.data[11] << 8, kProductId);
  }
  // Offset 18 skips the 9-byte configuration descriptor and the 9-byte interface descriptor; two
  // endpoint descriptors of 7 bytes each then make up the 32.
  if (c.value == 0x0200 && c.size == 32) {
    // The two endpoint descriptors close the configuration: address, bulk, 512 bytes.
    EXPECT_EQ(Bytes(reply.data.begin() + 18, reply.data.end()),
              (Bytes{7, 5, kOutEndpoint, 2, 0x00, 0x02, 0, 7, 5, kInEndpoint, 2, 0x00, 0x02, 0}));
  }
}

// The lambda makes each case's name part of the test's name, where gtest accepts only letters,
// digits and underscores. Names must also differ within the suite.
INSTANTIATE_TEST_SUITE_P(
    Descriptors, RedirDescriptorTest,
    ::testing::Values(DescriptorCase{"device", 0x0100, 18, true, 18},
                      DescriptorCase{"deviceFirstEight", 0x0100, 8, true, 8},
                      DescriptorCase{"configurationHeader", 0x0200, 9, true, 9},
                      DescriptorCase{"configurationWhole", 0x0200, 255, true, 32},
                      DescriptorCase{"stringStalls", 0x0300, 255, false, 0},
                      DescriptorCase{"qualifierStalls", 0x0600, 10, false, 0},
                      DescriptorCase{"secondConfigurationStalls", 0x0201, 9, false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Request 0 is GET_STATUS, answered with two little-endian bytes. Bit 0 means self-powered for a
// device but halted for an endpoint, so {1, 0} and {0, 0} are both the healthy answers.
TEST_F(RedirUnitTest, GetStatusSaysSelfPoweredAndNotHalted) {
  const auto device = guest->control(kDeviceToHost, 0, 0, 0, 2);
  const auto endpoint = guest->control(kDeviceToHost | kToEndpoint, 0, 0, kInEndpoint, 2);
  pump();
  ASSERT_TRUE(guest->controlReplies.contains(device) && guest->controlReplies.contains(endpoint));
  EXPECT_EQ(guest->controlReplies[device].data, (Bytes{1, 0}));
  EXPECT_EQ(guest->controlReplies[endpoint].data, (Bytes{0, 0}));
}

// The transfer must end at once with an error status; left pending, it would look to the guest
// like a unit with nothing to say.
TEST_F(RedirUnitTest, BulkBeforeConfigurationIsRefused) {
  const auto id = guest->bulkOut(kOutEndpoint, testing::frame("Z"));
  pump();
  ASSERT_TRUE(bulkReply(id));
  EXPECT_EQ(bulkReply(id)->header.status, usb_redir_inval);
}

TEST_F(RedirUnitTest, InWaitsForTheReplyOfALaterCommand) {
  configure();
  const auto in = guest->bulkIn(kInEndpoint, 64);
  // Delivers the IN on its own, so that the unit holds a waiting read before any command exists to
  // answer it.
  pump();
  EXPECT_FALSE(bulkReply(in)) << "nothing to read yet: the transfer waits, as on the wire";
  const auto out = guest->bulkOut(kOutEndpoint, testing::frame("Z"));
  pump();
  ASSERT_TRUE(bulkReply(out));
  EXPECT_EQ(bulkReply(out)->header.status, usb_redir_success);
  EXPECT_EQ(bulkReply(out)->length(), 3u) << "the whole frame taken";
  ASSERT_TRUE(bulkReply(in));
  EXPECT_EQ(bulkReply(in)->header.status, usb_redir_success);
  EXPECT_EQ(bulkReply(in)->data, Bytes{5}) << "the unit's device ID";
}

// Both reads have room for 512 bytes, so the one-byte and three-byte replies would fit together in
// the first. They must still arrive apart, because the end of a transfer is what marks the end of
// a message.
TEST_F(RedirUnitTest, RepliesComeOneMessagePerTransferInOrder) {
  configure();
  guest->bulkOut(kOutEndpoint, testing::frame("Z"));
  guest->bulkOut(kOutEndpoint, testing::frame("C"));
  const auto first = guest->bulkIn(kInEndpoint, 512);
  const auto second = guest->bulkIn(kInEndpoint, 512);
  pump();
  ASSERT_TRUE(bulkReply(first) && bulkReply(second));
  EXPECT_EQ(bulkReply(first)->data, Bytes{5});
  EXPECT_EQ(bulkReply(second)->data, (Bytes{2, 0, 0})) << "stopped, empty FIFO";
}

// The reply to "C" has three bytes, {2, 0, 0}. A one-byte read gets the first of them together
// with the babble status, so the guest can tell that it was cut.
TEST_F(RedirUnitTest, ShorterReadThanTheReplyIsABabble) {
  configure();
  guest->bulkOut(kOutEndpoint, testing::frame("C"));
  const auto in = guest->bulkIn(kInEndpoint, 1);
  pump();
  ASSERT_TRUE(bulkReply(in));
  EXPECT_EQ(bulkReply(in)->header.status, usb_redir_babble);
  EXPECT_EQ(bulkReply(in)->data, Bytes{2});
}

TEST_F(RedirUnitTest, CancelledInTransferEndsCancelledAndTakesNoLaterReply) {
  configure();
  const auto in = guest->bulkIn(kInEndpoint, 64);
  pump();
  guest->cancel(in);
  pump();
  ASSERT_TRUE(bulkReply(in));
  EXPECT_EQ(bulkReply(in)->header.status, usb_redir_cancelled);
  // If the cancelled transfer were still queued, it would take this reply and the next read would
  // be left waiting.
  guest->bulkOut(kOutEndpoint, testing::frame("Z"));
  const auto next = guest->bulkIn(kInEndpoint, 64);
  pump();
  ASSERT_TRUE(bulkReply(next));
  EXPECT_EQ(bulkReply(next)->data, Bytes{5});
}

TEST_F(RedirUnitTest, SilentUnitActsButItsRepliesNeverComeNotEvenLater) {
  configure();
  unit.setAnswering(false);
  guest->bulkOut(kOutEndpoint, testing::frame("B000"));  // starts an acquisition
  const auto lost = guest->bulkIn(kInEndpoint, 64);
  // The unit has to process the command while it is silent; without this pump it would first see
  // "B000" after answering is back on.
  pump();
  EXPECT_FALSE(bulkReply(lost));
  // The cancel goes ahead of "C" on the same stream, so the abandoned read is gone before there is
  // a reply it could take.
  guest->cancel(lost);  // the guest's time-out
  unit.setAnswering(true);
  guest->bulkOut(kOutEndpoint, testing::frame("C"));
  const auto status = guest->bulkIn(kInEndpoint, 64);
  pump();
  ASSERT_TRUE(bulkReply(status));
  ASSERT_FALSE(bulkReply(status)->data.empty());
  // A first byte of 0 stands for acquiring, against 2 for stopped in the other tests, so it proves
  // that "B000" was carried out although its reply was dropped.
  EXPECT_EQ(bulkReply(status)->data.front(), 0) << "acquiring: the command acted";
}

// Request CLEAR_FEATURE with value 0 is ENDPOINT_HALT, and the index carries the endpoint's
// address. The reply to "Z" is already waiting when the clear arrives. Sizes tell the two replies
// apart: one byte for "Z", three for "C".
TEST_F(RedirUnitTest, ClearingTheInHaltDropsWaitingReplies) {
  configure();
  guest->bulkOut(kOutEndpoint, testing::frame("Z"));
  pump();
  const auto clear = guest->control(kToEndpoint, kClearFeature, 0, kInEndpoint, 0);
  pump();
  ASSERT_TRUE(guest->controlReplies.contains(clear));
  EXPECT_EQ(guest->controlReplies[clear].header.status, usb_redir_success);
  guest->bulkOut(kOutEndpoint, testing::frame("C"));
  const auto in = guest->bulkIn(kInEndpoint, 64);
  pump();
  ASSERT_TRUE(bulkReply(in));
  EXPECT_EQ(bulkReply(in)->data.size(), 3u) << "C's reply, not Z's stale one";
}

// A fault to arm and what the read after a "C" command should then show. Where answered is false,
// status and reply are not looked at.
struct FaultCase {
  const char* name;
  firmware::Fault fault;
  bool answered;        // false: the IN transfer still waits
  std::uint8_t status;  // of the IN transfer that asked for C's reply
  Bytes reply;
};

class RedirFaultTest : public RedirUnitTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(RedirFaultTest, ArmedFaultActsOnTheNextCommand) {
  const auto& c = GetParam();
  configure();
  // Armed after configure() and before the command is sent, so that the fault is in place when "C"
  // arrives.
  ASSERT_TRUE(unit.armFault(c.fault));
  guest->bulkOut(kOutEndpoint, testing::frame("C"));
  const auto in = guest->bulkIn(kInEndpoint, 64);
  pump();
  ASSERT_EQ(bulkReply(in).has_value(), c.answered);
  if (!c.answered) return;
  EXPECT_EQ(bulkReply(in)->header.status, c.status);
  EXPECT_EQ(bulkReply(in)->data, c.reply);
}

using firmware::FaultKind;
// A fault with letter 0 hits "C", while one for 'Z' leaves it alone and the full {2, 0, 0} comes
// back. The short reply's 1 is the number of bytes kept: {2}, with a success status, unlike the
// babble of a read that is too short.
INSTANTIATE_TEST_SUITE_P(
    Faults, RedirFaultTest,
    ::testing::Values(
        FaultCase{"noReply", {FaultKind::NoReply, 0, std::nullopt}, false, 0, {}},
        FaultCase{"shortReply", {FaultKind::ShortReply, 0, 1}, true, usb_redir_success, {2}},
        FaultCase{"stall", {FaultKind::Stall, 0, std::nullopt}, true, usb_redir_stall, {}},
        FaultCase{"onlyForItsLetter",
                  {FaultKind::NoReply, 'Z', std::nullopt},
                  true,
                  usb_redir_success,
                  {2, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// The OUT transfer is still acknowledged, so the guest sees the command accepted and only then
// loses the device. leftByItself() tells this case from a peer that closed the connection.
TEST_F(RedirUnitTest, UnplugMidTransferTakesTheFrameThenLeaves) {
  configure();
  ASSERT_TRUE(unit.armFault({FaultKind::UnplugMidTransfer, 0, std::nullopt}));
  const auto out = guest->bulkOut(kOutEndpoint, testing::frame("Z"));
  pump();
  ASSERT_TRUE(bulkReply(out));
  EXPECT_EQ(bulkReply(out)->header.status, usb_redir_success);
  EXPECT_FALSE(unit.attached());
  EXPECT_TRUE(unit.leftByItself());
  EXPECT_FALSE(unit.armFault({})) << "nothing to arm while unplugged";
}

TEST_F(RedirUnitTest, OverrunNeedsARunningAcquisition) {
  configure();
  EXPECT_FALSE(unit.forceOverrun());
  // The refusal above comes from a stopped unit; "B000" starts the acquisition that makes the same
  // call succeed.
  guest->bulkOut(kOutEndpoint, testing::frame("B000"));
  pump();
  EXPECT_TRUE(unit.forceOverrun());
}

// Calls service() directly because pump() needs the guest, which is gone. A single call has to
// notice the closed socket and return false.
TEST_F(RedirUnitTest, PeerClosingDetachesTheUnit) {
  guest.reset();
  EXPECT_FALSE(unit.service());
  EXPECT_FALSE(unit.attached());
  EXPECT_FALSE(unit.leftByItself());
}

TEST_F(RedirUnitTest, ReattachingStartsTheFirmwareAfresh) {
  configure();
  guest->bulkOut(kOutEndpoint, testing::frame("B000"));
  pump();
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  // Attaches a new connection while the old one is still up and an acquisition is running, so both
  // the USB state and the firmware state have something to lose.
  unit.attach(sim::UniqueFd(ends[0]));
  guest = std::make_unique<GuestPeer>(sim::UniqueFd(ends[1]));
  pump();
  EXPECT_EQ(unit.configuration(), 0) << "a new device: not configured";
  configure();
  guest->bulkOut(kOutEndpoint, testing::frame("C"));
  const auto in = guest->bulkIn(kInEndpoint, 64);
  pump();
  ASSERT_TRUE(bulkReply(in));
  // An acquisition carried over from before the reattach would show 0 as the first byte instead of
  // 2.
  EXPECT_EQ(bulkReply(in)->data, (Bytes{2, 0, 0})) << "stopped after the power cycle";
}

// A unit with a serial number offers the language list and that one string; a unit without one
// (above) offers no strings at all.
struct SerialCase {
  const char* name;
  std::uint16_t value;
  std::uint16_t length;
  std::optional<Bytes> want;
};

class RedirSerialDescriptorTest : public ::testing::TestWithParam<SerialCase> {};

TEST_P(RedirSerialDescriptorTest, SerialNumberStringWhenTheUnitHasOne) {
  const auto& c = GetParam();
  EXPECT_EQ(standardDescriptor(c.value, c.length, "RDR0005"), c.want);
}

constexpr std::uint8_t kString = 3;
const Bytes kSerialUtf16{16, kString, 'R', 0, 'D', 0, 'R', 0, '0', 0, '0', 0, '0', 0, '5', 0};

INSTANTIATE_TEST_SUITE_P(
    Strings, RedirSerialDescriptorTest,
    ::testing::Values(SerialCase{"languages", 0x0300, 255, Bytes{4, kString, 0x09, 0x04}},
                      SerialCase{"serial", 0x0300 | kSerialIndex, 255, kSerialUtf16},
                      SerialCase{"serialLengthFirst", 0x0300 | kSerialIndex, 2, Bytes{16, kString}},
                      SerialCase{"otherStringStalls", 0x0301, 255, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RedirSerialDescriptor, DeviceDescriptorNamesTheSerialStringOnlyWhenThereIsOne) {
  const auto with = standardDescriptor(0x0100, 18, "RDR0005");
  const auto without = standardDescriptor(0x0100, 18);
  ASSERT_TRUE(with && without);
  EXPECT_EQ((*with)[16], kSerialIndex) << "iSerialNumber";
  EXPECT_EQ((*without)[16], 0);
  EXPECT_EQ((*with)[12] | (*with)[13] << 8, 0x0100) << "bcdDevice 1.00";
}

}  // namespace
}  // namespace pelmor::redir
