// A scripted unit that records and that can stop answering, for tests of what the exports do
// while a unit is silent.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "usb_device.h"

namespace pelmor::testing {

// Answers Z with its ID, C with "acquiring, 4 words ready", D with the bytes asked for as words
// counting up from 0 (codes only, CH1 data), A and I with their lengths and every other command
// with one byte. muteFrom(letter) makes it fall silent from the next command with that letter
// on: replies are held back until answerAgain(), and a read waits for one until then, until its
// time-out, or until it is cancelled. loseReplyTo(letter) loses one reply only. Thread-safe.
class GatedUnit : public usbkit::UsbDevice {
 public:
  explicit GatedUnit(std::uint8_t id) : id_(id) {}

  void muteFrom(char letter) {
    std::lock_guard hold(mutex_);
    muteLetter_ = letter;
  }
  // Only the reply to the next command with this letter is lost, as a dropped packet is.
  void loseReplyTo(char letter) {
    std::lock_guard hold(mutex_);
    loseLetter_ = letter;
  }
  void answerAgain() {
    {
      std::lock_guard hold(mutex_);
      muteLetter_ = 0;
      muted_ = false;
    }
    changed_.notify_all();
  }
  // Waits until a read waits on the silent unit; false when the deadline passes first.
  bool waitUntilAReadWaits(std::chrono::seconds deadline) {
    std::unique_lock hold(mutex_);
    return changed_.wait_for(hold, deadline,
                             [&] { return (muted_ || replyLost_) && waitingReads_ > 0; });
  }
  std::vector<std::string> commands() const {
    std::lock_guard hold(mutex_);
    return commands_;
  }

  int transfer(std::uint8_t, usbkit::Direction direction, std::uint8_t* buffer,
               std::uint32_t length, std::uint32_t* moved, unsigned timeoutMs) override {
    *moved = 0;
    if (direction == usbkit::Direction::Write) {
      if (length < 2) return -1;
      const std::string text(buffer + 1, buffer + length - 1);
      std::lock_guard hold(mutex_);
      commands_.push_back(text);
      const char letter = text.empty() ? 0 : text[0];
      if (muteLetter_ != 0 && letter == muteLetter_) muted_ = true;
      std::vector<std::uint8_t> reply = answer(text);
      if (loseLetter_ != 0 && letter == loseLetter_) {
        loseLetter_ = 0;
        replyLost_ = true;
      } else {
        replies_.push_back(std::move(reply));
      }
      *moved = length;
      return 0;
    }
    std::unique_lock hold(mutex_);
    ++waitingReads_;
    changed_.notify_all();
    const unsigned generation = cancelGeneration_;
    const bool ready = changed_.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] {
      return (!muted_ && !replies_.empty()) || cancelGeneration_ != generation;
    });
    --waitingReads_;
    if (!ready || cancelGeneration_ != generation) return -1;
    const std::vector<std::uint8_t> reply = std::move(replies_.front());
    replies_.pop_front();
    const std::size_t n = std::min<std::size_t>(length, reply.size());
    if (n > 0) std::memcpy(buffer, reply.data(), n);
    *moved = static_cast<std::uint32_t>(n);
    return reply.size() > length ? -1 : 0;
  }

  void resetPipe(std::uint8_t) override {
    std::lock_guard hold(mutex_);
    replies_.clear();
  }

  void cancelTransfers() override {
    {
      std::lock_guard hold(mutex_);
      ++cancelGeneration_;
    }
    changed_.notify_all();
  }

 private:
  // The caller holds mutex_.
  std::vector<std::uint8_t> answer(const std::string& text) {
    switch (text.empty() ? '?' : text[0]) {
      case 'Z':
        return {id_};
      case 'A':
        return {0x08, 0x00};
      case 'C':
        return {0, 0, 4};
      case 'I':
        return {0, 0, 0};
      case 'D': {
        unsigned bytes = 0;
        std::sscanf(text.c_str() + 1, "%4x", &bytes);
        std::vector<std::uint8_t> words;
        for (unsigned i = 0; i + 1 < bytes; i += 2, ++nextSample_) {
          const unsigned code = nextSample_ & 0x0FFF;
          words.push_back(static_cast<std::uint8_t>(code >> 8));
          words.push_back(static_cast<std::uint8_t>(code & 0xFF));
        }
        return words;
      }
      default:
        return {0};
    }
  }

  const std::uint8_t id_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<std::uint8_t>> replies_;
  std::vector<std::string> commands_;
  char muteLetter_ = 0;
  bool muted_ = false;
  char loseLetter_ = 0;
  bool replyLost_ = false;
  int waitingReads_ = 0;
  unsigned cancelGeneration_ = 0;
  std::uint32_t nextSample_ = 0;
};

}  // namespace pelmor::testing
