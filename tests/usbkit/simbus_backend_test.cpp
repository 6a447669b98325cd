/*
 * Runs a SimbusBackend against a fake simulator whose side of the conversation the tests play by
 * hand. Transfers block their caller, so a test starts them on other threads, takes the resulting
 * request off the FakeBusClient, answers it by unit and seq, and then collects the outcome from a
 * future. The usual order is to start the backend, accept its connection, plug units in to get
 * their devices, and only then transfer. RecordingEvents keeps one growing list of arrivals and
 * departures, so helpers count from the number already there. The fixture is parameterised by
 * transfer route, and a derived fixture holds the cases that need a unit's own socket.
 */
#include "simbus_backend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "fake_simbus_server.h"
#include "recording_events.h"
#include "simbus_device.h"
#include "usb_kit.h"

namespace pelmor::usbkit::testing {
namespace {

using simbus::Message;
using simbus::MessageType;
using simbus::TransferStatus;

// Long enough that only a transfer that is never answered or failed would reach it.
constexpr unsigned kPatientMs = 60000;

// The defaults are values no correct transfer leaves behind: a result of -1 reads as failure, and
// a count of all ones differs from the 0 that failed transfers are expected to report. A backend
// that forgot to set the count would therefore be noticed.
struct Outcome {
  int result = -1;
  std::uint32_t moved = 0xFFFFFFFF;
  std::vector<std::uint8_t> bytes;  // what a read put into the buffer
};

// Blocks the calling thread until the transfer ends. The buffer starts as zeros and is then cut to
// the count moved, so a read of 64 that moves 1 byte leaves one byte in the outcome.
Outcome readNow(UsbDevice& device, std::uint32_t length, unsigned timeoutMs) {
  Outcome outcome;
  outcome.bytes.assign(length, 0);
  outcome.result = device.transfer(kPipeIn, Direction::Read, outcome.bytes.data(), length,
                                   &outcome.moved, timeoutMs);
  // The count is capped at the length asked for. If the transfer left it at 0xFFFFFFFF, a read of
  // 8 would keep 8 bytes instead of growing the vector to four billion.
  outcome.bytes.resize(std::min<std::size_t>(outcome.moved, length));
  return outcome;
}

// Blocks like readNow. The bytes are taken by value, so the buffer lives on this stack frame for
// the whole call; the outcome's own bytes stay empty for a write.
Outcome writeNow(UsbDevice& device, std::vector<std::uint8_t> bytes, unsigned timeoutMs) {
  Outcome outcome;
  outcome.result =
      device.transfer(kPipeOut, Direction::Write, bytes.data(),
                      static_cast<std::uint32_t>(bytes.size()), &outcome.moved, timeoutMs);
  return outcome;
}

// Starts the read on a thread of its own, which leaves the test thread free to play the server.
// The lambda holds its own DeviceRef, so the device outlives the caller's copy if need be. A
// future from std::async waits in its destructor, so a test that returns early still stays until
// the read has ended.
std::future<Outcome> readLater(DeviceRef device, std::uint32_t length,
                               unsigned timeoutMs = kPatientMs) {
  // The async policy is required: a deferred task would not run until get(), so the request would
  // not be sent while the test waits to receive it.
  return std::async(std::launch::async,
                    [device, length, timeoutMs] { return readNow(*device, length, timeoutMs); });
}

// The next message from the client, which must be of `type`.
Message expectMessage(FakeBusClient& client, MessageType type) {
  auto message = client.receive();
  // ASSERT macros need a function returning void, so a missing message is recorded as a failure
  // and a default Message is returned. The caller goes on and its own comparisons fail too.
  if (!message) {
    ADD_FAILURE() << "no message from the client";
    return {};
  }
  EXPECT_EQ(message->type, type);
  return *message;
}

// The 20 s deadline is shorter than the 60 s of kPatientMs on purpose of the check: a transfer
// that ended merely because its own patient timeout ran out would come too late to count as
// finished. Once this returns true, get() does not block.
bool finished(std::future<Outcome>& outcome) {
  return outcome.wait_for(kSafetyDeadline) == std::future_status::ready;
}

// Every case runs on both ways a unit's transfers travel: its own socket, and the shared
// connection (where a unit's transfers go while its own socket is busy or failed).
class SimbusBackendTest : public ::testing::TestWithParam<SimbusTransferRoute> {
 protected:
  // The pointer is null after a test that destroyed the backend itself. Tests that already stopped
  // it reach a second stop here, so stop has to tolerate being repeated.
  void TearDown() override {
    if (backend_) backend_->stop();
  }

  // Starts the backend and takes its connection.
  std::unique_ptr<FakeBusClient> startAndAccept() {
    // Expectations are used because the function returns a value. A failed accept comes back as
    // null, and callers must check for it before using the client.
    EXPECT_TRUE(backend_->start(events_));
    return acceptFrom(server_);
  }

  // The backend's next connection to `server`, after its greeting.
  static std::unique_ptr<FakeBusClient> acceptFrom(FakeSimbusServer& server) {
    auto client = server.accept();
    if (!client) {
      ADD_FAILURE() << "the backend never connected";
      return nullptr;
    }
    // The greeting is consumed here, so the next message a test receives is one that it provoked
    // itself. A connection that opens with something else, or greets in another role, is recorded
    // as a failure.
    const Message hello = expectMessage(*client, MessageType::Hello);
    EXPECT_EQ(hello.role, simbus::Role::Bus);
    return client;
  }

  // Plugs `units` in and returns the devices that the backend reported for them.
  std::vector<DeviceRef> plug(FakeBusClient& client, const std::vector<std::uint32_t>& units) {
    // Counting from the events already recorded lets a test plug units in more than once. With 2
    // events present and 3 units, it waits for 5 and reads indexes 2 to 4. Nothing else may be
    // reported meanwhile, or that event would be taken for one of these units.
    const std::size_t before = events_.events().size();
    for (std::uint32_t unit : units) client.attach(unit);
    const auto reported = events_.waitForCount(before + units.size());
    std::vector<DeviceRef> devices;
    // The loop runs to what was really reported, not to the number asked for, because waitForCount
    // returns fewer events once its deadline has passed. The size check below then reports the
    // shortfall.
    for (std::size_t i = before; i < reported.size(); ++i) {
      EXPECT_TRUE(reported[i].arrived);
      devices.push_back(reported[i].device);
    }
    EXPECT_EQ(devices.size(), units.size());
    return devices;
  }

  // Waits for `count` more departures and returns their devices.
  std::vector<DeviceRef> departures(std::size_t already, std::size_t count) {
    // The caller passes the number of events that precede the departures. After two arrivals,
    // departures(2, 1) waits for three events in all and returns the device at index 2.
    const auto reported = events_.waitForCount(already + count);
    std::vector<DeviceRef> devices;
    for (std::size_t i = already; i < reported.size(); ++i) {
      EXPECT_FALSE(reported[i].arrived);
      devices.push_back(reported[i].device);
    }
    EXPECT_EQ(devices.size(), count);
    return devices;
  }

