#pragma once
// Inputs of the build tools. Identifiers (sn, pipeline and stage ids) are
// strings passed through as given.
#include <cstdint>
#include <string>

#include "json/record.hpp"
#include "json/string_kinds.hpp"

namespace qel::tools {

struct GetBuildLogsInput {
  json::RepoPath repo;
  json::Opt<std::int64_t> page, pagesize;
  json::Opt<std::string> sn, status, event, sha, source_ref, target_ref, create_time, end_time;
};
QEL_INPUT(GetBuildLogsInput,
          (repo, "仓库路径"),
          (page, "页码"),
          (pagesize, "每页条数（最大 100）"),
          (sn, "构建 ID"),
          (status, "构建状态"),
          (event, "触发事件"),
          (sha, "Commit ID"),
          (source_ref, "源分支名"),
          (target_ref, "目标分支名"),
          (create_time, "构建开始时间，格式 YYYY-MM-DD"),
          (end_time, "构建结束时间，格式 YYYY-MM-DD"))

struct GetBuildStageInput {
  json::RepoPath repo;
  std::string sn, pipeline_id, stage_id;
};
QEL_INPUT(GetBuildStageInput,
          (repo, "仓库路径"),
          (sn, "构建序列号"),
          (pipeline_id, "流水线 ID，格式 {sn}-001, {sn}-002 等"),
          (stage_id, "阶段 ID，如 prepare / beforeEnd / end / stage-0 / stage-1"))

// Status, stop and log deletion all name one build and nothing else; they
// stay separate records because each tool publishes its own schema title.
struct GetBuildStatusInput {
  json::RepoPath repo;
  std::string sn;
};
QEL_INPUT(GetBuildStatusInput, (repo, "仓库路径"), (sn, "构建 ID"))

struct StopBuildInput {
  json::RepoPath repo;
  std::string sn;
};
QEL_INPUT(StopBuildInput, (repo, "仓库路径"), (sn, "构建 ID"))

struct BuildLogsDeleteInput {
  json::RepoPath repo;
  std::string sn;
};
QEL_INPUT(BuildLogsDeleteInput, (repo, "仓库路径"), (sn, "构建 ID"))

struct StartBuildInput {
  json::RepoPath repo;
  std::string branch, event;
  json::Opt<std::string> sync, config, sha, tag;
};
QEL_INPUT(StartBuildInput,
          (repo, "仓库路径"),
          (branch, "分支名"),
          (event, "触发事件"),
          (sync, "是否同步等待完成"),
          (config, "配置"),
          (sha, "Commit ID"),
          (tag, "Git tag"))

struct BuildRunnerDownloadLogInput {
  json::RepoPath repo;
  std::string pipeline_id;
};
QEL_INPUT(BuildRunnerDownloadLogInput, (repo, "仓库路径"), (pipeline_id, "流水线 ID"))

}  // namespace qel::tools
