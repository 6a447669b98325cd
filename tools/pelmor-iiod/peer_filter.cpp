#include "peer_filter.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

#include "command_parser.h"

namespace pelmor::iiod {
namespace {

std::optional<Address16> parseAddress(const std::string& text, bool& isV4) {
  Address16 out{};
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    out[10] = 0xff;
    out[11] = 0xff;
    std::memcpy(out.data() + 12, &v4, 4);
    isV4 = true;
    return out;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    std::memcpy(out.data(), &v6, 16);
    isV4 = false;
    return out;
  }
  return std::nullopt;
}

}  // namespace

std::optional<Network> parseNetwork(std::string_view text) {
  const std::size_t slash = text.find('/');
  bool isV4 = false;
  const auto base = parseAddress(std::string(text.substr(0, slash)), isV4);
  if (!base) return std::nullopt;
  const int familyBits = isV4 ? 32 : 128;
  int bits = familyBits;
  if (slash != std::string_view::npos) {
    std::uint64_t value = 0;
    if (!parseDecimal(text.substr(slash + 1), value) || value > static_cast<unsigned>(familyBits))
      return std::nullopt;
    bits = static_cast<int>(value);
  }
  Network network;
  network.base = *base;
  network.prefixBits = bits + (isV4 ? 96 : 0);
  return network;
}

std::optional<Address16> peerAddress(const sockaddr_storage& peer) {
  Address16 out{};
  if (peer.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&peer);
    out[10] = 0xff;
    out[11] = 0xff;
    std::memcpy(out.data() + 12, &in->sin_addr, 4);
    return out;
  }
  if (peer.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&peer);
    std::memcpy(out.data(), &in6->sin6_addr, 16);
    return out;
  }
  return std::nullopt;
}

bool contains(const Network& network, const Address16& address) {
  int bits = network.prefixBits;
  for (std::size_t i = 0; i < 16 && bits > 0; ++i, bits -= 8) {
    const std::uint8_t mask = bits >= 8 ? 0xff : static_cast<std::uint8_t>(0xff << (8 - bits));
    if ((network.base[i] & mask) != (address[i] & mask)) return false;
  }
  return true;
}

bool admitted(const std::vector<Network>& allow, const Address16& address) {
  if (allow.empty()) return true;
  for (const Network& network : allow)
    if (contains(network, address)) return true;
  return false;
}

std::optional<ListenAddress> parseListenAddress(std::string_view text, std::uint16_t defaultPort) {
  ListenAddress out;
  out.port = defaultPort;
  std::string_view host = text;
  std::string_view port;
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = text.substr(1, close - 1);
    const std::string_view after = text.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port = after.substr(1);
      if (port.empty()) return std::nullopt;
    }
  } else if (text.find(':') == text.rfind(':') && text.find(':') != std::string_view::npos) {
    host = text.substr(0, text.find(':'));
    port = text.substr(text.find(':') + 1);
    if (port.empty()) return std::nullopt;
  }
  if (!port.empty()) {
    std::uint64_t value = 0;
    if (!parseDecimal(port, value) || value > 65535) return std::nullopt;
    out.port = static_cast<std::uint16_t>(value);
  }
  out.host = std::string(host);
  bool isV4 = false;
  if (!parseAddress(out.host, isV4)) return std::nullopt;
  return out;
}

std::string formatAddress(const sockaddr_storage& address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&address);
    inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(in->sin_port));
  }
  if (address.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address);
    inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    return "[" + std::string(text) + "]:" + std::to_string(ntohs(in6->sin6_port));
  }
  return "?";
}

}  // namespace pelmor::iiod