  // The order of these members matters. The backend takes its bus name from server_, so server_ is
  // built first, and destruction runs backwards, so backend_ goes while the recorder and the
  // server still exist.
  FakeSimbusServer server_;
  RecordingEvents events_;
  std::unique_ptr<SimbusBackend> backend_ =
      std::make_unique<SimbusBackend>(server_.busName(), GetParam());
};

TEST_P(SimbusBackendTest, ReportsEveryAttachedUnitInOrderAsItsOwnDevice) {
  ASSERT_TRUE(server_.listening());
  auto client = startAndAccept();
  ASSERT_NE(client, nullptr);
  const auto devices = plug(*client, {7, 3, 9});
  ASSERT_EQ(devices.size(), 3u);
  EXPECT_NE(devices[0], devices[1]);
  EXPECT_NE(devices[1], devices[2]);
  client->attach(3);  // a repeated attach is not a new unit
  client->attach(4);
  const auto reported = events_.waitForCount(4);
  ASSERT_EQ(reported.size(), 4u);
  // The order of arrival shows in which device answers for which unit.
  for (std::size_t i = 0; i < devices.size(); ++i) {
    // A device does not tell its unit number through the interface used here, so one read per
    // device reveals it: the request that reaches the server carries the number. Reading the
    // devices in turn must give 7, 3, 9, the order of attaching rather than numeric order.
    auto read = readLater(devices[i], 1);
    const Message request = expectMessage(*client, MessageType::TransferIn);
    EXPECT_EQ(request.unit, (std::vector<std::uint32_t>{7, 3, 9}[i]));
    client->sendResult(request.unit, request.seq, TransferStatus::Ok, 1, {0x5A});
    ASSERT_TRUE(finished(read));
    EXPECT_EQ(read.get().result, 0);
  }
}

TEST_P(SimbusBackendTest, FindsASimulatorStartedAfterTheBackend) {
  const std::string lateName = uniqueBusName();
  // Nothing listens on this name yet, so the connection taken below can only come from an attempt
  // made after the late server opened. The fixture's own backend is left unstarted and plays no
  // part.
  SimbusBackend backend(lateName, GetParam());
  RecordingEvents events;
  ASSERT_TRUE(backend.start(events)) << "starts with no simulator running";
  FakeSimbusServer late(lateName);
  ASSERT_TRUE(late.listening());
  auto client = acceptFrom(late);
  ASSERT_NE(client, nullptr);
  client->attach(1);
  const auto reported = events.waitForCount(1);
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_TRUE(reported[0].arrived);
  // The stop has to come while the recorder is alive: events is declared after backend and is
  // therefore destroyed before it.
  backend.stop();
}

TEST_P(SimbusBackendTest, DetachReportsTheSameDeviceWhoseTransfersThenFailAtOnce) {
  auto client = startAndAccept();
  ASSERT_NE(client, nullptr);
  const auto devices = plug(*client, {1, 2});
  ASSERT_EQ(devices.size(), 2u);

  client->detach(1);
  // Two arrivals are already in the list, so the departure is the third event. Comparing it with
  // devices[0] checks identity: the backend must hand back the very object it reported on arrival,
  // not a new one for the same unit.
  const auto gone = departures(2, 1);
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_EQ(gone[0], devices[0]);

  // These calls run on the test thread, which is also the one that would have to answer them, so
  // they have to fail without any reply. A count of 0 shows that the transfer set it, since it
  // starts as all ones.
  const Outcome write = writeNow(*devices[0], {0x02, 'Z', 0x03}, kPatientMs);
  EXPECT_NE(write.result, 0);
  EXPECT_EQ(write.moved, 0u);
  const Outcome read = readNow(*devices[0], 1, kPatientMs);
  EXPECT_NE(read.result, 0);
  EXPECT_EQ(read.moved, 0u);
  devices[0]->resetPipe(kPipeIn);

  // Nothing of the departed unit went on the wire: the next message is the live unit's.
  auto live = readLater(devices[1], 1);
  const Message request = expectMessage(*client, MessageType::TransferIn);
  EXPECT_EQ(request.unit, 2u);
  client->sendResult(2, request.seq, TransferStatus::Ok, 1, {0x42});
  ASSERT_TRUE(finished(live));
  EXPECT_EQ(live.get().result, 0);
}

TEST_P(SimbusBackendTest, TransfersReportTheResultAndTheCountMoved) {
  // The first four fields after the name describe the call and the status sent back; resultLength
  // and resultData complete the server's answer. The last three are what the caller must see.
  // Keeping the two sides apart allows answers whose stated count disagrees with the request.
  struct Case {
    const char* name;
    Direction direction;
    std::vector<std::uint8_t> written;  // for a write
    std::uint32_t readLength;           // for a read
    TransferStatus status;
    std::uint32_t resultLength;
    std::vector<std::uint8_t> resultData;
    bool succeeds;
    std::uint32_t moved;
    std::vector<std::uint8_t> received;
  };
  // A partial write succeeds, so callers must look at the count: 1 of 3 bytes is still a result of
  // 0. A count of 99 for a 3-byte write is cut to 3 and succeeds. Ten bytes for a read of 4 fail
  // the read, yet the first four bytes are delivered and the count is 4.
  const Case cases[] = {
      {"write taken whole",
       Direction::Write,
       {0x02, 'Z', 0x03},
       0,
       TransferStatus::Ok,
       3,
       {},
       true,
       3,
       {}},
      {"write taken in part",
       Direction::Write,
       {0x02, 'C', 0x03},
       0,
       TransferStatus::Ok,
       1,
       {},
       true,
       1,
       {}},
      {"write on a stalled pipe",
       Direction::Write,
       {0x02, 'A', 0x03},
       0,
       TransferStatus::Stalled,
       0,
       {},
       false,
       0,
       {}},
      {"write count beyond the request",
       Direction::Write,
       {0x02, 'B', 0x03},
       0,
       TransferStatus::Ok,
       99,
       {},
       true,
       3,
       {}},
      {"read of the length asked",
       Direction::Read,
       {},
       4,
       TransferStatus::Ok,
       4,
       {1, 2, 3, 4},
       true,
       4,
       {1, 2, 3, 4}},
      {"short read", Direction::Read, {}, 64, TransferStatus::Ok, 1, {9}, true, 1, {9}},
      {"empty read", Direction::Read, {}, 8, TransferStatus::Ok, 0, {}, true, 0, {}},
      {"read of a unit just unplugged",
       Direction::Read,
       {},
       8,
       TransferStatus::NoDevice,
       0,
       {},
       false,
       0,
       {}},
      {"read refused", Direction::Read, {}, 8, TransferStatus::BadRequest, 0, {}, false, 0, {}},
      {"reply longer than asked",
       Direction::Read,
       {},
       4,
       TransferStatus::Ok,
       10,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
       false,
       4,
       {1, 2, 3, 4}},
  };
  constexpr std::uint8_t kUntouched = 0xEE;
  // Each buffer is this much longer than the transfer and filled with kUntouched. For the read of
  // 4 it has 36 bytes, so the 6 surplus bytes of the ten-byte reply would land in the guard and be
  // seen.
  constexpr std::size_t kGuard = 32;

  auto client = startAndAccept();
  ASSERT_NE(client, nullptr);
  const auto devices = plug(*client, {5});
  ASSERT_EQ(devices.size(), 1u);
  const DeviceRef unit = devices[0];

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool write = c.direction == Direction::Write;
    const std::uint32_t length =
        write ? static_cast<std::uint32_t>(c.written.size()) : c.readLength;
    std::vector<std::uint8_t> buffer(length + kGuard, kUntouched);
    if (write) std::copy(c.written.begin(), c.written.end(), buffer.begin());
    std::uint32_t moved = 0xFFFFFFFF;
    // The thread uses buffer and moved by reference. The future is declared after both, so its
    // destructor waits for the thread before they go out of scope, even when an assertion returns
    // from the loop early.
    auto transfer = std::async(std::launch::async, [&] {
      return unit->transfer(write ? kPipeOut : kPipeIn, c.direction, buffer.data(), length, &moved,
                            kPatientMs);
    });

    // The request is checked before it is answered, because its seq is needed for the answer. A
    // write carries its bytes in data, while a read carries just the length it wants.
    const Message request =
        expectMessage(*client, write ? MessageType::TransferOut : MessageType::TransferIn);
    EXPECT_EQ(request.unit, 5u);
    EXPECT_EQ(request.pipe, write ? kPipeOut : kPipeIn);
    if (write) {
      EXPECT_EQ(request.data, c.written);
    } else {
      EXPECT_EQ(request.length, c.readLength);
    }
    client->sendResult(request.unit, request.seq, c.status, c.resultLength, c.resultData);

    ASSERT_EQ(transfer.wait_for(kSafetyDeadline), std::future_status::ready);
    // Only zero against non-zero is compared. The value of a failing result is left open, so
    // stalled, missing device and refused request need not be told apart by it.
    EXPECT_EQ(transfer.get() == 0, c.succeeds);
    EXPECT_EQ(moved, c.moved);
    if (!write) {
      EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + c.received.size()),
                c.received);
    }
    // The check starts at the requested length, not at the count moved, and runs for writes as
    // well, where the whole buffer should come back unchanged past the command.
    EXPECT_TRUE(std::all_of(buffer.begin() + length, buffer.end(), [](std::uint8_t b) {
      return b == kUntouched;
    })) << "bytes beyond the request were written";
  }
}

