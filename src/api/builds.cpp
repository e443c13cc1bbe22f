/*
 * Wraps each build endpoint of a repository around the shared ApiClient by filling a path template
 * and choosing get, send, get_text or get_streamed. The get_* functions ask for Body<...>, which
 * is the 2xx text kept as the platform sent it for a tool to show. The read_* functions decode the
 * same answers into their records so a tool can look into their fields. The status and stage paths
 * come from shared helpers, so the two forms always hit the same URL. GETs go through the client's
 * retries, while POST and DELETE are sent once.
 */
#include "api/builds.hpp"

namespace qel::api {
namespace {

// Each endpoint's path, shared by the answer shown as it is and the one a
// tool looks into.
PathText status_path(const ApiClient& api, std::string_view repo, std::string_view sn) {
  // Each {} is filled in order from repo and sn; a value that cannot fill it leaves an error in
  // the PathText, which every ApiClient request returns before sending anything.
  return api.path("{}/-/build/status/{}", repo, sn);
}

PathText stage_path(const ApiClient& api, std::string_view repo, std::string_view sn, std::string_view pipeline_id,
                    std::string_view stage_id) {
  return api.path("{}/-/build/logs/stage/{}/{}/{}", repo, sn, pipeline_id, stage_id);
}

}  // namespace

ApiResult<Body<BuildLogsResult>> get_build_logs(const ApiClient& api, std::string_view repo,
                                                          const GetBuildLogsQuery& q) {
  // This path carries no serial, so one request lists many builds; the GetBuildLogsQuery fields
  // that are set, such as page and page_size, go in the query string.
  return api.get<Body<BuildLogsResult>>(api.path("{}/-/build/logs", repo), query_string(q));
}

ApiResult<Body<BuildStageResult>> get_build_stage(const ApiClient& api, std::string_view repo,
                                                            std::string_view sn, std::string_view pipeline_id,
                                                            std::string_view stage_id) {
  return api.get<Body<BuildStageResult>>(stage_path(api, repo, sn, pipeline_id, stage_id));
}

ApiResult<Body<BuildStatusResult>> get_build_status(const ApiClient& api, std::string_view repo,
                                                              std::string_view sn) {
  return api.get<Body<BuildStatusResult>>(status_path(api, repo, sn));
}

// Same request as get_build_status, but the body is decoded into BuildStatusResult, so an answer
// that does not fit comes back as ApiError::json instead of raw text.
ApiResult<BuildStatusResult> read_build_status(const ApiClient& api, std::string_view repo, std::string_view sn) {
  return api.get<BuildStatusResult>(status_path(api, repo, sn));
}

ApiResult<BuildStageResult> read_build_stage(const ApiClient& api, std::string_view repo, std::string_view sn,
                                             std::string_view pipeline_id, std::string_view stage_id) {
  return api.get<BuildStageResult>(stage_path(api, repo, sn, pipeline_id, stage_id));
}

ApiResult<Body<BuildResult>> start_build(const ApiClient& api, std::string_view repo,
                                                   const StartBuildRequest& body) {
  // send goes through send_once, so a failed start is never repeated by the client.
  return api.send<Body<BuildResult>>("POST", api.path("{}/-/build/start", repo), body);
}

ApiResult<Body<BuildResult>> stop_build(const ApiClient& api, std::string_view repo, std::string_view sn) {
  // StopBuildRequest encodes as "{}", so this POST carries an empty JSON object.
  return api.send<Body<BuildResult>>("POST", api.path("{}/-/build/stop/{}", repo, sn), StopBuildRequest{});
}

ApiResult<Body<BuildCommonResult>> delete_build_logs(const ApiClient& api, std::string_view repo,
                                                               std::string_view sn) {
  // The request has no body, and the answer is still decoded as Body<BuildCommonResult>.
  return api.send<Body<BuildCommonResult>>("DELETE", api.path("{}/-/build/logs/{}", repo, sn));
}

ApiResult<std::string> download_runner_log(const ApiClient& api, std::string_view repo, std::string_view pipeline_id) {
  // The whole log is held in memory; any malformed UTF-8 in it is replaced.
  return api.get_text(api.path("{}/-/build/runner/download/log/{}", repo, pipeline_id));
}

ApiResult<bool> stream_runner_log(const ApiClient& api, std::string_view repo, std::string_view pipeline_id,
                                  BodySink& sink) {
  // Same URL as download_runner_log; a retry happens only while no byte has reached the sink.
  return api.get_streamed(api.path("{}/-/build/runner/download/log/{}", repo, pipeline_id), sink);
}

}  // namespace qel::api
