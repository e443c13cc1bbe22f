/*
 * Declares the arguments of the three workspace tools. QEL_INPUT registers each record's fields,
 * in order, each with a description. Fields wrapped in json::Opt may be left out; the others are
 * required.
 */
#pragma once
// Inputs of the cloud workspace tools.
#include <cstdint>
#include <string>

#include "json/record.hpp"
#include "json/string_kinds.hpp"

namespace qel::tools {

struct ListWorkspacesInput {
  json::Opt<json::RepoPath> slug;
  json::Opt<std::string> branch, status;
  json::Opt<std::int64_t> page, page_size;
};
// The last argument of each pair is the field's description, listed in the same order as the
// fields.
QEL_INPUT(ListWorkspacesInput,
          (slug, "仓库路径，如 groupname/reponame"),
          (branch, "分支名"),
          (status, "状态：running / closed"),
          (page, "页码"),
          (page_size, "每页条数"))

struct DeleteWorkspaceInput {
  // The only argument of the delete tool. It is required and goes to the platform as its
  // pipelineId.
  std::string pipeline_id;
};
QEL_INPUT(DeleteWorkspaceInput, (pipeline_id, "开发环境 ID（`pipeline_id`）"))

struct StartWorkspaceInput {
  // Required, unlike branch and git_ref, which may both be absent.
  json::RepoPath repo;
  json::Opt<std::string> branch, git_ref;
};
QEL_INPUT(StartWorkspaceInput, (repo, "仓库路径"), (branch, "分支名或 tag 名"), (git_ref, "Git ref，如 refs/heads/main"))

}  // namespace qel::tools