TEST_P(SimbusBackendTest, ResetPipeTellsTheServerWhichUnitAndPipe) {
  auto client = startAndAccept();
  ASSERT_NE(client, nullptr);
  const auto devices = plug(*client, {4});
  ASSERT_EQ(devices.size(), 1u);
  // The call is made on the test thread before anything is received, so resetPipe must return
  // without waiting for the server to reply.
  devices[0]->resetPipe(kPipeIn);
  const Message reset = expectMessage(*client, MessageType::PipeReset);
  EXPECT_EQ(reset.unit, 4u);
  EXPECT_EQ(reset.pipe, kPipeIn);
}

TEST_P(SimbusBackendTest, TimedOutTransferCancelsItsRequestAndIgnoresALateResult) {
  auto client = startAndAccept();
  ASSERT_NE(client, nullptr);
  const auto devices = plug(*client, {6});
  ASSERT_EQ(devices.size(), 1u);

  // The server stays silent on purpose, so the 30 ms run out. The request is followed by a Cancel
  // with the same unit and seq, which is how the server can tell which request was given up.
  auto abandoned = readLater(devices[0], 8, /*timeoutMs=*/30);
  const Message request = expectMessage(*client, MessageType::TransferIn);
  const Message cancel = expectMessage(*client, MessageType::Cancel);
  EXPECT_EQ(cancel.unit, 6u);
  EXPECT_EQ(cancel.seq, request.seq);
  ASSERT_TRUE(finished(abandoned));
  const Outcome timedOut = abandoned.get();
  EXPECT_NE(timedOut.result, 0);
  EXPECT_EQ(timedOut.moved, 0u);

  // The answer to the abandoned request arrives while the next read waits: it must not be
  // taken for that read's answer.
  auto next = readLater(devices[0], 8);
  const Message nextRequest = expectMessage(*client, MessageType::TransferIn);
  EXPECT_NE(nextRequest.seq, request.seq);
  // The stale answer is sent first, while the new read is the one waiting. Matching answers by
  // unit or by arrival would give that read "old"; matching by seq drops it and lets "new"
  // through.
  client->sendResult(6, request.seq, TransferStatus::Ok, 3, {'o', 'l', 'd'});
  client->sendResult(6, nextRequest.seq, TransferStatus::Ok, 3, {'n', 'e', 'w'});
  ASSERT_TRUE(finished(next));
  const Outcome answered = next.get();
  EXPECT_EQ(answered.result, 0);
  EXPECT_EQ(answered.bytes, (std::vector<std::uint8_t>{'n', 'e', 'w'}));
  // The one event is the arrival. An unknown seq treated as a protocol error would have dropped
  // the connection and added a departure.
  EXPECT_EQ(events_.events().size(), 1u) << "the late result cost the connection";
}

TEST_P(SimbusBackendTest, ConcurrentTransfersEachGetTheirOwnResult) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 25;
  auto client = startAndAccept();
  ASSERT_NE(client, nullptr);
  const auto devices = plug(*client, {1, 2, 3, 4});
  ASSERT_EQ(devices.size(), 4u);

  // Thread t writes a payload of t+1 bytes of value t, then reads 10+t bytes; the server
  // answers with bytes that name the unit and the thread.
  std::vector<std::future<int>> workers;
  // Eight threads share four units, two to a unit: threads 1 and 5 both use unit 2. The unit
  // number alone therefore cannot tell their results apart, and transfers of one device overlap.
  for (int t = 0; t < kThreads; ++t) {
    const DeviceRef device = devices[static_cast<std::size_t>(t % 4)];
    workers.push_back(std::async(std::launch::async, [device, t] {
      // Mismatches are summed over the rounds and returned through the future, so the test thread
      // does the asserting. Thread 5 writes six bytes of value 5 and expects fifteen back: a 2 for
      // its unit, then fourteen bytes of 5.
      int failures = 0;
      const auto tag = static_cast<std::uint8_t>(t);
      for (int round = 0; round < kRounds; ++round) {
        const Outcome write = writeNow(
            *device, std::vector<std::uint8_t>(static_cast<std::size_t>(t + 1), tag), kPatientMs);
        if (write.result != 0 || write.moved != static_cast<std::uint32_t>(t + 1)) ++failures;
        const Outcome read = readNow(*device, static_cast<std::uint32_t>(10 + t), kPatientMs);
        const auto unit = static_cast<std::uint8_t>(t % 4 + 1);
        std::vector<std::uint8_t> expected(static_cast<std::size_t>(10 + t), tag);
        expected[0] = unit;
        if (read.result != 0 || read.bytes != expected) ++failures;
      }
      return failures;
    }));
  }

  // Writes are answered at once; reads only once every thread waits on one, and then in the
  // reverse order of their arrival, so only the seq can route them.
  int malformedWrites = 0;
  std::vector<Message> waitingReads;
  // The bound is 2 transfers for each of 8 threads and 25 rounds, 400 in all. A transfer is
  // counted when it is answered, not when it is received, so the loop cannot end with reads still
  // held back.
  for (int handled = 0; handled < 2 * kThreads * kRounds;) {
    auto message = client->receive();
    ASSERT_TRUE(message.has_value()) << "the stream broke after " << handled << " transfers";
    if (message->type == MessageType::TransferOut) {
      const auto& data = message->data;
      // The payload describes itself. Six bytes of value 5 are whole when the size is 5 + 1, the
      // bytes are equal and the unit is 5 % 4 + 1 = 2. Bytes mixed from two writers, or a write
      // sent under the wrong unit, break one of these. The empty check comes first because data[0]
      // is read after it.
      const bool intact =
          !data.empty() && data.size() == static_cast<std::size_t>(data[0]) + 1 &&
          std::all_of(data.begin(), data.end(), [&](std::uint8_t b) { return b == data[0]; }) &&
          message->unit == static_cast<std::uint32_t>(data[0] % 4 + 1);
      if (!intact) ++malformedWrites;
      client->sendResult(message->unit, message->seq, TransferStatus::Ok,
                         static_cast<std::uint32_t>(data.size()));
      ++handled;
      continue;
    }
    ASSERT_EQ(message->type, MessageType::TransferIn);
    waitingReads.push_back(*message);
    // Acts as a barrier. A thread blocks in its read and cannot go on to the next round, so eight
    // held reads mean one from each thread. Answering sooner would let the reads drain one by one
    // and lose the overlap.
    if (waitingReads.size() < kThreads) continue;
    for (auto read = waitingReads.rbegin(); read != waitingReads.rend(); ++read) {
      // The thread number is recovered from the length: a read of 15 bytes comes from thread 5.
      // The first byte is then overwritten with the unit, which gives exactly what that thread
      // expects.
      std::vector<std::uint8_t> data(read->length, static_cast<std::uint8_t>(read->length - 10));
      data[0] = static_cast<std::uint8_t>(read->unit);
      client->sendResult(read->unit, read->seq, TransferStatus::Ok, read->length, data);
      ++handled;
    }
    waitingReads.clear();
  }
  EXPECT_EQ(malformedWrites, 0);
  for (auto& worker : workers) {
    ASSERT_EQ(worker.wait_for(kSafetyDeadline), std::future_status::ready);
    EXPECT_EQ(worker.get(), 0);
  }
}

