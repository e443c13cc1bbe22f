/*
 * Declares one argument record per issue tool, each with its schema descriptions given by
 * QEL_INPUT. The records differ in which fields they carry around repo and, for most of them, the
 * issue number. Fields wrapped in json::Opt may be absent. Plain strings, lists and numbers have
 * no such marker, and the numbers start at 0.
 */
#pragma once
// Inputs of the issue tools: issues, their comments and their labels.
#include <cstdint>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "json/string_kinds.hpp"

namespace qel::tools {

struct ListIssuesInput {
  json::RepoPath repo;
  // labels, authors and assignees are single comma-separated strings here, not lists as in
  // CreateIssueInput. list_issues sends each one as a single value.
  json::Opt<std::string> state, keyword, priority, labels, authors, assignees, order_by;
  json::Opt<std::int64_t> page, page_size;
};
QEL_INPUT(ListIssuesInput,
          (repo, "仓库路径"),
          (state, "Issue 状态：open / closed"),
          (keyword, "搜索关键词"),
          (priority, "优先级过滤，如 P0,P1,P2,P3"),
          (labels, "标签过滤，逗号分隔"),
          (authors, "创建者过滤，逗号分隔"),
          (assignees, "处理人过滤，逗号分隔；- 表示未分配"),
          (order_by, "排序字段，如 `created_at`, `-updated_at`"),
          (page, "页码，从 1 开始"),
          (page_size, "每页条数，默认 30"))

struct GetIssueInput {
  json::RepoPath repo;
  std::int64_t number = 0;
};
QEL_INPUT(GetIssueInput, (repo, "仓库路径"), (number, "Issue 编号"))

struct CreateIssueInput {
  json::RepoPath repo;
  // title is the one plain string of this record; the others are wrapped in json::Opt.
  std::string title;
  json::Opt<std::string> body;
  // These are lists of names, unlike the comma-separated filter strings used when listing issues.
  json::Opt<std::vector<std::string>> assignees, labels;
  // The dates stay strings; nothing here parses them or checks them against the format in their
  // descriptions.
  json::Opt<std::string> priority, start_date, end_date;
};
QEL_INPUT(CreateIssueInput,
          (repo, "仓库路径"),
          (title, "Issue 标题"),
          (body, "Issue 描述"),
          (assignees, "处理人用户名列表"),
          (labels, "标签列表"),
          (priority, "优先级，如 P0, P1, P2, P3"),
          (start_date, "开始日期，格式 YYYY-MM-DD"),
          (end_date, "截止日期，格式 YYYY-MM-DD"))

struct UpdateIssueInput {
  json::RepoPath repo;
  std::int64_t number = 0;
  // Every editable field is optional. Assignees and labels cannot be changed through this record.
  json::Opt<std::string> title, body, state, state_reason, priority, start_date, end_date;
};
QEL_INPUT(UpdateIssueInput,
          (repo, "仓库路径"),
          (number, "Issue 编号"),
          (title, "标题"),
          (body, "描述"),
          (state, "状态：open / closed"),
          (state_reason, "状态原因：completed / `not_planned` / reopened"),
          (priority, "优先级"),
          (start_date, "开始日期"),
          (end_date, "截止日期"))

struct ListIssueCommentsInput {
  json::RepoPath repo;
  std::int64_t number = 0;
  json::Opt<std::int64_t> page, page_size;
};
QEL_INPUT(ListIssueCommentsInput,
          (repo, "仓库路径"),
          (number, "Issue 编号"),
          (page, "页码"),
          (page_size, "每页条数"))

struct CreateIssueCommentInput {
  json::RepoPath repo;
  std::int64_t number = 0;
  std::string body;
};
QEL_INPUT(CreateIssueCommentInput, (repo, "仓库路径"), (number, "Issue 编号"), (body, "评论内容"))

struct UpdateIssueCommentInput {
  json::RepoPath repo;
  std::int64_t number = 0;
  // comment_id identifies the comment; number is still needed to name its issue.
  std::int64_t comment_id = 0;
  std::string body;
};
QEL_INPUT(UpdateIssueCommentInput,
          (repo, "仓库路径"),
          (number, "Issue 编号"),
          (comment_id, "评论 ID"),
          (body, "评论内容"))

// Listing and clearing take the same arguments but are separate records so
// that each tool's schema carries its own title.
struct ListIssueLabelsInput {
  json::RepoPath repo;
  std::int64_t number = 0;
};
QEL_INPUT(ListIssueLabelsInput, (repo, "仓库路径"), (number, "Issue 编号"))

struct ClearIssueLabelsInput {
  json::RepoPath repo;
  std::int64_t number = 0;
};
QEL_INPUT(ClearIssueLabelsInput, (repo, "仓库路径"), (number, "Issue 编号"))

struct AddIssueLabelsInput {
  json::RepoPath repo;
  std::int64_t number = 0;
  // These labels are added to the ones the issue already has.
  std::vector<std::string> labels;
};
QEL_INPUT(AddIssueLabelsInput, (repo, "仓库路径"), (number, "Issue 编号"), (labels, "要添加的标签列表"))

struct SetIssueLabelsInput {
  json::RepoPath repo;
  std::int64_t number = 0;
  // This list becomes the issue's whole label set, replacing every label it had.
  std::vector<std::string> labels;
};
QEL_INPUT(SetIssueLabelsInput,
          (repo, "仓库路径"),
          (number, "Issue 编号"),
          (labels, "新的标签列表（替换所有现有标签）"))

struct RemoveIssueLabelInput {
  json::RepoPath repo;
  std::int64_t number = 0;
  // A single label name, not a list.
  std::string label_name;
};
QEL_INPUT(RemoveIssueLabelInput, (repo, "仓库路径"), (number, "Issue 编号"), (label_name, "要删除的标签名称"))

}  // namespace qel::tools
