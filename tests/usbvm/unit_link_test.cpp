/*
 * Drives a UnitLink directly: command frames go in through takeOut() and replies come out of
 * nextReply(), one message per call. nextReply() blocks while there is nothing to hand out, so
 * tests of a waiting reader run it on a second thread and limit how long they wait for its result.
 */
#include "unit_link.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

namespace pelmor::gadget {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr auto kSafetyNet = std::chrono::seconds(10);

// Wraps a command in a start and an end byte: "Z" becomes 02 5A 03.
Bytes frame(const std::string& text) {
  Bytes bytes{0x02};
  bytes.insert(bytes.end(), text.begin(), text.end());
  bytes.push_back(0x03);
  return bytes;
}

class UnitLinkTest : public testing::Test {
 protected:
  void send(const std::string& text) {
    const auto bytes = frame(text);
    link.takeOut(bytes.data(), bytes.size());
  }

  firmware::ManualClock clock;
  UnitLink link{clock, firmware::UnitSetup{.deviceId = 5}};
};

TEST_F(UnitLinkTest, RepliesOneMessageAtATimeInOrder) {
  send("Z");
  send("C");
  EXPECT_EQ(link.nextReply(), Bytes{5});
  EXPECT_EQ(link.nextReply(), (Bytes{2, 0, 0})) << "stopped, empty FIFO";
}

TEST_F(UnitLinkTest, WaitingReaderGetsTheReplyOfALaterCommand) {
  auto reply = std::async(std::launch::async, [this] { return link.nextReply(); });
  send("Z");
  ASSERT_EQ(reply.wait_for(kSafetyNet), std::future_status::ready);
  EXPECT_EQ(reply.get(), Bytes{5});
}

TEST_F(UnitLinkTest, SilentUnitActsButNeverAnswersThoseCommands) {
  link.setAnswering(false);
  send("B000");  // starts an acquisition, its reply dropped
  link.setAnswering(true);
  send("C");
  const auto status = link.nextReply();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->front(), 0) << "acquiring: the command acted; no stale 'B' came first";
}

// Silence holds back a reply that was queued before it began, whereas replies to commands sent
// during the silence are dropped.
TEST_F(UnitLinkTest, AnsweringAgainReleasesAReplyQueuedBeforeSilence) {
  send("Z");
  link.setAnswering(false);
  auto reply = std::async(std::launch::async, [this] { return link.nextReply(); });
  link.setAnswering(true);
  ASSERT_EQ(reply.wait_for(kSafetyNet), std::future_status::ready);
  EXPECT_EQ(reply.get(), Bytes{5});
}

TEST_F(UnitLinkTest, CloseWakesTheReaderUntilReopened) {
  auto reply = std::async(std::launch::async, [this] { return link.nextReply(); });
  link.close();
  ASSERT_EQ(reply.wait_for(kSafetyNet), std::future_status::ready);
  EXPECT_FALSE(reply.get());
  // The link still takes the command while closed: its reply is kept and comes out after reopen().
  send("Z");
  EXPECT_FALSE(link.nextReply()) << "closed stays closed";
  link.reopen();
  EXPECT_EQ(link.nextReply(), Bytes{5});
}

// An empty message is a value here; only an empty optional means that the link is closed.
TEST_F(UnitLinkTest, ZeroLengthReplyIsAMessageOfItsOwn) {
  send("D0010");  // empty FIFO: a zero-length reply
  send("Z");
  EXPECT_EQ(link.nextReply(), Bytes{});
  EXPECT_EQ(link.nextReply(), Bytes{5});
}

}  // namespace
}  // namespace pelmor::gadget
