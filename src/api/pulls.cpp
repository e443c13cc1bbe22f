#include "api/pulls.hpp"

namespace qel::api {

ApiResult<json::Rendered<std::vector<PullRequest>>> list_pulls(const ApiClient& api, std::string_view repo,
                                                               const ListPullsQuery& q) {
  return api.get<json::Rendered<std::vector<PullRequest>>>(api.path("{}/-/pulls", repo), query_string(q));
}

ApiResult<json::Rendered<Pull>> get_pull(const ApiClient& api, std::string_view repo, std::int64_t number) {
  return api.get<json::Rendered<Pull>>(api.path("{}/-/pulls/{}", repo, number));
}

ApiResult<json::Rendered<Pull>> create_pull(const ApiClient& api, std::string_view repo,
                                            const CreatePullRequest& body) {
  return api.send<json::Rendered<Pull>>("POST", api.path("{}/-/pulls", repo), body);
}

ApiResult<json::Rendered<Pull>> update_pull(const ApiClient& api, std::string_view repo, std::int64_t number,
                                            const UpdatePullRequest& body) {
  return api.send<json::Rendered<Pull>>("PATCH", api.path("{}/-/pulls/{}", repo, number), body);
}

ApiResult<json::Rendered<MergePullResponse>> merge_pull(const ApiClient& api, std::string_view repo,
                                                        std::int64_t number, const MergePullRequest& body) {
  return api.send<json::Rendered<MergePullResponse>>("PUT", api.path("{}/-/pulls/{}/merge", repo, number), body);
}

ApiResult<json::Rendered<std::vector<PullRequestComment>>> list_pull_comments(const ApiClient& api,
                                                                              std::string_view repo,
                                                                              std::int64_t number,
                                                                              const ListPullCommentsQuery& q) {
  return api.get<json::Rendered<std::vector<PullRequestComment>>>(api.path("{}/-/pulls/{}/comments", repo, number),
                                                                  query_string(q));
}

ApiResult<json::Rendered<PullRequestComment>> create_pull_comment(const ApiClient& api, std::string_view repo,
                                                                  std::int64_t number,
                                                                  const CreatePullCommentRequest& body) {
  return api.send<json::Rendered<PullRequestComment>>("POST", api.path("{}/-/pulls/{}/comments", repo, number), body);
}

}  // namespace qel::api