TEST_P(SimbusBackendTest, DetachFailsOnlyThatUnitsWaitingTransfer) {
  auto client = startAndAccept();
  ASSERT_NE(client, nullptr);
  const auto devices = plug(*client, {1, 2});
  ASSERT_EQ(devices.size(), 2u);
  auto first = readLater(devices[0], 4);
  auto second = readLater(devices[1], 4);
  // The two reads start on separate threads, so either request may arrive first. Filing them by
  // unit removes the dependence on order, and a size of 2 confirms that both units asked.
  std::map<std::uint32_t, Message> requests;
  for (int i = 0; i < 2; ++i) {
    const Message request = expectMessage(*client, MessageType::TransferIn);
    requests[request.unit] = request;
  }
  ASSERT_EQ(requests.size(), 2u);

  client->detach(1);
  ASSERT_TRUE(finished(first));
  const Outcome failed = first.get();
  EXPECT_NE(failed.result, 0);
  EXPECT_EQ(failed.moved, 0u);

  // This answer comes after the detach of unit 1, so it shows both that the connection stayed up
  // and that the other unit's wait was left alone.
  client->sendResult(2, requests[2].seq, TransferStatus::Ok, 2, {7, 8});
  ASSERT_TRUE(finished(second));
  const Outcome answered = second.get();
  EXPECT_EQ(answered.result, 0);
  EXPECT_EQ(answered.bytes, (std::vector<std::uint8_t>{7, 8}));
}

TEST_P(SimbusBackendTest, CancelEndsOnlyThatUnitsWaitingTransferWhichWithdrawsItsRequest) {
  auto client = startAndAccept();
  ASSERT_NE(client, nullptr);
  const auto devices = plug(*client, {1, 2});
  ASSERT_EQ(devices.size(), 2u);
  auto first = readLater(devices[0], 4);
  // Each request is received before the next read starts, so here it is known which one belongs to
  // which unit without sorting them.
  const Message firstRequest = expectMessage(*client, MessageType::TransferIn);
  auto second = readLater(devices[1], 4);
  const Message secondRequest = expectMessage(*client, MessageType::TransferIn);

  // The wait would last kPatientMs; the cancel ends it now, and the server hears of it.
  devices[0]->cancelTransfers();
  ASSERT_TRUE(finished(first));
  EXPECT_NE(first.get().result, 0);
  const Message cancel = expectMessage(*client, MessageType::Cancel);
  EXPECT_EQ(cancel.unit, 1u);
  EXPECT_EQ(cancel.seq, firstRequest.seq);

  client->sendResult(2, secondRequest.seq, TransferStatus::Ok, 2, {7, 8});
  ASSERT_TRUE(finished(second));
  EXPECT_EQ(second.get().result, 0);

  // The unit itself goes on: its next transfer is answered as usual.
  auto again = readLater(devices[0], 1);
  const Message againRequest = expectMessage(*client, MessageType::TransferIn);
  client->sendResult(1, againRequest.seq, TransferStatus::Ok, 1, {0x5A});
  ASSERT_TRUE(finished(again));
  EXPECT_EQ(again.get().result, 0);
}

// Takes the units the backend reports as the kit does, keeping only those in `keep`: the
// others are declined and let go of at once. Records every report as a weak reference.
class DecliningEvents : public BackendEvents {
 public:
  // The list names the units to keep; a unit missing from it is declined simply by not storing a
  // strong reference to it.
  explicit DecliningEvents(std::vector<std::uint32_t> keep) : keep_(std::move(keep)) {}

  void deviceArrived(DeviceRef device) override {
    // The unit number is not part of the general device interface. The cast holds because this
    // recorder is handed to a SimbusBackend only, whose devices are SimbusDevice objects.
    const auto unit = static_cast<SimbusDevice&>(*device).unit();
    std::lock_guard hold(mutex_);
    // This copy is the sole strong reference the recorder takes on arrival. For a declined unit
    // nothing is stored but the weak one below, so the device dies as soon as the backend's side
    // lets go as well.
    if (std::find(keep_.begin(), keep_.end(), unit) != keep_.end()) kept_.push_back(device);
    seen_.push_back(device);
    changed_.notify_all();
  }
  void deviceLeft(const DeviceRef& device) override {
    std::lock_guard hold(mutex_);
    departed_.push_back(device);
    changed_.notify_all();
  }
  // Waits for `arrivals` arrivals and `departures` departures in all.
  bool waitFor(std::size_t arrivals, std::size_t departures) {
    std::unique_lock hold(mutex_);
    // Both counts are totals since the start, not new events: waitFor(2, 1) is met by two arrivals
    // and one departure in whatever order. It returns false when the 20 s deadline passes first.
    return changed_.wait_for(hold, kSafetyDeadline, [&] {
      return seen_.size() >= arrivals && departed_.size() >= departures;
    });
  }
  std::vector<std::weak_ptr<UsbDevice>> seen() {
    std::lock_guard hold(mutex_);
    return seen_;
  }
  std::vector<DeviceRef> departed() {
    std::lock_guard hold(mutex_);
    return departed_;
  }

 private:
  const std::vector<std::uint32_t> keep_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // Held for ownership alone: these references stand in for the kit's and keep accepted devices
  // alive until the recorder goes.
  std::vector<DeviceRef> kept_;
  // Weak, so that watching a device does not prolong its life; a strong reference here would make
  // the expired check meaningless.
  std::vector<std::weak_ptr<UsbDevice>> seen_;
  std::vector<DeviceRef> departed_;
};

