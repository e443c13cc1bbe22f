/*
 * Loads the configuration file at start-up and turns it into a ConfigFile. It finds a home
 * directory (HOME first, then the user database, then the current directory), reads the file's
 * bytes within size and type limits, runs the UTF-8, nesting and misread guards, parses with
 * toml++ and decodes the tree. Every stage reports failure with an empty result, so a fault
 * anywhere gives the empty ConfigFile, never a partly filled one. The decoders walk each table
 * once, dispatch on key names and skip keys they do not list. config_file_path builds the same
 * path for messages but logs nothing.
 */
#include "startup/config_file.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <toml++/toml.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <utility>
#include <vector>

#include "startup/config_nesting.hpp"
#include "startup/config_utf8.hpp"
#include "base/log.hpp"

namespace qel::startup {
namespace {

// Log target for the single warning load_config can emit.
constexpr std::string_view kLogTarget = "qel_core::config";
// Logged by load_config, once per call, just before it falls back to the current directory.
constexpr std::string_view kNoHomeWarning = "无法获取用户主目录，配置文件将使用当前目录下的 .qel/";

// A configuration file is a few kilobytes. Anything beyond this is not one,
// and reading it whole would only cost memory.
constexpr off_t kMaxConfigBytes = 64 * 1024 * 1024;

// Looks up the home directory of the real user id with the reentrant getpwuid_r; the caller owns
// the scratch buffer, which grows when too small.
std::optional<std::string> user_database_home() {
  long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when the system suggests no size, and 16384 bytes is then the first try.
  std::size_t size = suggested > 0 ? static_cast<std::size_t>(suggested) : 16384;
  // At most eight tries, doubling each time: from 16384 the last buffer is 16384 << 7, that is 2
  // MiB; past that the lookup gives up with nullopt.
  for (int attempt = 0; attempt < 8; ++attempt, size *= 2) {
    std::vector<char> buffer(size);
    passwd entry{};
    passwd* found = nullptr;
    const int rc = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
    // ERANGE only means the buffer was too small, so the loop retries with one twice as large.
    if (rc == ERANGE) continue;
    // Any other error, no entry for the uid, or an empty home field all count as no home
    // directory.
    if (rc != 0 || found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0') return std::nullopt;
    return std::string(found->pw_dir);
  }
  return std::nullopt;
}

std::optional<std::string> home_directory() {
  // An empty HOME is treated like an unset one and falls through to the user database.
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') return std::string(home);
  return user_database_home();
}

// The whole file, or nothing when it is absent, not a regular file, too
// large or unreadable. Opened non-blocking so that a FIFO placed at the path
// cannot hold up start-up.
std::optional<std::string> read_config_bytes(const std::filesystem::path& path) {
  // O_CLOEXEC keeps the descriptor out of any child process started later.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> result;
  struct stat info {};
  // fstat on the open descriptor checks the very file that is read. Directories, devices and FIFOs
  // fail S_ISREG and give nullopt.
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= kMaxConfigBytes) {
    std::string bytes;
    // Only a hint: the loop still reads to end of file, since the file may change size after
    // fstat.
    bytes.reserve(static_cast<std::size_t>(info.st_size));
    char chunk[65536];
    bool failed = false;
    while (true) {
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n == 0) break;
      if (n < 0) {
        // A read interrupted by a signal is retried, not treated as a failure.
        if (errno == EINTR) continue;
        failed = true;
        break;
      }
      bytes.append(chunk, static_cast<std::size_t>(n));
      // Checked again while reading because the file can grow after fstat; the bytes are then
      // dropped, not truncated.
      if (bytes.size() > static_cast<std::size_t>(kMaxConfigBytes)) {
        failed = true;
        break;
      }
    }
    if (!failed) result = std::move(bytes);
  }
  ::close(fd);
  // The descriptor is closed on every path after a successful open; result stays empty unless the
  // whole read succeeded.
  return result;
}

// ---- decoding the parsed document into ConfigFile --------------------------
// Each decoder returns false on the first fault; the caller then drops the
// whole file. Keys a record does not list are skipped.

bool decode_string(const toml::node& node, std::optional<std::string>& out) {
  const auto* text = node.as_string();
  // A value of another type, such as `domain = 5`, is a fault rather than a skipped key.
  if (text == nullptr) return false;
  out = text->get();
  return true;
}

bool decode_storage(const toml::node& node, TokenStorage& out) {
  const auto* text = node.as_string();
  if (text == nullptr) return false;
  // Only these exact lowercase words are accepted; "Keyring" fails the whole file.
  if (text->get() == "keyring") {
    out = TokenStorage::Keyring;
  } else if (text->get() == "config") {
    out = TokenStorage::Config;
  } else {
    return false;
  }
  return true;
}

bool decode_user(const toml::node& node, UserAuth& out) {
  const auto* table = node.as_table();
  if (table == nullptr) return false;
  bool has_storage = false;
  for (auto&& [key, value] : *table) {
    if (key.str() == "token") {
      if (!decode_string(value, out.token)) return false;
    } else if (key.str() == "storage") {
      if (!decode_storage(value, out.storage)) return false;
      has_storage = true;
    }
  }
  // A user table without `storage` is a fault even when it holds a token.
  return has_storage;
}

bool decode_users(const toml::node& node, std::map<std::string, UserAuth>& out) {
  const auto* table = node.as_table();
  if (table == nullptr) return false;
  for (auto&& [name, value] : *table) {
    UserAuth user;
    if (!decode_user(value, user)) return false;
    out.emplace(std::string(name.str()), std::move(user));
  }
  return true;
}

bool decode_host(const toml::node& node, HostAuth& out) {
  const auto* table = node.as_table();
  if (table == nullptr) return false;
  for (auto&& [key, value] : *table) {
    const std::string_view name = key.str();
    bool ok = true;
    // Any other key in a host table is ignored.
    if (name == "user") {
      ok = decode_string(value, out.user);
    } else if (name == "users") {
      ok = decode_users(value, out.users);
    } else if (name == "token") {
      ok = decode_string(value, out.token);
    } else if (name == "username") {
      ok = decode_string(value, out.username);
    }
    if (!ok) return false;
  }
  return true;
}

bool decode_auth(const toml::node& node, std::map<std::string, HostAuth>& out) {
  const auto* table = node.as_table();
  if (table == nullptr) return false;
  for (auto&& [host, value] : *table) {
    HostAuth entry;
    if (!decode_host(value, entry)) return false;
    out.emplace(std::string(host.str()), std::move(entry));
  }
  return true;
}

bool decode_templates(const toml::node& node, std::optional<TemplatesConfig>& out) {
  const auto* table = node.as_table();
  if (table == nullptr) return false;
  TemplatesConfig templates;
  for (auto&& [key, value] : *table) {
    bool ok = true;
    if (key.str() == "gitignore_repo") {
      ok = decode_string(value, templates.gitignore_repo);
    } else if (key.str() == "license_repo") {
      ok = decode_string(value, templates.license_repo);
    }
    if (!ok) return false;
  }
  // An empty `[templates]` table still yields an engaged TemplatesConfig with both fields empty.
  out = std::move(templates);
  return true;
}

bool decode_aliases(const toml::node& node, std::map<std::string, std::string>& out) {
  const auto* table = node.as_table();
  if (table == nullptr) return false;
  for (auto&& [name, value] : *table) {
    const auto* text = value.as_string();
    // Every alias value must be a string; one number anywhere discards the file.
    if (text == nullptr) return false;
    out.emplace(std::string(name.str()), text->get());
  }
  return true;
}

bool decode_config(const toml::table& root, ConfigFile& out) {
  for (auto&& [key, value] : root) {
    const std::string_view name = key.str();
    bool ok = true;
    if (name == "domain") {
      ok = decode_string(value, out.domain);
    } else if (name == "git_protocol") {
      ok = decode_string(value, out.git_protocol);
    } else if (name == "auth") {
      ok = decode_auth(value, out.auth);
    } else if (name == "templates") {
      ok = decode_templates(value, out.templates);
    } else if (name == "aliases") {
      ok = decode_aliases(value, out.aliases);
    }
    if (!ok) return false;
  }
  return true;
}

}  // namespace

