/*
 * One function per pull request endpoint. Each fills the path with api.path, then calls
 * ApiClient::get with a query string for reads, or ApiClient::send with a method and a request
 * record for writes. The result comes back exactly as ApiClient returns it.
 */
#include "api/pulls.hpp"

namespace qel::api {

ApiResult<Body<std::vector<PullRequest>>> list_pulls(const ApiClient& api, std::string_view repo,
                                                               const ListPullsQuery& q) {
  // List entries are read as PullRequest, while the single-pull endpoints below read Pull.
  return api.get<Body<std::vector<PullRequest>>>(api.path("{}/-/pulls", repo), query_string(q));
}

ApiResult<Body<Pull>> get_pull(const ApiClient& api, std::string_view repo, std::int64_t number) {
  return api.get<Body<Pull>>(api.path("{}/-/pulls/{}", repo, number));
}

ApiResult<Body<Pull>> create_pull(const ApiClient& api, std::string_view repo,
                                            const CreatePullRequest& body) {
  return api.send<Body<Pull>>("POST", api.path("{}/-/pulls", repo), body);
}

ApiResult<Body<Pull>> update_pull(const ApiClient& api, std::string_view repo, std::int64_t number,
                                            const UpdatePullRequest& body) {
  // PATCH on the pull's own path; the answer is the same Pull record that get_pull reads.
  return api.send<Body<Pull>>("PATCH", api.path("{}/-/pulls/{}", repo, number), body);
}

ApiResult<Body<MergePullResponse>> merge_pull(const ApiClient& api, std::string_view repo,
                                                        std::int64_t number, const MergePullRequest& body) {
  // Merging is a PUT on the merge subpath, and its answer is a MergePullResponse rather than a
  // Pull.
  return api.send<Body<MergePullResponse>>("PUT", api.path("{}/-/pulls/{}/merge", repo, number), body);
}

ApiResult<Body<std::vector<PullRequestComment>>> list_pull_comments(const ApiClient& api,
                                                                              std::string_view repo,
                                                                              std::int64_t number,
                                                                              const ListPullCommentsQuery& q) {
  // Only paging goes in the query; the pull number is in the path.
  return api.get<Body<std::vector<PullRequestComment>>>(api.path("{}/-/pulls/{}/comments", repo, number),
                                                                  query_string(q));
}

ApiResult<Body<PullRequestComment>> create_pull_comment(const ApiClient& api, std::string_view repo,
                                                                  std::int64_t number,
                                                                  const CreatePullCommentRequest& body) {
  // POST on the same path that the comment list reads.
  return api.send<Body<PullRequestComment>>("POST", api.path("{}/-/pulls/{}/comments", repo, number), body);
}

}  // namespace qel::api