TEST_P(SimbusBackendTest, HoldsNothingOfAUnitTheKitDeclines) {
  DecliningEvents events({2});
  // Stopped before `events` goes, also when an assertion below ends the test early.
  const std::unique_ptr<SimbusBackend, void (*)(SimbusBackend*)> stopAtEnd(
      backend_.get(), [](SimbusBackend* backend) { backend->stop(); });
  ASSERT_TRUE(backend_->start(events));
  auto client = acceptFrom(server_);
  ASSERT_NE(client, nullptr);
  client->attach(1);
  client->attach(2);
  ASSERT_TRUE(events.waitFor(2, 0));
  // Reports come in the order of attaching, so index 0 is the declined unit 1 and index 1 the kept
  // unit 2.
  const auto seen = events.seen();
  EXPECT_TRUE(seen[0].expired()) << "the backend still holds the declined unit";
  EXPECT_FALSE(seen[1].expired());
  // The departure of the declined unit goes unreported; the kept one's is reported.
  client->detach(1);
  // Unit 1 is detached first, so a report for it would come ahead of unit 2's and the comparison
  // with the kept device would fail.
  client->detach(2);
  ASSERT_TRUE(events.waitFor(2, 1));
  const auto departed = events.departed();
  ASSERT_EQ(departed.size(), 1u);
  EXPECT_EQ(departed[0], seen[1].lock());
}

TEST_P(SimbusBackendTest, LostConnectionDetachesEveryUnitAndFailsWaitingTransfers) {
  auto client = startAndAccept();
  ASSERT_NE(client, nullptr);
  const auto devices = plug(*client, {1, 2});
  ASSERT_EQ(devices.size(), 2u);
  auto waiting = readLater(devices[1], 4);
  // Receiving the request first makes sure the read is really waiting for its answer when the
  // connection goes.
  expectMessage(*client, MessageType::TransferIn);

  client->hangUp();  // the simulator exits
  ASSERT_TRUE(finished(waiting));
  const Outcome failed = waiting.get();
  EXPECT_NE(failed.result, 0);
  EXPECT_EQ(failed.moved, 0u);
  const auto gone = departures(2, 2);
  // The vectors compare element by element, so the departures must name the same device objects
  // and come in the order of arrival.
  EXPECT_EQ(gone, devices);
  for (const auto& device : devices) {
    EXPECT_NE(readNow(*device, 1, kPatientMs).result, 0);
    device->resetPipe(kPipeIn);
  }
}

TEST_P(SimbusBackendTest, MalformedStreamCountsAsALostConnection) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
  };
  // The first four bytes of a frame give the length of the rest, lowest byte first, and the type
  // byte comes next. The truncated Attach announces 3 bytes, a type and half of a four-byte unit;
  // the Detach announces 6, one more than its type and unit need. The last case is a bare length
  // with no body, so it must be refused on the length alone.
  const Case cases[] = {
      {"empty frame", {0, 0, 0, 0}},
      {"unknown message type", {1, 0, 0, 0, 0xEE}},
      {"truncated fields", {3, 0, 0, 0, static_cast<std::uint8_t>(MessageType::Attach), 1, 0}},
      {"trailing bytes",
       {6, 0, 0, 0, static_cast<std::uint8_t>(MessageType::Detach), 1, 0, 0, 0, 0xAB}},
      {"frame beyond the largest payload", {0xFF, 0xFF, 0xFF, 0x7F}},
  };
  // Started once for the whole table: each later round needs the backend to connect again by
  // itself after the previous stream was given up.
  ASSERT_TRUE(backend_->start(events_));
  std::uint32_t unit = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = acceptFrom(server_);
    ASSERT_NE(client, nullptr);
    // A round leaves one arrival and one departure behind, so this is 0, 2, 4 and so on. The
    // departure looked for below follows the round's own arrival, hence before + 1.
    const std::size_t before = events_.events().size();
    const auto devices = plug(*client, {unit++});
    ASSERT_EQ(devices.size(), 1u);
    client->sendRaw(c.bytes);
    const auto gone = departures(before + 1, 1);
    ASSERT_EQ(gone.size(), 1u);
    EXPECT_EQ(gone[0], devices[0]);
    EXPECT_TRUE(client->waitForHangUp()) << "the backend kept the connection";
    EXPECT_NE(readNow(*devices[0], 1, kPatientMs).result, 0);
  }
}

TEST_P(SimbusBackendTest, ReconnectsWhenTheSimulatorComesBack) {
  auto server = std::make_unique<FakeSimbusServer>();
  const std::string name = server->busName();
  SimbusBackend backend(name, GetParam());
  RecordingEvents events;
  ASSERT_TRUE(backend.start(events));
  auto client = acceptFrom(*server);
  ASSERT_NE(client, nullptr);
  client->attach(1);
  const auto first = events.waitForCount(1);
  ASSERT_EQ(first.size(), 1u);
  const DeviceRef old = first[0].device;

  // The simulator exits: its listening socket and its connection go.
  server.reset();
  client->hangUp();
  ASSERT_EQ(events.waitForCount(2).size(), 2u);

  server = std::make_unique<FakeSimbusServer>(name);
  ASSERT_TRUE(server->listening());
  client = acceptFrom(*server);
  ASSERT_NE(client, nullptr);
  client->attach(2);
  const auto all = events.waitForCount(3);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_TRUE(all[2].arrived);
  const DeviceRef fresh = all[2].device;
  // The test still holds the old device, so its address cannot be reused and unequal pointers
  // really mean a different object.
  EXPECT_NE(fresh, old);

  auto read = readLater(fresh, 2);
  const Message request = expectMessage(*client, MessageType::TransferIn);
  EXPECT_EQ(request.unit, 2u);
  client->sendResult(2, request.seq, TransferStatus::Ok, 2, {1, 2});
  ASSERT_TRUE(finished(read));
  EXPECT_EQ(read.get().result, 0);
  // Checked while the new connection is up: the old device must not come back to life when the
  // backend reconnects under the same name.
  EXPECT_NE(readNow(*old, 1, kPatientMs).result, 0) << "a unit of the lost connection answered";
  backend.stop();
}

TEST_P(SimbusBackendTest, StopFailsAWaitingTransferAndReportsNothingMore) {
  auto client = startAndAccept();
  ASSERT_NE(client, nullptr);
  const auto devices = plug(*client, {1});
  ASSERT_EQ(devices.size(), 1u);
  auto waiting = readLater(devices[0], 4);
  expectMessage(*client, MessageType::TransferIn);

  // The transfer is known to be waiting, as its request has been received. Stop has to end it
  // without the server's help, because no answer is sent.
  backend_->stop();
  ASSERT_TRUE(finished(waiting));
  const Outcome failed = waiting.get();
  EXPECT_NE(failed.result, 0);
  EXPECT_EQ(failed.moved, 0u);
  // The single event is the arrival. Unlike a lost connection, a stop brings no deviceLeft, so
  // whoever calls stop must let go of the devices without being told.
  EXPECT_EQ(events_.events().size(), 1u) << "stop reported a departure";
  EXPECT_TRUE(client->waitForHangUp());

  // The device outlives its backend: still safe, its transfers fail.
  backend_.reset();
  EXPECT_NE(readNow(*devices[0], 1, kPatientMs).result, 0);
  EXPECT_NE(writeNow(*devices[0], {1}, kPatientMs).result, 0);
  devices[0]->resetPipe(kPipeIn);
}

