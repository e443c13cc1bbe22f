// Platform answer bodies through ApiClient::decode_body<T>, for every answer
// type an endpoint in src/api/*.hpp returns (the first byte picks it), then
// json::encode of a decoded record as a tool shows it. A text answer
// (download_runner_log) goes through json::utf8_lossy instead. Seed files
// in fuzz/corpus/api_answers/ start with the index of their type in
// kDecoders and are named after it.
//
// What a tool shows is JSON that decodes back into the same record, and the
// rendered form that tools show (json::render_answer) is that same JSON, or
// the same error.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "api/builds.hpp"
#include "api/client.hpp"
#include "api/issues.hpp"
#include "api/knowledge_base.hpp"
#include "api/organizations.hpp"
#include "api/pulls.hpp"
#include "api/repositories.hpp"
#include "api/workspaces.hpp"
#include "check.hpp"
#include "json/rendered.hpp"
#include "json/write.hpp"

namespace {

using namespace qel;
using api::ApiClient;

template <class T>
void decode_and_show(std::string_view body) {
  auto decoded = ApiClient::decode_body<T>(body);
  auto rendered = json::render_answer<T>(body, json::RenderPolicy{});
  FUZZ_CHECK(rendered.has_value() == decoded.has_value(), std::string(body));
  if (!decoded) {
    const std::string shown_error = api::ApiError::json(rendered.error()).display();
    FUZZ_CHECK(shown_error == decoded.error().display(), shown_error);
    return;
  }
  const std::string shown = json::encode(*decoded);
  FUZZ_CHECK(rendered->json == shown, shown + "\n  rendered as " + rendered->json);
  auto again = ApiClient::decode_body<T>(shown);
  FUZZ_CHECK(again, shown + "\n  " + (again ? std::string() : again.error().display()));
  FUZZ_CHECK(json::encode(*again) == shown, shown + "\n  became " + json::encode(*again));
}

void show_text(std::string_view body) {
  const std::string text = json::utf8_lossy(body);
  FUZZ_CHECK(json::valid_utf8(text), text);
}

using Decoder = void (*)(std::string_view);

constexpr Decoder kDecoders[] = {
    // builds.hpp
    decode_and_show<api::BuildLogsResult>, decode_and_show<api::BuildStageResult>,
    decode_and_show<api::BuildStatusResult>, decode_and_show<api::BuildResult>,
    decode_and_show<api::BuildCommonResult>, show_text,
    // issues.hpp
    decode_and_show<std::vector<api::Issue>>, decode_and_show<api::IssueDetail>,
    decode_and_show<std::vector<api::IssueComment>>, decode_and_show<api::IssueComment>,
    decode_and_show<std::vector<api::Label>>, decode_and_show<api::Label>,
    // knowledge_base.hpp
    decode_and_show<api::KnowledgeBaseInfoRes>, decode_and_show<std::vector<api::QueryKnowledgeBaseRes>>,
    // organizations.hpp
    decode_and_show<std::vector<api::OrganizationAccess>>, decode_and_show<std::vector<api::OrganizationUnion>>,
    decode_and_show<api::OrganizationAccess>, decode_and_show<json::AnyJson>,
    // pulls.hpp
    decode_and_show<std::vector<api::PullRequest>>, decode_and_show<api::Pull>,
    decode_and_show<api::MergePullResponse>, decode_and_show<std::vector<api::PullRequestComment>>,
    decode_and_show<api::PullRequestComment>,
    // repositories.hpp
    decode_and_show<std::vector<api::Repos4User>>, decode_and_show<api::Repos4User>,
    // workspaces.hpp
    decode_and_show<api::WorkspaceListResult>, decode_and_show<api::StartWorkspaceResult>,
    decode_and_show<api::WorkspaceDeleteResult>,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  constexpr std::size_t kTypes = sizeof kDecoders / sizeof kDecoders[0];
  kDecoders[data[0] % kTypes](std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  return 0;
}
