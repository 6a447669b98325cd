// Ready-made scripted units for tests of the exports.
#pragma once

#include <deque>
#include <memory>

#include "fake_usb.h"

namespace pelmor::testing {

using Bytes = std::vector<std::uint8_t>;

// A unit that answers every command with a reply of the right length: Z its ID, A `adReply`,
// C "acquiring, no words", I `ioReply`, the others one byte.
inline std::shared_ptr<ScriptedDevice> quietUnit(std::uint8_t id, Bytes adReply = {0x18, 0x00},
                                                 Bytes ioReply = {0xFE, 0x01, 0x03}) {
  return std::make_shared<ScriptedDevice>([=](const std::string& text) -> std::optional<Bytes> {
    switch (text.empty() ? '?' : text[0]) {
      case 'Z':
        return Bytes{id};
      case 'A':
        return adReply;
      case 'C':
        return Bytes{0, 0, 0};
      case 'I':
        return ioReply;
      default:
        return Bytes{0};
    }
  });
}

// A recording unit whose C replies come from a list (status, words); after the list it reports
// the end (status 1). D is answered with exactly the bytes asked: words counting up from 0,
// with the channel mark as the unit sets it for the channel mode that B started: none in mode
// 0, on every word in mode 1, on every second word in mode 2.
class PollScript {
 public:
  PollScript(std::uint8_t id, std::deque<std::pair<std::uint8_t, std::uint16_t>> polls)
      : polls_(std::move(polls)) {
    unit = std::make_shared<ScriptedDevice>(
        [this, id](const std::string& text) { return answer(id, text); });
  }

  std::shared_ptr<ScriptedDevice> unit;

 private:
  std::optional<Bytes> answer(std::uint8_t id, const std::string& text) {
    if (text == "Z") return Bytes{id};
    if (text.size() == 4 && text[0] == 'B') {
      std::lock_guard guard(mutex_);
      mode_ = text[1] - '0';
      return Bytes{0};
    }
    if (text == "C") {
      std::lock_guard guard(mutex_);
      if (polls_.empty()) return Bytes{1, 0, 0};
      const auto [status, words] = polls_.front();
      polls_.pop_front();
      return Bytes{status, std::uint8_t(words >> 8), std::uint8_t(words & 0xFF)};
    }
    if (text.size() == 5 && text[0] == 'D') {
      const unsigned bytes = std::stoul(text.substr(1), nullptr, 16);
      Bytes reply;
      std::lock_guard guard(mutex_);
      for (unsigned i = 0; i < bytes / 2; ++i, ++nextWord_) {
        const bool ch2 = mode_ == 1 || (mode_ == 2 && (nextWord_ & 1) != 0);
        const std::uint16_t word = std::uint16_t((nextWord_ % 4096) | (ch2 ? 0x8000 : 0));
        reply.push_back(std::uint8_t(word >> 8));
        reply.push_back(std::uint8_t(word & 0xFF));
      }
      return reply;
    }
    return Bytes{0};
  }

  std::mutex mutex_;
  std::deque<std::pair<std::uint8_t, std::uint16_t>> polls_;  // guarded by mutex_
  unsigned nextWord_ = 0;                                     // guarded by mutex_
  int mode_ = 2;                                              // guarded by mutex_
};

}  // namespace pelmor::testing