TEST_P(SimbusBackendTest, StartsAndStopsWithNoSimulatorRunning) {
  SimbusBackend lonely(uniqueBusName());
  RecordingEvents events;
  EXPECT_TRUE(lonely.start(events));
  lonely.stop();
  lonely.stop();  // a second stop does nothing
  EXPECT_TRUE(events.events().empty());
  SimbusBackend neverStarted(uniqueBusName());  // destroyed without start
}

// The library's attach handler exchanges a command with the unit on the kit's notification
// thread; that exchange must not need the notification thread itself.
TEST_P(SimbusBackendTest, AttachHandlerCanTransferOnTheNotificationThread) {
  std::promise<Outcome> attachRead;
  std::promise<void> detached;
  // The handler blocks the notification thread until the test thread has answered its read. If the
  // read needed that same thread, it would hang past the 20 s deadline. Returning true accepts the
  // device, and the later detach reaches the second handler. A promise can be set once, so the
  // test attaches and detaches a single unit.
  EventHandlers handlers{[&](const DeviceRef& device) {
                           attachRead.set_value(readNow(*device, 1, kPatientMs));
                           return true;
                         },
                         [&](const DeviceRef&) { detached.set_value(); }};
  BackendList backends;
  backends.push_back(std::make_unique<SimbusBackend>(server_.busName(), GetParam()));
  // The kit is declared after the promises that its handlers refer to, so it is destroyed first
  // and no handler can run on a promise that is gone.
  auto kit = UsbKit::start(handlers, std::move(backends));
  ASSERT_NE(kit, nullptr);
  auto client = acceptFrom(server_);
  ASSERT_NE(client, nullptr);

  client->attach(3);
  const Message request = expectMessage(*client, MessageType::TransferIn);
  client->sendResult(3, request.seq, TransferStatus::Ok, 1, {0x0C});
  auto read = attachRead.get_future();
  ASSERT_EQ(read.wait_for(kSafetyDeadline), std::future_status::ready);
  const Outcome outcome = read.get();
  EXPECT_EQ(outcome.result, 0);
  EXPECT_EQ(outcome.bytes, std::vector<std::uint8_t>{0x0C});

  client->detach(3);
  EXPECT_EQ(detached.get_future().wait_for(kSafetyDeadline), std::future_status::ready);
}

// An exchange: a command written, then its reply read, sent together.
struct ExchangeOutcome {
  // Holds two results, written and read, which are checked separately because a command can go
  // through while its reply fails. Zero means success in both.
  ExchangeResult result;
  std::vector<std::uint8_t> bytes;  // what the read put into the buffer
};

// Works like readLater but with both halves in one call. The command is copied into the lambda, so
// the pointer handed to exchange stays valid until the call returns.
std::future<ExchangeOutcome> exchangeLater(DeviceRef device, std::vector<std::uint8_t> command,
                                           std::uint32_t replyLength,
                                           unsigned timeoutMs = kPatientMs) {
  return std::async(std::launch::async, [device, command, replyLength, timeoutMs] {
    ExchangeOutcome outcome;
    outcome.bytes.assign(replyLength, 0);
    outcome.result =
        device->exchange(kPipeOut, command.data(), static_cast<std::uint32_t>(command.size()),
                         kPipeIn, outcome.bytes.data(), replyLength, timeoutMs);
    // Cut to what was received and at most to the length asked for, so a failed exchange that
    // received 0 leaves no bytes.
    outcome.bytes.resize(std::min(outcome.result.received, replyLength));
    return outcome;
  });
}

bool finished(std::future<ExchangeOutcome>& outcome) {
  return outcome.wait_for(kSafetyDeadline) == std::future_status::ready;
}

// The command and the request for its reply, in that order, as the server receives them.
struct ExchangeRequests {
  Message command;
  Message read;
};

ExchangeRequests expectExchange(FakeBusClient& client) {
  // Elements of a braced list are evaluated left to right, so the command is received before the
  // read. As arguments of an ordinary call, the order would not be fixed.
  ExchangeRequests requests{expectMessage(client, MessageType::TransferOut),
                            expectMessage(client, MessageType::TransferIn)};
  EXPECT_EQ(requests.command.unit, requests.read.unit);
  EXPECT_NE(requests.command.seq, requests.read.seq);
  EXPECT_EQ(requests.command.pipe, kPipeOut);
  EXPECT_EQ(requests.read.pipe, kPipeIn);
  return requests;
}

TEST_P(SimbusBackendTest, ExchangeSendsCommandAndReadTogetherAndReportsTheReply) {
  struct Case {
    const char* name;
    TransferStatus commandStatus;
    TransferStatus readStatus;
    std::vector<std::uint8_t> reply;
    bool written;
    bool read;
    std::vector<std::uint8_t> received;
  };
  // Three bytes are asked for in each case. A single byte back is still a success, so callers must
  // use the received count; four bytes fail the read but leave the first three in the buffer. In
  // the stalled case the command still counts as written.
  const Case cases[] = {
      {"answered", TransferStatus::Ok, TransferStatus::Ok, {0, 1, 2}, true, true, {0, 1, 2}},
      {"short reply", TransferStatus::Ok, TransferStatus::Ok, {9}, true, true, {9}},
      {"reply longer than asked",
       TransferStatus::Ok,
       TransferStatus::Ok,
       {1, 2, 3, 4},
       true,
       false,
       {1, 2, 3}},
      {"stalled read", TransferStatus::Ok, TransferStatus::Stalled, {}, true, false, {}},
  };
  auto client = startAndAccept();
  ASSERT_NE(client, nullptr);
  const auto devices = plug(*client, {4});
  ASSERT_EQ(devices.size(), 1u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto exchange = exchangeLater(devices[0], {0x02, 'C', 0x03}, 3);
    // Both requests are taken before either is answered. A backend that held the read back until
    // the command's result came would fail here.
    const ExchangeRequests requests = expectExchange(*client);
    EXPECT_EQ(requests.command.data, (std::vector<std::uint8_t>{0x02, 'C', 0x03}));
    EXPECT_EQ(requests.read.length, 3u);
    client->sendResult(4, requests.command.seq, c.commandStatus, 3);
    client->sendResult(4, requests.read.seq, c.readStatus,
                       static_cast<std::uint32_t>(c.reply.size()), c.reply);
    ASSERT_TRUE(finished(exchange));
    const ExchangeOutcome outcome = exchange.get();
    EXPECT_EQ(outcome.result.written == 0, c.written);
    EXPECT_EQ(outcome.result.read == 0, c.read);
    EXPECT_EQ(outcome.bytes, c.received);
  }
}

TEST_P(SimbusBackendTest, ExchangeWhoseCommandFailsWithdrawsItsRead) {
  auto client = startAndAccept();
  ASSERT_NE(client, nullptr);
  const auto devices = plug(*client, {2});
  ASSERT_EQ(devices.size(), 1u);
  auto exchange = exchangeLater(devices[0], {0x02, 'Z', 0x03}, 1);
  const ExchangeRequests requests = expectExchange(*client);
  // The read is left unanswered, so its failure has to follow from the command's. The Cancel
  // carries the read's seq, since the command already has its result.
  client->sendResult(2, requests.command.seq, TransferStatus::Stalled, 0);
  ASSERT_TRUE(finished(exchange));
  const ExchangeOutcome outcome = exchange.get();
  EXPECT_NE(outcome.result.written, 0);
  EXPECT_NE(outcome.result.read, 0);
  EXPECT_EQ(outcome.result.received, 0u);
  const Message cancel = expectMessage(*client, MessageType::Cancel);
  EXPECT_EQ(cancel.unit, 2u);
  EXPECT_EQ(cancel.seq, requests.read.seq);
}

