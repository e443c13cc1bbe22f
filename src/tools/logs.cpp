// Log tools: search a runner's build log, or read a window or the tail of it.
// Both read the log as it downloads, keep only what they show, and stop
// reading once their answer is complete (a tail needs the whole log). They
// are offered only when asked for: the family is opt-in.
#include <re2/re2.h>

#include "api/builds.hpp"
#include "tools/log_lines.hpp"
#include "tools/tool.hpp"

namespace qel::tools {
namespace {

using json::Opt;

constexpr std::int64_t kMaxContext = 20;
constexpr std::int64_t kMaxMatches = 1000;
constexpr std::int64_t kMaxWindow = 5000;

struct SearchBuildLogInput {
  std::string repo, pipeline_id, pattern;
  Opt<std::int64_t> context, max_matches;
};
QEL_INPUT(SearchBuildLogInput,
          (repo, "仓库路径"),
          (pipeline_id, "流水线 ID"),
          (pattern, "RE2 正则表达式，逐行匹配（线性时间，不支持回溯引用）"),
          (context, "每处匹配前后显示的行数（默认 2，最多 20）"),
          (max_matches, "最多返回的匹配数（默认 50，最多 1000）；达到后不再读取日志"))

struct ReadBuildLogInput {
  std::string repo, pipeline_id;
  Opt<std::int64_t> tail, start_line, line_count;
};
QEL_INPUT(ReadBuildLogInput,
          (repo, "仓库路径"),
          (pipeline_id, "流水线 ID"),
          (tail, "返回日志最后的行数（最多 5000）；不能与 start_line / line_count 同用"),
          (start_line, "窗口的起始行号，从 1 开始（默认 1）"),
          (line_count, "窗口的行数（默认 200，最多 5000）"))

std::optional<std::string> out_of_range(std::string_view name, std::int64_t value, std::int64_t low,
                                        std::int64_t high) {
  if (value >= low && value <= high) return std::nullopt;
  return std::string(name) + " must be between " + std::to_string(low) + " and " + std::to_string(high) +
         ", got " + std::to_string(value);
}

Typed<LogSearchResult> search_build_log(const ApiClient& api, const SearchBuildLogInput& in) {
  std::int64_t context = in.context.value_or(2), max_matches = in.max_matches.value_or(50);
  if (auto bad = out_of_range("context", context, 0, kMaxContext)) return invalid_params(*bad);
  if (auto bad = out_of_range("max_matches", max_matches, 1, kMaxMatches)) return invalid_params(*bad);
  re2::RE2::Options options;
  options.set_log_errors(false);
  re2::RE2 pattern(in.pattern, options);
  if (!pattern.ok()) return invalid_params("invalid pattern: " + pattern.error());

  LogSearch search(pattern, context, max_matches);
  LineSplitter lines([&](std::int64_t n, std::string_view text, std::size_t dropped) {
    return search.line(n, text, dropped);
  });
  auto stopped = api::stream_runner_log(api, in.repo, in.pipeline_id, lines);
  if (!stopped) return failure(stopped.error().display());
  if (!*stopped) lines.finish();
  return present(std::move(search).result(lines.lines(), !*stopped));
}

Typed<LogWindow> read_build_log(const ApiClient& api, const ReadBuildLogInput& in) {
  bool tail = in.tail.has_value();
  if (tail && (in.start_line || in.line_count)) return invalid_params("give either tail or start_line/line_count");
  std::int64_t count = tail ? *in.tail : in.line_count.value_or(200);
  std::int64_t start = in.start_line.value_or(1);
  if (auto bad = out_of_range(tail ? "tail" : "line_count", count, 1, kMaxWindow)) return invalid_params(*bad);
  if (start < 1) return invalid_params("start_line must be 1 or more, got " + std::to_string(start));

  LogWindowReader window(start, count, tail);
  LineSplitter lines([&](std::int64_t n, std::string_view text, std::size_t dropped) {
    return window.line(n, text, dropped);
  });
  auto stopped = api::stream_runner_log(api, in.repo, in.pipeline_id, lines);
  if (!stopped) return failure(stopped.error().display());
  if (!*stopped) lines.finish();
  return present(std::move(window).result(lines.lines(), !*stopped));
}

}  // namespace

std::vector<Tool> log_tools() {
  return family("logs",
                {
                    reporting_progress(tool("qel_search_build_log",
                                            "在构建 Runner 日志中按正则表达式搜索，返回匹配行及其上下文",
                                            search_build_log, Effect::Read, "Search build log")),
                    reporting_progress(tool("qel_read_build_log",
                                            "按行读取构建 Runner 日志：末尾若干行，或从指定行开始的窗口",
                                            read_build_log, Effect::Read, "Read build log")),
                },
                true);
}

}  // namespace qel::tools
