// Log tools: search a runner's build log, or read a window or the tail of it,
// or the lines of the stage that failed. Both read the log as it downloads,
// keep only what they show, and stop reading once their answer is complete
// (a tail needs the whole log). They are offered only when asked for: the
// family is opt-in.
#include <re2/re2.h>

#include <algorithm>
#include <cctype>

#include "api/builds.hpp"
#include "json/untrusted_text.hpp"
#include "tools/log_lines.hpp"
#include "tools/logs_inputs.hpp"
#include "tools/tool.hpp"

namespace qel::tools {
namespace {

constexpr std::int64_t kMaxContext = 20;
constexpr std::int64_t kMaxMatches = 1000;
constexpr std::int64_t kMaxWindow = 5000;

std::optional<std::string> out_of_range(std::string_view name, std::int64_t value, std::int64_t low,
                                        std::int64_t high) {
  if (value >= low && value <= high) return std::nullopt;
  return std::string(name) + " must be between " + std::to_string(low) + " and " + std::to_string(high) +
         ", got " + std::to_string(value);
}

// Hands lines to `reader` (a search or a window), without their hidden text
// when the call strips it, so that a search matches what the assistant will
// be shown.
template <class Reader>
LineSplitter::LineFn visible(const json::RenderPolicy& policy, Reader& reader) {
  if (!policy.strip_text) {
    return [&reader](std::int64_t n, std::string_view text, std::size_t dropped) {
      return reader.line(n, text, dropped);
    };
  }
  return [&reader](std::int64_t n, std::string_view text, std::size_t dropped) {
    if (!json::may_hold_hidden(text, false)) return reader.line(n, text, dropped);
    std::string shown = json::strip_untrusted(text, false);
    return reader.line(n, shown, dropped);
  };
}

// Stage statuses that mean the stage failed, as runners report them.
bool failed_status(std::string_view status) {
  std::string lower(status);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  for (std::string_view word : {"error", "failed", "failure", "fail", "timeout", "timedout"}) {
    if (lower == word) return true;
  }
  return false;
}

// The first failed stage of the pipeline `pipeline_id` in a build's status,
// or the one line that says why there is none.
Result<api::Stage, std::string> failed_stage_of(const api::BuildStatusResult& status, std::string_view pipeline_id,
                                                std::string_view sn) {
  const api::PipelineStatus* pipeline = nullptr;
  if (status.pipelinesStatus) {
    for (const auto& [key, candidate] : *status.pipelinesStatus) {
      if (key == pipeline_id || candidate.id.value_or("") == pipeline_id) {
        pipeline = &candidate;
        break;
      }
    }
  }
  if (!pipeline) {
    return Failure{std::string("pipeline ") + std::string(pipeline_id) + " is not in the status of build " +
                std::string(sn)};
  }
  std::string seen;
  for (const auto& stage : pipeline->stages.value_or(std::vector<api::Stage>{})) {
    if (failed_status(stage.status.value_or(""))) return stage;
    if (!seen.empty()) seen += ", ";
    seen += stage.id.value_or("?") + " " + stage.status.value_or("?");
  }
  return Failure{std::string("no stage of pipeline ") + std::string(pipeline_id) + " failed" +
                 (seen.empty() ? std::string(" (it has no stages)") : " (" + seen + ")")};
}

Typed<LogSearchResult> search_build_log(const ApiClient& api, const SearchBuildLogInput& in,
                                       const json::RenderPolicy& policy) {
  std::int64_t context = in.context.value_or(2), max_matches = in.max_matches.value_or(50);
  if (auto bad = out_of_range("context", context, 0, kMaxContext)) return invalid_params(*bad);
  if (auto bad = out_of_range("max_matches", max_matches, 1, kMaxMatches)) return invalid_params(*bad);
  re2::RE2::Options options;
  options.set_log_errors(false);
  re2::RE2 pattern(in.pattern, options);
  if (!pattern.ok()) return invalid_params("invalid pattern: " + pattern.error());

  LogSearch search(pattern, context, max_matches);
  LineSplitter lines(visible(policy, search));
  auto stopped = api::stream_runner_log(api, in.repo, in.pipeline_id, lines);
  if (!stopped) return failure(stopped.error().display());
  if (!*stopped) lines.finish();
  return present(std::move(search).result(lines.lines(), !*stopped), policy.answers);
}

// The failed stage's own lines, from the stage record the platform keeps,
// read through the same window as a runner log.
Typed<LogWindow> read_failed_stage(const ApiClient& api, const ReadBuildLogInput& in, LogWindowReader window,
                                   const json::RenderPolicy& policy) {
  std::string sn = in.sn.value_or("");
  if (sn.empty()) {
    auto dash = in.pipeline_id.rfind('-');
    if (dash == std::string::npos || dash == 0) {
      return invalid_params("give sn: it cannot be taken from pipeline_id '" + in.pipeline_id + "'");
    }
    sn = in.pipeline_id.substr(0, dash);
  }
  auto status = api::read_build_status(api, in.repo, sn);
  if (!status) return failure(status.error().display());
  auto stage = failed_stage_of(*status, in.pipeline_id, sn);
  if (!stage) return failure(stage.error());
  auto record = api::read_build_stage(api, in.repo, sn, in.pipeline_id, stage->id.value_or(""));
  if (!record) return failure(record.error().display());
  auto take = visible(policy, window);
  std::int64_t number = 0;
  bool stopped = false;
  for (const auto& text : record->content.value_or(std::vector<json::UserText>{})) {
    if (!take(++number, text, 0)) {
      stopped = true;
      break;
    }
  }
  LogWindow result = std::move(window).result(number, !stopped);
  result.stage = std::move(*stage);
  return present(result, policy.answers);
}

Typed<LogWindow> read_build_log(const ApiClient& api, const ReadBuildLogInput& in, const json::RenderPolicy& policy) {
  bool tail = in.tail.has_value();
  if (tail && (in.start_line || in.line_count)) return invalid_params("give either tail or start_line/line_count");
  std::int64_t count = tail ? *in.tail : in.line_count.value_or(200);
  std::int64_t start = in.start_line.value_or(1);
  if (auto bad = out_of_range(tail ? "tail" : "line_count", count, 1, kMaxWindow)) return invalid_params(*bad);
  if (start < 1) return invalid_params("start_line must be 1 or more, got " + std::to_string(start));

  if (in.failed_stage.value_or(false)) {
    // With neither a tail nor a window, the end of the stage: where it failed.
    if (!in.tail && !in.start_line && !in.line_count) tail = true;
    return read_failed_stage(api, in, LogWindowReader(start, count, tail), policy);
  }
  if (in.sn) return invalid_params("sn is only used with failed_stage");

  LogWindowReader window(start, count, tail);
  LineSplitter lines(visible(policy, window));
  auto stopped = api::stream_runner_log(api, in.repo, in.pipeline_id, lines);
  if (!stopped) return failure(stopped.error().display());
  if (!*stopped) lines.finish();
  return present(std::move(window).result(lines.lines(), !*stopped), policy.answers);
}

}  // namespace

std::vector<Tool> log_tools() {
  return family("logs",
                {
                    reporting_progress(tool("qel_search_build_log",
                                            "在构建 Runner 日志中按正则表达式搜索，返回匹配行及其上下文",
                                            search_build_log, Effect::Read, "Search build log")),
                    reporting_progress(tool("qel_read_build_log",
                                            "按行读取构建 Runner 日志：末尾若干行，从指定行开始的窗口，或失败 Stage 的日志",
                                            read_build_log, Effect::Read, "Read build log")),
                },
                true);
}

}  // namespace qel::tools
