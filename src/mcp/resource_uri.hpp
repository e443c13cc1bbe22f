#pragma once
// The resource URIs of the qel:// scheme, read strictly.
//
//   qel://{+repo}                     the repository record
//   qel://{+repo}/issues/{number}     an issue with its comments
//   qel://{+repo}/pulls/{number}      a pull request with its comments
//   qel://{+repo}/builds/{sn}         a build's status and stages
//   qel://{+repo}/builds/{sn}/log     the end of each of the build's pipeline logs
//
// A repository path holds slashes (group/sub/repo), so a URI is read from
// its end: `log` after `builds/{sn}`, or `issues`, `pulls` or `builds`
// before the last segment, name the kind; everything before is the
// repository. The words issues, pulls and builds are therefore never part of
// a repository path in a URI: one that holds them could be read two ways
// (`qel://a/issues/5` the issue of `a`, or the repository `a/issues/5`) and
// is refused rather than guessed.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace qel::mcp {

enum class ResourceKind { Repository, Issue, Pull, Build, BuildLog };

struct ResourceRef {
  ResourceKind kind = ResourceKind::Repository;
  std::string repo;         // decoded, its segments joined by '/'
  std::int64_t number = 0;  // Issue, Pull
  std::string sn;           // Build, BuildLog
};

// The resource `uri` names, or why it names none. Each segment is
// percent-decoded on its own; refused are: another scheme, a query or a
// fragment, empty segments, `.` and `..` (also encoded), a decoded `/` or
// `\`, control characters, bytes that are not UTF-8, a bad escape, a
// repository of fewer than two segments or holding a reserved word, a
// number that is not a positive decimal without leading zeros, and a build
// number other than letters, digits, `.`, `_` and `-`.
Result<ResourceRef, std::string> parse_resource_uri(std::string_view uri);

// The URI of `ref` as this server writes it (segments percent-encoded
// where needed).
std::string resource_uri(const ResourceRef& ref);

}  // namespace qel::mcp
