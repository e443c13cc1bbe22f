/*
 * Argument records of the pull request tools, each paired by QEL_INPUT with descriptions for the
 * published schema. Their field kinds decide what targets_of reports to the guard rails before a
 * call runs. Every json::RepoPath becomes a target repository, and an int64 named number becomes
 * the target number. The records with both page and page_size (pulls and comments) also get a
 * next-page hint in the compact view.
 */
#pragma once
// Inputs of the pull request tools: pull requests, their merge and their comments.
#include <cstdint>
#include <string>

#include "json/record.hpp"
#include "json/string_kinds.hpp"

namespace qel::tools {

struct ListPullsInput {
  json::RepoPath repo;
  json::Opt<std::string> state, order_by;
  json::Opt<std::int64_t> page, page_size;
};
QEL_INPUT(ListPullsInput,
          (repo, "仓库路径，格式为 group/repo"),
          (state, "PR 状态：open / closed / all"),
          (order_by, "排序字段：`created_at` / `-created_at` / `-updated_at`"),
          (page, "页码"),
          (page_size, "每页条数"))

struct GetPullInput {
  json::RepoPath repo;
  std::int64_t number = 0;
};
QEL_INPUT(GetPullInput, (repo, "仓库路径"), (number, "PR 编号"))

struct CreatePullInput {
  json::RepoPath repo;
  std::string title, head, base;
  json::Opt<std::string> body;
  // Optional, but when given it is a RepoPath too, so the source repository of a cross-repository
  // pull request is reported as a target alongside repo.
  json::Opt<json::RepoPath> head_repo;
};
QEL_INPUT(CreatePullInput,
          (repo, "目标仓库路径，格式为 group/repo"),
          (title, "标题"),
          (head, "来源分支"),
          (base, "目标分支"),
          (body, "描述"),
          (head_repo, "来源仓库路径（跨仓库 PR 时使用）"))

struct UpdatePullInput {
  json::RepoPath repo;
  std::int64_t number = 0;
  json::Opt<std::string> title, body, state;
};
QEL_INPUT(UpdatePullInput,
          (repo, "仓库路径"),
          (number, "PR 编号"),
          (title, "标题"),
          (body, "描述"),
          (state, "状态：open / closed"))

struct MergePullInput {
  json::RepoPath repo;
  std::int64_t number = 0;
  std::string commit_title;
  json::Opt<std::string> merge_style, commit_message;
  // merge_pull sends force only for an explicit true, so false and absent produce the same request
  // body.
  json::DefaultedBool force;
};
QEL_INPUT(MergePullInput,
          (repo, "仓库路径"),
          (number, "PR 编号"),
          (commit_title, "合并提交标题"),
          (merge_style, "合并方式：merge / squash / rebase"),
          (commit_message, "合并提交信息"),
          (force, "是否强制合并；设为 `true` 会绕过分支保护，仅仓库 owner / admin 可用"))

struct ListPullCommentsInput {
  json::RepoPath repo;
  std::int64_t number = 0;
  json::Opt<std::int64_t> page, page_size;
};
QEL_INPUT(ListPullCommentsInput, (repo, "仓库路径"), (number, "PR 编号"), (page, "页码"), (page_size, "每页条数"))

struct CreatePullCommentInput {
  json::RepoPath repo;
  std::int64_t number = 0;
  std::string body;
};
QEL_INPUT(CreatePullCommentInput, (repo, "仓库路径"), (number, "PR 编号"), (body, "评论内容"))

}  // namespace qel::tools
