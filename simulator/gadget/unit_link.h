// The unit's firmware between the two endpoint threads of the gadget: the OUT thread hands it
// the bytes the host wrote, the IN thread takes its replies one message at a time. It can be
// told to stop answering (commands still take effect, their replies are dropped), as a unit
// that hangs, and to answer again.
//
// Thread use: takeOut from the OUT thread, nextReply from the IN thread, the rest from any
// thread. mutex_ guards firmware_, answering_ and closed_.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "unit_firmware.h"

namespace pelmor::gadget {

class UnitLink {
 public:
  // The clock is borrowed and must outlive the link.
  UnitLink(const firmware::SteadyClock& clock, const firmware::UnitSetup& setup);

  void takeOut(const std::uint8_t* bytes, std::size_t size);
  // Blocks until a reply message is ready; empty once close() has been called.
  std::optional<std::vector<std::uint8_t>> nextReply();

  void setAnswering(bool answering);
  bool answering() const;
  // Wakes the IN thread, and keeps nextReply returning at once, so that it can be joined.
  void close();
  // After close(): replies flow again (the host configured the unit anew).
  void reopen();

 private:
  mutable std::mutex mutex_;
  std::condition_variable replyReady_;
  firmware::UnitFirmware firmware_;
  bool answering_ = true;
  bool closed_ = false;
};

}  // namespace pelmor::gadget
