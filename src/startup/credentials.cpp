/*
 * Finds the access token for a domain, trying in order the QEL_TOKEN variable, a per-domain
 * variable named by domain_token_variable, and then the configuration file, whose active user
 * either holds the token or points at a keychain entry. Each step yields a TokenResolution: a
 * token, or none with a reason text. Keychain text is unwrapped only when it is a well-formed
 * OAuth JSON blob. resolve_token_with swallows every exception so start-up goes on; resolve_token
 * reduces the result to a string, and no_token_warning names every place searched.
 */
#include "startup/credentials.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <set>

#include "startup/config_utf8.hpp"

namespace qel::startup {
namespace {

// An environment variable that is set, valid UTF-8 and not empty.
std::optional<std::string> token_variable(const std::string& name) {
  // getenv cannot look up such names: "A=B" would match the variable A with
  // a value starting "B=".
  if (name.find_first_of(std::string_view("=\0", 2)) != std::string::npos) return std::nullopt;
  const char* value = std::getenv(name.c_str());
  // An empty variable counts as unset, so the next source is tried.
  if (value == nullptr || value[0] == '\0') return std::nullopt;
  std::string text(value);
  // Invalid bytes also count as unset rather than as an error.
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

TokenResolution found(std::string token) {
  return {std::move(token), {}};
}
TokenResolution missing(std::string_view why) {
  return {std::nullopt, std::string(why)};
}

bool is_optional_string(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() || it->is_null() || it->is_string();
}

bool is_optional_i64(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  // An unsigned value above INT64_MAX, such as 2^63, cannot be a signed 64-bit expiry, so the blob
  // is refused; floats fail the last test.
  if (it->is_number_unsigned()) return it->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX);
  return it->is_number_integer();
}

// The command-line tool stores either the bare token or an OAuth blob
// {"access_token": ..., "refresh_token": ..., "expires_at": ...}. Only a
// well-formed blob is unwrapped; anything else is the token as it stands.
std::string token_from_keychain_text(const std::string& text) {
  try {
    bool repeated_key = false;
    std::set<std::string> keys;
    // Called for every parse event; depth 1 keys belong to the top-level object. parse alone would
    // accept a repeated key without notice, so repeats are caught here and the text is kept as it
    // stands.
    const auto watch_keys = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
      if (event == nlohmann::json::parse_event_t::key && depth == 1 && !keys.insert(parsed.get<std::string>()).second) {
        repeated_key = true;
      }
      return true;
    };
    // A plain token that is not JSON makes parse throw, and the catch returns it unchanged; a
    // token such as "123" parses as a number, not an object, and is also kept whole.
    const nlohmann::json blob = nlohmann::json::parse(text, watch_keys);
    if (repeated_key || !blob.is_object()) return text;
    const auto access = blob.find("access_token");
    if (access == blob.end() || !access->is_string()) return text;
    if (!is_optional_string(blob, "refresh_token") || !is_optional_i64(blob, "expires_at")) return text;
    return access->get<std::string>();
  } catch (...) {
    return text;
  }
}

TokenResolution from_keychain(std::string_view domain, const std::string& user, const KeychainBackend& keychain) {
  // The keychain service is "qelkit:" followed by the domain; the account is the user name.
  KeychainOutcome outcome = keychain_lookup("qelkit:" + std::string(domain), user, keychain);
  if (!outcome.found) return missing(outcome.text);
  return found(token_from_keychain_text(outcome.text));
}

TokenResolution from_config(std::string_view domain, const ConfigFile& config, const KeychainBackend& keychain) {
  const auto host_it = config.auth.find(std::string(domain));
  if (host_it == config.auth.end()) return missing(kNoTokenSource);
  const HostAuth& host = host_it->second;

  // Picks the active user, else the first of `users` in byte order, else the older `username`:
  // with users alice and bob and no `user`, alice is chosen.
  std::optional<std::string> name = host.user;
  if (!name && !host.users.empty()) name = host.users.begin()->first;
  if (!name) name = host.username;
  if (!name) return missing(kNoTokenSource);

  if (const auto user_it = host.users.find(*name); user_it != host.users.end()) {
    const UserAuth& user = user_it->second;
    // Keyring storage goes to the keychain even when the file also has a token for that user.
    if (user.storage == TokenStorage::Keyring) return from_keychain(domain, *name, keychain);
    if (user.token && !user.token->empty()) return found(*user.token);
    return missing(kConfigTokenMissing);
  }
  // Older layout: one token stored on the host itself.
  if (host.username == name && host.token && !host.token->empty()) return found(*host.token);
  return missing(kNoTokenSource);
}

}  // namespace

// Drops dots and hyphens and keeps everything else, case and colons included: "my-host.local"
// gives "QEL_TOKEN_myhostlocal".
std::string domain_token_variable(std::string_view domain) {
  std::string name = "QEL_TOKEN_";
  for (const char c : domain) {
    if (c != '.' && c != '-') name += c;
  }
  return name;
}

TokenResolution resolve_token_with(std::string_view domain, const ConfigFile& config, const KeychainBackend& keychain) {
  try {
    // Environment variables win over the configuration file, and the general variable over the
    // per-domain one.
    if (auto token = token_variable("QEL_TOKEN")) return found(std::move(*token));
    if (auto token = token_variable(domain_token_variable(domain))) return found(std::move(*token));
    return from_config(domain, config, keychain);
  } catch (...) {
    // Only allocation can fail here; resolution must never stop start-up.
    return missing(kNoTokenSource);
  }
}

std::string no_token_warning(std::string_view domain, std::string_view config_path) {
  const std::string_view keychain = system_keychain_kind();
  // A per-domain variable is named only when a shell can set it: with a
  // port in the domain ("QEL_TOKEN_localhost:8080") none can.
  const std::string variable = domain_token_variable(domain);
  // Letters, digits and underscores only; the cast avoids passing a negative char to isalnum.
  const bool settable = std::all_of(variable.begin(), variable.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  });
  std::string places = settable ? "the environment variables QEL_TOKEN and " + variable
                                : "the environment variable QEL_TOKEN (this domain has no per-domain variable: " +
                                      variable + " is no name a shell can set)";
  places += ", the configuration file " + std::string(config_path);
  // Any other keychain kind adds no place to the list.
  if (keychain == "macos") {
    places += " and the macOS keychain";
  } else if (keychain == "secret-service") {
    places += " and the system keyring (Secret Service)";
  }
  return "no token found for " + std::string(domain) + "; looked in " + places +
         ". Tool calls will fail until one is set, for example: export QEL_TOKEN=<token>";
}

std::string resolve_token(std::string_view domain, const ConfigFile& config) {
  TokenResolution resolution = resolve_token_with(domain, config);
  // An empty string means no token; the reason text is dropped here.
  return resolution.token ? std::move(*resolution.token) : std::string();
}

}  // namespace qel::startup
