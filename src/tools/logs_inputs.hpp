/*
 * Argument records of the two build-log tools: one searches a pipeline's log by pattern, the other
 * reads a window, a tail or the failed stage of it. Each QEL_INPUT pairs the fields with the
 * descriptions callers read in the published schema.
 */
#pragma once
// Inputs of the log tools (the opt-in `logs` family).
#include <cstdint>
#include <string>

#include "json/record.hpp"
#include "json/string_kinds.hpp"

namespace qel::tools {

struct SearchBuildLogInput {
  // As a json::RepoPath, this is reported by targets_of among the call's target repositories
  // before anything is sent.
  json::RepoPath repo;
  std::string pipeline_id, pattern;
  json::Opt<std::int64_t> context, max_matches;
};
QEL_INPUT(SearchBuildLogInput,
          (repo, "仓库路径"),
          (pipeline_id, "流水线 ID"),
          (pattern, "RE2 正则表达式，逐行匹配（线性时间，不支持回溯引用）"),
          (context, "每处匹配前后显示的行数（默认 2，最多 20）"),
          (max_matches, "最多返回的匹配数（默认 50，最多 1000）；达到后不再读取日志"))

struct ReadBuildLogInput {
  json::RepoPath repo;
  std::string pipeline_id;
  json::Opt<std::int64_t> tail, start_line, line_count;
  json::Opt<bool> failed_stage;
  json::Opt<std::string> sn;
};
QEL_INPUT(ReadBuildLogInput,
          (repo, "仓库路径"),
          (pipeline_id, "流水线 ID"),
          (tail, "返回日志最后的行数（最多 5000）；不能与 start_line / line_count 同用"),
          (start_line, "窗口的起始行号，从 1 开始（默认 1）"),
          (line_count, "窗口的行数（默认 200，最多 5000）"),
          (failed_stage, "为 true 时只读取失败的 Stage：按构建状态找到该流水线中第一个失败的 Stage，"
                         "返回它的日志行（未给 tail 或窗口时返回最后 200 行）"),
          (sn, "构建号，failed_stage 时用于查询构建状态；默认取 pipeline_id 最后一个 '-' 之前的部分"))

}  // namespace qel::tools
