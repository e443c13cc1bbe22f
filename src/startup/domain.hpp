#pragma once
// The platform domain as the user gave it, made usable as the host of the
// API address. Users paste what their browser shows ("https://qel.dev/"),
// which would otherwise become the host "api.https:..." and fail only after
// the retries of the first call.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel::startup {

struct DomainChoice {
  std::string domain;
  // One WARN line for each value that was cut down to its host or ignored.
  std::vector<std::string> warnings;
};

// The host (with its port, if any) of a domain given as a URL or with a path:
// "https://qel.dev/" and "qel.dev/x" give "qel.dev", "https://qel.dev:8443"
// gives "qel.dev:8443"; anything else comes back unchanged. The result may be
// empty ("https://").
std::string domain_host(std::string_view text);

// The first usable of the command line's domain (or QEL_DOMAIN), the
// configuration file's and the fallback, reduced by domain_host. An empty
// value counts as absent, silently; one that reduces to nothing is passed
// over with a warning.
DomainChoice choose_domain(const std::optional<std::string>& given, const std::optional<std::string>& from_file,
                           std::string_view fallback);

}  // namespace qel::startup
