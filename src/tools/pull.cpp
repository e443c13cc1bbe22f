// Pull request tools: list, read, create, update and merge pull requests of
// one repository, and list and add their comments.
#include "api/pulls.hpp"
#include "tools/pull_inputs.hpp"
#include "tools/tool.hpp"

namespace qel::tools {
namespace {

using json::Opt;

auto list_pulls(const ApiClient& api, const ListPullsInput& in) {
  return render(api::list_pulls(
      api, in.repo, {.page = in.page, .page_size = in.page_size, .state = in.state, .order_by = in.order_by}));
}

auto get_pull(const ApiClient& api, const GetPullInput& in) {
  return render(api::get_pull(api, in.repo, in.number));
}

auto create_pull(const ApiClient& api, const CreatePullInput& in) {
  return render(api::create_pull(
      api, in.repo,
      {.base = in.base, .body = in.body, .head = in.head, .head_repo = in.head_repo, .title = in.title}));
}

auto update_pull(const ApiClient& api, const UpdatePullInput& in) {
  return render(api::update_pull(api, in.repo, in.number, {.body = in.body, .state = in.state, .title = in.title}));
}

auto merge_pull(const ApiClient& api, const MergePullInput& in) {
  // Only an explicit true asks for the bypass; an explicit false sends the
  // same body as leaving the flag out.
  Opt<bool> force;
  if (in.force.is_true()) force = true;
  // A 2xx answer is the result even when it says merged: false; the caller
  // reads the platform's own message.
  return render(api::merge_pull(api, in.repo, in.number,
                                {.commit_message = in.commit_message,
                                 .commit_title = in.commit_title,
                                 .force = force,
                                 .merge_style = in.merge_style}));
}

auto list_pull_comments(const ApiClient& api, const ListPullCommentsInput& in) {
  return render(api::list_pull_comments(api, in.repo, in.number, {.page = in.page, .page_size = in.page_size}));
}

auto create_pull_comment(const ApiClient& api, const CreatePullCommentInput& in) {
  return render(api::create_pull_comment(api, in.repo, in.number, {.body = in.body}));
}

}  // namespace

std::vector<Tool> pull_tools() {
  return family("pulls", {
      tool("qel_list_pulls", "列出仓库的合并请求", list_pulls, Effect::Read, "List pull requests"),
      tool("qel_get_pull", "获取指定合并请求的详细信息", get_pull, Effect::Read, "Get pull request"),
      tool("qel_create_pull", "创建一个新的合并请求", create_pull, Effect::Create, "Create pull request"),
      tool("qel_update_pull", "更新指定合并请求的信息", update_pull, Effect::Change, "Update pull request"),
      tool("qel_merge_pull", "合并指定的合并请求；支持强制合并（绕过分支保护，仅仓库 owner / admin 可用）", merge_pull, Effect::Destroy, "Merge pull request"),
      tool("qel_list_pull_comments", "获取指定合并请求的评论列表", list_pull_comments, Effect::Read, "List pull request comments"),
      tool("qel_create_pull_comment", "为指定合并请求创建一条评论", create_pull_comment, Effect::Create, "Comment on pull request"),
  });
}

}  // namespace qel::tools
