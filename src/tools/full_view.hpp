#pragma once
// What a list tool shows in the full view, parsed: completion reads its
// values (paths, numbers) from the same answers the tools give. The
// renderers these need are compiled once, beside the families that show
// the same lists, rather than again in each caller.
#include <optional>
#include <vector>

#include "api/builds.hpp"
#include "api/issues.hpp"
#include "api/organizations.hpp"
#include "api/pulls.hpp"
#include "api/repositories.hpp"
#include "json/parse.hpp"

namespace qel::tools {

// Each is the parsed answer, or nullopt for a failed request or a body that
// does not render.
std::optional<json::Value> full_view(const api::ApiResult<api::Body<std::vector<api::Repos4User>>>& result);
std::optional<json::Value> full_view(const api::ApiResult<api::Body<std::vector<api::OrganizationAccess>>>& result);
std::optional<json::Value> full_view(const api::ApiResult<api::Body<std::vector<api::Issue>>>& result);
std::optional<json::Value> full_view(const api::ApiResult<api::Body<std::vector<api::PullRequest>>>& result);
std::optional<json::Value> full_view(const api::ApiResult<api::Body<api::BuildLogsResult>>& result);

}  // namespace qel::tools
