// Which peers may connect: networks in CIDR notation (IPv4 or IPv6), and the address to listen
// at. Pure parsing and matching.
#pragma once

#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelmor::iiod {

// An address as 16 bytes; IPv4 is kept as an IPv4-mapped IPv6 address, so that a peer that
// reaches an IPv6 socket over IPv4 matches the IPv4 networks.
using Address16 = std::array<std::uint8_t, 16>;

struct Network {
  Address16 base{};
  int prefixBits = 0;  // of the 128
};

// "10.0.0.0/8", "192.168.1.7" (a single host), "::1/128", "fd00::/8". nullopt when malformed.
std::optional<Network> parseNetwork(std::string_view text);

// The address of a socket peer (AF_INET or AF_INET6); nullopt for other families.
std::optional<Address16> peerAddress(const sockaddr_storage& peer);

bool contains(const Network& network, const Address16& address);

// An empty list admits every peer.
bool admitted(const std::vector<Network>& allow, const Address16& address);

struct ListenAddress {
  std::string host;  // numeric IPv4 or IPv6 address
  std::uint16_t port = 0;
};

// "127.0.0.1", "0.0.0.0:30431", "[::1]:5000", "::" (the default port without one).
std::optional<ListenAddress> parseListenAddress(std::string_view text, std::uint16_t defaultPort);

std::string formatAddress(const sockaddr_storage& address);

}  // namespace pelmor::iiod
