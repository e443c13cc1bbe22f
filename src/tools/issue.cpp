// Issue tools: list, read, create and update issues; list, add and edit
// their comments; list, add, replace, clear and remove their labels.
#include "api/issues.hpp"
#include "tools/issue_inputs.hpp"
#include "tools/tool.hpp"

namespace qel::tools {
namespace {

// Each filter and paging field is copied into the request unchanged; nothing here validates or
// combines them.
auto list_issues(const ApiClient& api, const ListIssuesInput& in) {
  // Comma-separated filters go out as one value each; the platform splits them.
  return render(api::list_issues(api, in.repo,
                                 {.page = in.page,
                                  .page_size = in.page_size,
                                  .state = in.state,
                                  .keyword = in.keyword,
                                  .priority = in.priority,
                                  .labels = in.labels,
                                  .authors = in.authors,
                                  .assignees = in.assignees,
                                  .order_by = in.order_by}));
}

auto get_issue(const ApiClient& api, const GetIssueInput& in) {
  // number is used as given; the record's default of 0 is not rejected here.
  return render(api::get_issue(api, in.repo, in.number));
}

auto create_issue(const ApiClient& api, const CreateIssueInput& in) {
  // Only title is a plain string in the input record. Every other field is optional and is
  // forwarded as given.
  return render(api::create_issue(api, in.repo,
                                  {.assignees = in.assignees,
                                   .body = in.body,
                                   .end_date = in.end_date,
                                   .labels = in.labels,
                                   .priority = in.priority,
                                   .start_date = in.start_date,
                                   .title = in.title}));
}

auto update_issue(const ApiClient& api, const UpdateIssueInput& in) {
  // Unlike create, an update can change state and state_reason but not assignees or labels. Labels
  // are changed through the label tools below.
  return render(api::update_issue(api, in.repo, in.number,
                                  {.body = in.body,
                                   .end_date = in.end_date,
                                   .priority = in.priority,
                                   .start_date = in.start_date,
                                   .state = in.state,
                                   .state_reason = in.state_reason,
                                   .title = in.title}));
}

auto list_issue_comments(const ApiClient& api, const ListIssueCommentsInput& in) {
  // Paging is the only query option this tool offers for comments.
  return render(api::list_issue_comments(api, in.repo, in.number, {.page = in.page, .page_size = in.page_size}));
}

auto create_issue_comment(const ApiClient& api, const CreateIssueCommentInput& in) {
  return render(api::create_issue_comment(api, in.repo, in.number, {.body = in.body}));
}

auto update_issue_comment(const ApiClient& api, const UpdateIssueCommentInput& in) {
  // The issue number and the comment id both go to the call. Only the body can be changed.
  return render(api::update_issue_comment(api, in.repo, in.number, in.comment_id, {.body = in.body}));
}

auto list_issue_labels(const ApiClient& api, const ListIssueLabelsInput& in) {
  // The braces pass default query options, so this tool offers no paging or filters.
  return render(api::list_issue_labels(api, in.repo, in.number, {}));
}

auto add_issue_labels(const ApiClient& api, const AddIssueLabelsInput& in) {
  // Adds to the labels the issue already has, which is why this tool is registered as
  // Effect::Change.
  return render(api::add_issue_labels(api, in.repo, in.number, {.labels = in.labels}));
}

auto set_issue_labels(const ApiClient& api, const SetIssueLabelsInput& in) {
  // Replaces the whole label set with the given list, which is why this tool is registered as
  // Effect::Destroy.
  return render(api::set_issue_labels(api, in.repo, in.number, {.labels = in.labels}));
}

ToolOutcome clear_issue_labels(const ApiClient& api, const ClearIssueLabelsInput& in) {
  // The answer is a fixed confirmation message from confirm, not a rendered body.
  return confirm(api::clear_issue_labels(api, in.repo, in.number), "All labels cleared");
}

auto remove_issue_label(const ApiClient& api, const RemoveIssueLabelInput& in) {
  // Removes a single label, named by label_name.
  return render(api::remove_issue_label(api, in.repo, in.number, in.label_name));
}

}  // namespace

// Registers the twelve tools under the issues family. Each Effect classes a tool as a read, a
// creation or a change. Destroy marks the three tools that take away labels an issue already has:
// set, clear and remove.
std::vector<Tool> issue_tools() {
  return family("issues", {
      tool("qel_list_issues", "列出仓库的 Issues", list_issues, Effect::Read, "List issues"),
      tool("qel_get_issue", "获取指定 Issue 的详细信息", get_issue, Effect::Read, "Get issue"),
      tool("qel_create_issue", "创建一个新的 Issue", create_issue, Effect::Create, "Create issue"),
      tool("qel_update_issue", "更新指定 Issue 的信息", update_issue, Effect::Change, "Update issue"),
      tool("qel_list_issue_comments", "获取指定 Issue 的评论列表", list_issue_comments, Effect::Read, "List issue comments"),
      tool("qel_create_issue_comment", "为指定 Issue 创建一条评论", create_issue_comment, Effect::Create, "Comment on issue"),
      tool("qel_update_issue_comment", "更新指定 Issue 的一条评论", update_issue_comment, Effect::Change, "Edit issue comment"),
      tool("qel_list_issue_labels", "获取指定 Issue 的标签列表", list_issue_labels, Effect::Read, "List issue labels"),
      tool("qel_add_issue_labels", "为指定 Issue 添加标签", add_issue_labels, Effect::Change, "Add issue labels"),
      tool("qel_set_issue_labels", "设置指定 Issue 的标签（替换所有现有标签）", set_issue_labels, Effect::Destroy, "Replace issue labels"),
      tool("qel_clear_issue_labels", "清空指定 Issue 的所有标签", clear_issue_labels, Effect::Destroy, "Clear issue labels"),
      tool("qel_remove_issue_label", "删除指定 Issue 的某个标签", remove_issue_label, Effect::Destroy, "Remove issue label"),
  });
}

}  // namespace qel::tools
