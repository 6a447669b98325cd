#include "bus_hub.h"

#include <algorithm>

#include "usb_device.h"

namespace pelmor::sim {

using firmware::PipeStatus;
using simbus::Message;
using simbus::MessageType;
using simbus::TransferStatus;

namespace {

TransferStatus toTransferStatus(PipeStatus status) {
  switch (status) {
    case PipeStatus::Stalled:
      return TransferStatus::Stalled;
    case PipeStatus::NoDevice:
      return TransferStatus::NoDevice;
    case PipeStatus::Overflow:
      return TransferStatus::Overflow;
    default:
      return TransferStatus::Ok;
  }
}

}  // namespace

void BusHub::busClientJoined(ClientId client) {
  busClients_.push_back(client);
  // In the order they were plugged, as a bus enumerates its devices.
  std::vector<std::uint32_t> plugged;
  for (const auto& unit : units_.units()) {
    if (unit->plugged()) plugged.push_back(unit->busNumber());
  }
  std::sort(plugged.begin(), plugged.end());
  for (std::uint32_t busNumber : plugged) {
    Message attach;
    attach.type = MessageType::Attach;
    attach.unit = busNumber;
    peers_.send(client, attach);
  }
}

void BusHub::clientLeft(ClientId client) {
  std::erase(busClients_, client);
  std::erase_if(pending_, [client](const PendingIn& in) { return in.client == client; });
}

bool BusHub::handle(ClientId client, const Message& message) {
  switch (message.type) {
    case MessageType::TransferOut:
      transferOut(client, message);
      return true;
    case MessageType::TransferIn:
      transferIn(client, message);
      return true;
    case MessageType::Cancel:
      cancel(client, message);
      return true;
    case MessageType::PipeReset:
      pipeReset(message);
      return true;
    default:
      return false;
  }
}

void BusHub::transferOut(ClientId client, const Message& message) {
  SimUnit* unit = units_.byBusNumber(message.unit);
  if (unit == nullptr) {
    reply(client, message.unit, message.seq, TransferStatus::NoDevice, 0);
    return;
  }
  if (message.pipe != usbkit::kPipeOut) {
    reply(client, message.unit, message.seq, TransferStatus::BadRequest, 0);
    return;
  }
  const firmware::OutResult result =
      unit->firmware()->writeOut(message.data.data(), message.data.size());
  reply(client, message.unit, message.seq, toTransferStatus(result.status), result.taken);
  settle(*unit);
}

void BusHub::transferIn(ClientId client, const Message& message) {
  SimUnit* unit = units_.byBusNumber(message.unit);
  if (unit == nullptr) {
    reply(client, message.unit, message.seq, TransferStatus::NoDevice, 0);
    return;
  }
  if (message.pipe != usbkit::kPipeIn) {
    reply(client, message.unit, message.seq, TransferStatus::BadRequest, 0);
    return;
  }
  // Behind an earlier request the new one waits its turn, so replies keep their order.
  pending_.push_back({client, message.unit, message.seq, message.length});
  serve(*unit);
}

void BusHub::cancel(ClientId client, const Message& message) {
  const auto it = std::find_if(pending_.begin(), pending_.end(), [&](const PendingIn& in) {
    return in.client == client && in.unit == message.unit && in.seq == message.seq;
  });
  if (it != pending_.end()) pending_.erase(it);
}

void BusHub::pipeReset(const Message& message) {
  SimUnit* unit = units_.byBusNumber(message.unit);
  if (unit == nullptr) return;
  if (message.pipe == usbkit::kPipeIn) unit->firmware()->resetInPipe();
  if (message.pipe == usbkit::kPipeOut) unit->firmware()->resetOutPipe();
}

void BusHub::settle(SimUnit& unit) {
  if (unit.plugged() && !unit.firmware()->attached()) {
    unplug(unit);
  } else {
    serve(unit);
  }
}

void BusHub::serve(SimUnit& unit) {
  firmware::UnitFirmware* firmware = unit.firmware();
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (it->unit != unit.busNumber()) {
      ++it;
      continue;
    }
    firmware::InResult result = firmware->readIn(it->length);
    if (result.status == PipeStatus::Pending) return;
    const auto length = static_cast<std::uint32_t>(result.data.size());
    reply(it->client, it->unit, it->seq, toTransferStatus(result.status), length,
          std::move(result.data));
    it = pending_.erase(it);
  }
}

SimUnit& BusHub::addUnit(const firmware::UnitSetup& setup) {
  SimUnit& unit = units_.add(setup);
  broadcast(MessageType::Attach, unit.busNumber());
  return unit;
}

bool BusHub::plug(SimUnit& unit) {
  if (!units_.plug(unit)) return false;
  broadcast(MessageType::Attach, unit.busNumber());
  return true;
}

bool BusHub::unplug(SimUnit& unit) {
  const std::uint32_t busNumber = unit.busNumber();
  if (!units_.unplug(unit)) return false;
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (it->unit == busNumber) {
      reply(it->client, it->unit, it->seq, TransferStatus::NoDevice, 0);
      it = pending_.erase(it);
    } else {
      ++it;
    }
  }
  broadcast(MessageType::Detach, busNumber);
  return true;
}

void BusHub::broadcast(MessageType type, std::uint32_t busNumber) {
  Message message;
  message.type = type;
  message.unit = busNumber;
  for (ClientId client : busClients_) peers_.send(client, message);
}

void BusHub::reply(ClientId client, std::uint32_t unit, std::uint32_t seq, TransferStatus status,
                   std::uint32_t length, std::vector<std::uint8_t> data) {
  Message message;
  message.type = MessageType::TransferResult;
  message.unit = unit;
  message.seq = seq;
  message.status = static_cast<std::int32_t>(status);
  message.length = length;
  message.data = std::move(data);
  peers_.send(client, message);
}

}  // namespace pelmor::sim
