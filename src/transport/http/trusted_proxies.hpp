#pragma once
// The proxies whose X-Forwarded-For and X-Forwarded-Proto headers are
// believed: addresses and networks (CIDR) the operator lists.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel::transport::http {

struct Network {
  std::array<unsigned char, 16> bytes{};  // IPv4 as an IPv4-mapped IPv6 address
  unsigned prefix = 128;
};

// "192.0.2.1", "10.0.0.0/8", "::1", "fd00::/8"; nothing (and `error` set)
// when an item is not one of those.
std::optional<std::vector<Network>> parse_networks(const std::vector<std::string>& items, std::string& error);

// Whether the address (text form, as a socket reports it) lies in one of them.
bool in_networks(std::string_view address, const std::vector<Network>& networks);

}  // namespace qel::transport::http
