#include "startup/domain.hpp"

#include <cctype>

namespace qel::startup {
namespace {

// RFC 3986: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ).
bool is_scheme(std::string_view text) {
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text.front()))) return false;
  for (const char c : text) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// The authority part of `text` once any "scheme://" is gone: up to the first
// "/", "?" or "#".
std::string_view authority(std::string_view text) {
  if (const auto at = text.find("://"); at != std::string_view::npos && is_scheme(text.substr(0, at))) {
    text.remove_prefix(at + 3);
  }
  return text.substr(0, text.find_first_of("/?#"));
}

}  // namespace

std::string domain_host(std::string_view text) {
  std::string_view host = authority(text);
  // rfind takes the last "@", so "a@b@host" gives "host".
  if (const auto at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
  return std::string(host);
}

DomainChoice choose_domain(const std::optional<std::string>& given, const std::optional<std::string>& from_file,
                           std::string_view fallback) {
  DomainChoice choice;
  const std::pair<const std::optional<std::string>*, const char*> sources[] = {
      {&given, "--domain or QEL_DOMAIN"}, {&from_file, "the configuration file"}};
  for (const auto& [value, source] : sources) {
    if (!*value || (*value)->empty()) continue;
    const std::string& text = **value;
    std::string host = domain_host(text);
    if (host != text) {
      // A password in "https://user:pw@host" must not reach the log.
      const bool has_user = authority(text).find('@') != std::string_view::npos;
      const std::string shown = has_user ? "(a URL with user information)" : "\"" + text + "\"";
      choice.warnings.push_back(
          host.empty() ? "the domain " + shown + " from " + source + " has no host name; ignoring it"
                       : "the domain " + shown + " from " + source + " is not a bare host name; using \"" + host + "\"");
    }
    if (host.empty()) continue;
    choice.domain = std::move(host);
    return choice;
  }
  choice.domain = std::string(fallback);
  return choice;
}

}  // namespace qel::startup
