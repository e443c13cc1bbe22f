/*
 * Turns the answer to a list request into a parsed JSON value. Each overload forwards to one
 * template that renders the body and then parses the rendered text, so completion reads the same
 * values the tools show. The result is nullopt at the first step that fails: the request itself,
 * the render, or the parse.
 */
#include "tools/full_view.hpp"

#include "json/rendered.hpp"

namespace qel::tools {
namespace {

template <class T>
std::optional<json::Value> parsed_full_view(const api::ApiResult<api::Body<T>>& result) {
  if (!result) return std::nullopt;
  // A default-constructed RenderPolicy is used here, not a caller's, so the values are always
  // those of the full view.
  auto rendered = json::render_answer<T>(result->text, json::RenderPolicy{});
  if (!rendered) return std::nullopt;
  auto parsed = json::parse(rendered->json);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

}  // namespace

std::optional<json::Value> full_view(const api::ApiResult<api::Body<std::vector<api::Repos4User>>>& result) {
  return parsed_full_view(result);
}
std::optional<json::Value> full_view(const api::ApiResult<api::Body<std::vector<api::OrganizationAccess>>>& result) {
  return parsed_full_view(result);
}
std::optional<json::Value> full_view(const api::ApiResult<api::Body<std::vector<api::Issue>>>& result) {
  return parsed_full_view(result);
}
std::optional<json::Value> full_view(const api::ApiResult<api::Body<std::vector<api::PullRequest>>>& result) {
  return parsed_full_view(result);
}
std::optional<json::Value> full_view(const api::ApiResult<api::Body<api::BuildLogsResult>>& result) {
  return parsed_full_view(result);
}

}  // namespace qel::tools
