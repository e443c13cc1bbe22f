/*
 * Parses the operator's listed addresses and CIDR networks into 16-byte form and tests whether a
 * socket's address text lies in any of them. An IPv4 address is stored as its IPv4-mapped IPv6
 * bytes with the prefix raised by 96, so one byte-and-mask comparison serves both families. An
 * IPv4-mapped IPv6 text is folded to IPv4 first, so it matches IPv4 entries. parse_networks builds
 * the vector that in_networks then consults.
 */
#include "transport/http/trusted_proxies.hpp"

#include <charconv>

#include <boost/asio/ip/address.hpp>

namespace qel::transport::http {
namespace {

std::optional<std::array<unsigned char, 16>> address_bytes(std::string_view text, bool& v4) {
  boost::system::error_code ec;
  auto address = boost::asio::ip::make_address(std::string(text), ec);
  if (ec) return std::nullopt;
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    address = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
  }
  v4 = address.is_v4();
  if (v4) {
    return boost::asio::ip::make_address_v6(boost::asio::ip::v4_mapped, address.to_v4()).to_bytes();
  }
  return address.to_v6().to_bytes();
}

}  // namespace

std::optional<std::vector<Network>> parse_networks(const std::vector<std::string>& items, std::string& error) {
  std::vector<Network> out;
  for (const auto& item : items) {
    std::string_view text(item);
    auto slash = text.find('/');
    bool v4 = false;
    auto bytes = address_bytes(text.substr(0, slash), v4);
    // Without a slash the entry is a single host: the full length for its family.
    unsigned prefix = v4 ? 32 : 128;
    if (bytes && slash != std::string_view::npos) {
      std::string_view digits = text.substr(slash + 1);
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), prefix);
      if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || prefix > (v4 ? 32u : 128u)) {
        bytes.reset();
      }
    }
    if (!bytes) {
      error = "expected an IP address or a network such as 10.0.0.0/8, got '" + item + "'";
      return std::nullopt;
    }
    out.push_back({*bytes, v4 ? prefix + 96 : prefix});
  }
  return out;
}

bool in_networks(std::string_view address, const std::vector<Network>& networks) {
  bool v4 = false;
  auto bytes = address_bytes(address, v4);
  if (!bytes) return false;
  for (const auto& n : networks) {
    // Prefix 108 (an IPv4 /12) gives 13 whole bytes and a 4-bit mask 0xF0 on byte 13; prefix 128
    // gives rest 0, so bytes[16] is never read.
    unsigned full = n.prefix / 8, rest = n.prefix % 8;
    bool match = std::equal(n.bytes.begin(), n.bytes.begin() + full, bytes->begin());
    if (match && rest) {
      unsigned char mask = static_cast<unsigned char>(0xFF << (8 - rest));
      match = (n.bytes[full] & mask) == ((*bytes)[full] & mask);
    }
    if (match) return true;
  }
  return false;
}

}  // namespace qel::transport::http