TEST_P(SimbusBackendTest, ExchangeTimesOutOnAMissingReplyAndIgnoresItWhenItComesLate) {
  auto client = startAndAccept();
  ASSERT_NE(client, nullptr);
  const auto devices = plug(*client, {6});
  ASSERT_EQ(devices.size(), 1u);
  auto abandoned = exchangeLater(devices[0], {0x02, 'C', 0x03}, 3, /*timeoutMs=*/30);
  const ExchangeRequests first = expectExchange(*client);
  // The command is answered, which leaves the reply as the one thing missing, and the Cancel must
  // then name the read and not the command.
  client->sendResult(6, first.command.seq, TransferStatus::Ok, 3);
  const Message cancel = expectMessage(*client, MessageType::Cancel);
  EXPECT_EQ(cancel.seq, first.read.seq);
  ASSERT_TRUE(finished(abandoned));
  const ExchangeOutcome timedOut = abandoned.get();
  EXPECT_NE(timedOut.result.read, 0);
  EXPECT_EQ(timedOut.result.received, 0u);

  auto next = exchangeLater(devices[0], {0x02, 'C', 0x03}, 3);
  const ExchangeRequests second = expectExchange(*client);
  // The late reply is put ahead of both answers to the new exchange, so it arrives while that read
  // is outstanding and must be dropped by its seq.
  client->sendResult(6, first.read.seq, TransferStatus::Ok, 3, {'o', 'l', 'd'});
  client->sendResult(6, second.command.seq, TransferStatus::Ok, 3);
  client->sendResult(6, second.read.seq, TransferStatus::Ok, 3, {'n', 'e', 'w'});
  ASSERT_TRUE(finished(next));
  const ExchangeOutcome answered = next.get();
  EXPECT_EQ(answered.result.read, 0);
  EXPECT_EQ(answered.bytes, (std::vector<std::uint8_t>{'n', 'e', 'w'}));
}

TEST_P(SimbusBackendTest, ExchangeEndsAtOnceOnCancelOrDetachOfItsUnitOnly) {
  for (const bool detach : {false, true}) {
    SCOPED_TRACE(detach ? "detach" : "cancel");
    auto client = startAndAccept();
    ASSERT_NE(client, nullptr);
    const auto devices = plug(*client, {1, 2});
    ASSERT_EQ(devices.size(), 2u);
    // Unit 1's command is answered at once, with 7 for its seven bytes, so the exchange is waiting
    // for the reply alone when it is ended.
    auto ended = exchangeLater(devices[0], {0x02, 'D', '0', '0', '0', '2', 0x03}, 2);
    const ExchangeRequests endedRequests = expectExchange(*client);
    client->sendResult(1, endedRequests.command.seq, TransferStatus::Ok, 7);
    auto other = exchangeLater(devices[1], {0x02, 'C', 0x03}, 3);
    const ExchangeRequests otherRequests = expectExchange(*client);

    if (detach) {
      client->detach(1);
    } else {
      devices[0]->cancelTransfers();
    }
    ASSERT_TRUE(finished(ended));
    const ExchangeOutcome outcome = ended.get();
    EXPECT_NE(outcome.result.read, 0);
    EXPECT_EQ(outcome.result.received, 0u);
    // A Cancel is expected just for the local cancel, where the server still holds the read. After
    // a detach the server itself announced that the unit is gone, and no message is looked for.
    if (!detach) {
      const Message cancel = expectMessage(*client, MessageType::Cancel);
      EXPECT_EQ(cancel.seq, endedRequests.read.seq);
    }

    client->sendResult(2, otherRequests.command.seq, TransferStatus::Ok, 3);
    client->sendResult(2, otherRequests.read.seq, TransferStatus::Ok, 3, {0, 0, 5});
    ASSERT_TRUE(finished(other));
    EXPECT_EQ(other.get().result.read, 0);
    // The next pass needs a fresh connection, so the backend is replaced. Server and recorder
    // stay; stop adds no departures, and plug counts from whatever the list holds by then.
    backend_->stop();
    backend_ = std::make_unique<SimbusBackend>(server_.busName(), GetParam());
  }
}

TEST_P(SimbusBackendTest, ConcurrentExchangesEachGetTheirOwnReply) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 25;
  auto client = startAndAccept();
  ASSERT_NE(client, nullptr);
  const auto devices = plug(*client, {1, 2, 3, 4});
  ASSERT_EQ(devices.size(), 4u);

  // Thread t sends a command of t+1 bytes of value t and asks for 10+t bytes; the reply names
  // the unit and the thread.
  std::vector<std::future<int>> workers;
  // Two threads again share a unit, so exchanges on one device overlap and their four requests may
  // interleave.
  for (int t = 0; t < kThreads; ++t) {
    const DeviceRef device = devices[static_cast<std::size_t>(t % 4)];
    workers.push_back(std::async(std::launch::async, [device, t] {
      int failures = 0;
      const auto tag = static_cast<std::uint8_t>(t);
      for (int round = 0; round < kRounds; ++round) {
        std::vector<std::uint8_t> command(static_cast<std::size_t>(t + 1), tag);
        // Filled with a value that no thread uses as its tag, so a reply that was not written
        // cannot pass for the expected one.
        std::vector<std::uint8_t> reply(static_cast<std::size_t>(10 + t), 0xEE);
        const ExchangeResult result = device->exchange(
            kPipeOut, command.data(), static_cast<std::uint32_t>(command.size()), kPipeIn,
            reply.data(), static_cast<std::uint32_t>(reply.size()), kPatientMs);
        std::vector<std::uint8_t> expected(reply.size(), tag);
        expected[0] = static_cast<std::uint8_t>(t % 4 + 1);
        // All four conditions must hold: a success with a short count, or a full count with
        // another thread's bytes, is a failure too.
        if (result.written != 0 || result.read != 0 || result.received != reply.size() ||
            reply != expected) {
          ++failures;
        }
      }
      return failures;
    }));
  }

  // Commands are answered at once; reads only once every thread waits on one, and then in the
  // reverse order of their arrival, so only the seq can route them.
  std::vector<Message> waitingReads;
  // Again 400 requests, since an exchange produces a command and a read. A thread's read may
  // arrive before its command has been answered, so the two kinds are handled as they come.
  for (int handled = 0; handled < 2 * kThreads * kRounds;) {
    auto message = client->receive();
    ASSERT_TRUE(message.has_value()) << "the stream broke after " << handled << " transfers";
    if (message->type == MessageType::TransferOut) {
      client->sendResult(message->unit, message->seq, TransferStatus::Ok,
                         static_cast<std::uint32_t>(message->data.size()));
      ++handled;
      continue;
    }
    ASSERT_EQ(message->type, MessageType::TransferIn);
    waitingReads.push_back(*message);
    // Eight held reads are one per thread, because a thread cannot begin another exchange until
    // its own reply has come.
    if (waitingReads.size() < kThreads) continue;
    for (auto read = waitingReads.rbegin(); read != waitingReads.rend(); ++read) {
      std::vector<std::uint8_t> data(read->length, static_cast<std::uint8_t>(read->length - 10));
      data[0] = static_cast<std::uint8_t>(read->unit);
      client->sendResult(read->unit, read->seq, TransferStatus::Ok, read->length, data);
      ++handled;
    }
    waitingReads.clear();
  }
  for (auto& worker : workers) {
    ASSERT_EQ(worker.wait_for(kSafetyDeadline), std::future_status::ready);
    EXPECT_EQ(worker.get(), 0);
  }
}