// is_valid_utf8 must run first: the misread scan decodes lead bytes as if the text were valid
// UTF-8.
ConfigFile parse_config(std::string_view toml_text) {
  // The nesting and character guards keep text away from faults of the TOML
  // parser (see their headers); what they refuse is no configuration file the
  // command-line tool writes.
  if (!is_valid_utf8(toml_text) || !toml_nesting_within(toml_text) || !toml_misread_free(toml_text)) return {};
  try {
#if TOML_EXCEPTIONS
    const toml::table root = toml::parse(toml_text);
#else
    const toml::parse_result parsed = toml::parse(toml_text);
    if (!parsed) return {};
    // root refers into parsed, which lives until the function returns.
    const toml::table& root = parsed.table();
#endif
    ConfigFile config;
    // On failure config is thrown away, so partly decoded values never reach the caller.
    if (!decode_config(root, config)) return {};
    return config;
  } catch (...) {
    // Parse errors, and allocation failures on absurd input: either way the
    // file is unusable.
    return {};
  }
}

std::string config_file_path() {
  try {
    // With no home, value_or gives "./.qel/config.toml"; if building the path throws, a fixed text
    // for messages is returned instead.
    return (std::filesystem::path(home_directory().value_or(".")) / ".qel" / "config.toml").string();
  } catch (...) {
    return "~/.qel/config.toml";
  }
}

ConfigFile load_config() {
  // Looks up home itself rather than through config_file_path, so that the warning is logged here
  // and not when messages build the path.
  std::optional<std::string> home = home_directory();
  if (!home) {
    log::warn(kLogTarget, kNoHomeWarning);
    home = ".";
  }
  try {
    const std::filesystem::path path = std::filesystem::path(*home) / ".qel" / "config.toml";
    const std::optional<std::string> bytes = read_config_bytes(path);
    // A missing or unreadable file gives the empty config without any log line.
    if (!bytes) return {};
    return parse_config(*bytes);
  } catch (...) {
    return {};
  }
}

}  // namespace qel::startup
