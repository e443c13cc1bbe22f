// Build tools: list builds, read a build's status and one stage's log lines,
// start and stop builds, delete a build's logs, download a runner's raw log.
// Identifiers (sn, pipeline and stage ids) are passed through as given.
#include "api/builds.hpp"
#include "tools/build_inputs.hpp"
#include "tools/tool.hpp"

namespace qel::tools {
namespace {

auto get_build_logs(const ApiClient& api, const GetBuildLogsInput& in) {
  // The page size is the platform's to cap: it says 100, we send what we got.
  return render(api::get_build_logs(api, in.repo,
                                    {.createTime = in.create_time,
                                     .endTime = in.end_time,
                                     .event = in.event,
                                     .page = in.page,
                                     .page_size = in.pagesize,
                                     .sha = in.sha,
                                     .sn = in.sn,
                                     .sourceRef = in.source_ref,
                                     .status = in.status,
                                     .targetRef = in.target_ref}));
}

auto get_build_stage(const ApiClient& api, const GetBuildStageInput& in) {
  return render(api::get_build_stage(api, in.repo, in.sn, in.pipeline_id, in.stage_id));
}

auto get_build_status(const ApiClient& api, const GetBuildStatusInput& in) {
  return render(api::get_build_status(api, in.repo, in.sn));
}

auto start_build(const ApiClient& api, const StartBuildInput& in) {
  // A synchronous start is simply a request the platform holds open; there
  // is no waiting or polling on this side.
  return render(api::start_build(api, in.repo,
                                 {.branch = in.branch,
                                  .config = in.config,
                                  .event = in.event,
                                  .sha = in.sha,
                                  .sync = in.sync,
                                  .tag = in.tag}));
}

auto stop_build(const ApiClient& api, const StopBuildInput& in) {
  return render(api::stop_build(api, in.repo, in.sn));
}

auto build_logs_delete(const ApiClient& api, const BuildLogsDeleteInput& in) {
  return render(api::delete_build_logs(api, in.repo, in.sn));
}

ToolOutcome build_runner_download_log(const ApiClient& api, const BuildRunnerDownloadLogInput& in,
                                      const json::RenderPolicy& policy) {
  auto log = api::download_runner_log(api, in.repo, in.pipeline_id);
  if (!log) return failure(log.error().display());
  // A log is text that people (and their builds) wrote.
  if (policy.strip_text && json::may_hold_hidden(*log, false)) return {json::strip_untrusted(*log, false), false};
  return {std::move(*log), false};
}

}  // namespace

std::vector<Tool> build_tools() {
  return family("builds", {
      tool("qel_get_build_logs", "查询构建列表", get_build_logs, Effect::Read, "List builds"),
      tool("qel_get_build_stage", "查询构建 Stage 详情", get_build_stage, Effect::Read, "Get build stage"),
      tool("qel_get_build_status", "查询构建状态", get_build_status, Effect::Read, "Get build status"),
      tool("qel_start_build", "启动一个构建", start_build, Effect::Create, "Start build"),
      tool("qel_stop_build", "停止一个构建", stop_build, Effect::Destroy, "Stop build"),
      tool("qel_build_logs_delete", "删除构建日志", build_logs_delete, Effect::Destroy, "Delete build logs"),
      reporting_progress(tool("qel_build_runner_download_log", "下载构建 Runner 日志", build_runner_download_log,
                              Effect::Read, "Download runner log")),
  });
}

}  // namespace qel::tools
