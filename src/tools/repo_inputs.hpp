/*
 * Argument records of the repository tools, each paired by QEL_INPUT with field descriptions. The
 * two list records carry page and page_size, so their compact answers get a next-page hint. The
 * others carry the kinds targets_of reads.
 */
#pragma once
// Inputs of the repository tools.
#include <cstdint>
#include <string>

#include "json/record.hpp"
#include "json/string_kinds.hpp"

namespace qel::tools {

struct ListRepositoriesInput {
  json::Opt<std::int64_t> page, page_size;
  json::Opt<std::string> search, filter_type, role, order_by;
  json::DefaultedBool desc;
};
QEL_INPUT(ListRepositoriesInput,
          (page, "页码"),
          (page_size, "每页条数"),
          (search, "搜索关键字"),
          (filter_type, "仓库类型：private / public / secret"),
          (role, "最小权限：Reporter / Developer / Master / Owner"),
          (order_by, "排序：`created_at` / `last_updated_at` / stars"),
          (desc, "是否倒序"))

struct ListGroupRepositoriesInput {
  // Required, so targets_of reports it among the call's target groups.
  json::GroupPath group;
  json::Opt<std::int64_t> page, page_size;
  json::Opt<std::string> search, filter_type, descendant, order_by;
  json::DefaultedBool desc;
};
QEL_INPUT(ListGroupRepositoriesInput,
          (group, "组织路径"),
          (page, "页码"),
          (page_size, "每页条数"),
          (search, "搜索关键字"),
          (filter_type, "仓库类型：private / public / secret"),
          (descendant, "查询范围：all / sub / grand"),
          (order_by, "排序"),
          (desc, "是否倒序"))

struct GetCurrentRepositoryInput {
  // targets_of parses this with repo_path_from_remote and reports the repository it names.
  json::RemoteUrl remote_url;
};
QEL_INPUT(GetCurrentRepositoryInput, (remote_url, "远程仓库 URL，需要先执行 `git remote get-url origin` 获取"))

struct GetRepositoryInput {
  json::RepoPath repo;
};
QEL_INPUT(GetRepositoryInput, (repo, "仓库路径"))

struct CreateRepositoryInput {
  json::RepoName name;
  // When left out, targets_of marks the call as working in the caller's own space. When given, it
  // is joined with name, so group g and name r report target repository g/r.
  json::Opt<json::GroupPath> group;
  json::Opt<std::string> description, visibility;
};
QEL_INPUT(CreateRepositoryInput,
          (name, "仓库名称"),
          (group, "所属组织路径（不填则创建在个人空间）"),
          (description, "仓库描述"),
          (visibility, "可见性：public / private / secret"))

}  // namespace qel::tools