// What only a unit's own socket does.
class SimbusUnitSocketTest : public SimbusBackendTest {
 protected:
  // The unit connection a request came on (0: the shared connection), from its seq as the fake
  // shows it.
  static std::size_t linkOf(const Message& request) { return request.seq >> 24; }
};

TEST_P(SimbusUnitSocketTest, EachUnitTransfersOnItsOwnConnectionAndLargeRepliesArriveWhole) {
  auto client = startAndAccept();
  ASSERT_NE(client, nullptr);
  const auto devices = plug(*client, {1, 2});
  ASSERT_EQ(devices.size(), 2u);
  std::vector<std::size_t> links;
  for (std::size_t i = 0; i < devices.size(); ++i) {
    // The largest reply a D can ask for comes in pieces off the socket.
    constexpr std::uint32_t kLargest = 65535;
    // The four hex digits in the command, FFFF, spell the 65535 bytes that the read asks for.
    auto exchange = exchangeLater(devices[i], {0x02, 'D', 'F', 'F', 'F', 'F', 0x03}, kLargest);
    const ExchangeRequests requests = expectExchange(*client);
    links.push_back(linkOf(requests.read));
    std::vector<std::uint8_t> reply(kLargest);
    // Stepping by 7 makes neighbouring bytes differ and runs through all 256 values before
    // repeating, so lost or swapped pieces tend to show. Adding i makes the two units' replies
    // differ from the first byte on: 0 for one, 1 for the other.
    for (std::uint32_t b = 0; b < kLargest; ++b) reply[b] = static_cast<std::uint8_t>(b * 7 + i);
    client->sendResult(requests.command.unit, requests.command.seq, TransferStatus::Ok, 7);
    client->sendResult(requests.read.unit, requests.read.seq, TransferStatus::Ok, kLargest, reply);
    ASSERT_TRUE(finished(exchange));
    const ExchangeOutcome outcome = exchange.get();
    EXPECT_EQ(outcome.result.read, 0);
    EXPECT_EQ(outcome.bytes, reply);
  }
  EXPECT_NE(links[0], 0u) << "went through the shared connection";
  EXPECT_NE(links[1], 0u) << "went through the shared connection";
  // Non-zero links prove that the shared connection was not used, and unequal ones that the two
  // units do not share a socket; the count then rules out additional connections.
  EXPECT_NE(links[0], links[1]);
  EXPECT_EQ(client->unitLinks(), 2u);
}

TEST_P(SimbusUnitSocketTest, ASecondCallerOnABusyUnitGoesThroughTheSharedConnection) {
  auto client = startAndAccept();
  ASSERT_NE(client, nullptr);
  const auto devices = plug(*client, {5});
  ASSERT_EQ(devices.size(), 1u);
  auto first = readLater(devices[0], 2);
  // Waiting for the first request before starting the second read guarantees that the unit's own
  // socket is busy by then.
  const Message firstRequest = expectMessage(*client, MessageType::TransferIn);
  EXPECT_NE(linkOf(firstRequest), 0u);
  auto second = readLater(devices[0], 2);
  const Message secondRequest = expectMessage(*client, MessageType::TransferIn);
  EXPECT_EQ(linkOf(secondRequest), 0u);

  // The second read is answered first, while the first still waits. If callers of one unit were
  // queued behind each other, it could not finish here.
  client->sendResult(5, secondRequest.seq, TransferStatus::Ok, 2, {2, 2});
  ASSERT_TRUE(finished(second));
  EXPECT_EQ(second.get().bytes, (std::vector<std::uint8_t>{2, 2}));
  client->sendResult(5, firstRequest.seq, TransferStatus::Ok, 2, {1, 1});
  ASSERT_TRUE(finished(first));
  EXPECT_EQ(first.get().bytes, (std::vector<std::uint8_t>{1, 1}));
}

TEST_P(SimbusUnitSocketTest, AFailedUnitSocketFailsItsTransferAndLaterOnesGoTheSharedWay) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> garbage;  // empty: the simulator hangs up that connection
  };
  const Case cases[] = {
      {"hung up", {}},
      {"malformed frame", {1, 0, 0, 0, 0xEE}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = startAndAccept();
    ASSERT_NE(client, nullptr);
    const std::size_t before = events_.events().size();
    const auto devices = plug(*client, {3});
    ASSERT_EQ(devices.size(), 1u);
    auto waiting = readLater(devices[0], 1);
    const Message request = expectMessage(*client, MessageType::TransferIn);
    // An assertion, because link 0 is the shared connection: damaging that would test a lost
    // connection instead of a failed unit socket.
    ASSERT_NE(linkOf(request), 0u);
    if (c.garbage.empty()) {
      client->hangUpUnitLink(linkOf(request));
    } else {
      // The garbage goes down the unit's link alone, so the shared connection stays usable for the
      // next read.
      client->sendRaw(c.garbage, linkOf(request));
    }
    ASSERT_TRUE(finished(waiting));
    EXPECT_NE(waiting.get().result, 0);

    auto next = readLater(devices[0], 1);
    const Message nextRequest = expectMessage(*client, MessageType::TransferIn);
    EXPECT_EQ(linkOf(nextRequest), 0u);
    client->sendResult(3, nextRequest.seq, TransferStatus::Ok, 1, {0x33});
    ASSERT_TRUE(finished(next));
    EXPECT_EQ(next.get().result, 0);
    // The one new event is this round's arrival. Losing a unit's socket must not count as losing
    // the unit, so no departure may follow.
    EXPECT_EQ(events_.events().size(), before + 1) << "the unit was taken for gone";
    // The unit's socket is spent by now, and the next case needs a working one to break, so a new
    // backend starts over with fresh connections.
    backend_->stop();
    backend_ = std::make_unique<SimbusBackend>(server_.busName(), GetParam());
  }
}

// One route is enough here, since these cases require a unit socket. Deriving from
// SimbusBackendTest brings in its helpers but does not run its tests a second time.
INSTANTIATE_TEST_SUITE_P(OwnSocket, SimbusUnitSocketTest,
                         ::testing::Values(SimbusTransferRoute::UnitSockets));

INSTANTIATE_TEST_SUITE_P(Routes, SimbusBackendTest,
                         ::testing::Values(SimbusTransferRoute::UnitSockets,
                                           SimbusTransferRoute::SharedConnection),
                         [](const ::testing::TestParamInfo<SimbusTransferRoute>& info) {
                           // The returned text becomes the last part of the test's name, so it
                           // must be made of letters and digits and differ between the two routes.
                           return info.param == SimbusTransferRoute::UnitSockets
                                      ? "UnitSockets"
                                      : "SharedConnection";
                         });

}  // namespace
}  // namespace pelmor::usbkit::testing
