// A git remote address, as qel_get_current_repository receives it, through
// tools::repo_path_from_remote, and the path it finds on through
// api::path_value as the tool sends it.
//
// A path found is a non-empty piece of the address.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "api/url.hpp"
#include "check.hpp"
#include "tools/tool.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view remote(reinterpret_cast<const char*>(data), size);
  auto path = qel::tools::repo_path_from_remote(remote);
  if (!path) return 0;
  FUZZ_CHECK(!path->empty() && remote.find(*path) != std::string_view::npos, *path);
  (void)qel::api::path_value(*path);
  return 0;
}
