#include "api/issues.hpp"

namespace qel::api {

ApiResult<json::Rendered<std::vector<Issue>>> list_issues(const ApiClient& api, std::string_view repo,
                                                          const ListIssuesQuery& q) {
  return api.get<json::Rendered<std::vector<Issue>>>(api.path("{}/-/issues", repo), query_string(q));
}

ApiResult<json::Rendered<IssueDetail>> get_issue(const ApiClient& api, std::string_view repo, std::int64_t number) {
  return api.get<json::Rendered<IssueDetail>>(api.path("{}/-/issues/{}", repo, number));
}

ApiResult<json::Rendered<IssueDetail>> create_issue(const ApiClient& api, std::string_view repo,
                                                    const CreateIssueRequest& body) {
  return api.send<json::Rendered<IssueDetail>>("POST", api.path("{}/-/issues", repo), body);
}

ApiResult<json::Rendered<IssueDetail>> update_issue(const ApiClient& api, std::string_view repo, std::int64_t number,
                                                    const UpdateIssueRequest& body) {
  return api.send<json::Rendered<IssueDetail>>("PATCH", api.path("{}/-/issues/{}", repo, number), body);
}

ApiResult<json::Rendered<std::vector<IssueComment>>> list_issue_comments(const ApiClient& api, std::string_view repo,
                                                                         std::int64_t number,
                                                                         const ListIssueCommentsQuery& q) {
  return api.get<json::Rendered<std::vector<IssueComment>>>(api.path("{}/-/issues/{}/comments", repo, number),
                                                            query_string(q));
}

ApiResult<json::Rendered<IssueComment>> create_issue_comment(const ApiClient& api, std::string_view repo,
                                                             std::int64_t number,
                                                             const CreateIssueCommentRequest& body) {
  return api.send<json::Rendered<IssueComment>>("POST", api.path("{}/-/issues/{}/comments", repo, number), body);
}

ApiResult<json::Rendered<IssueComment>> update_issue_comment(const ApiClient& api, std::string_view repo,
                                                             std::int64_t number, std::int64_t comment_id,
                                                             const UpdateIssueCommentRequest& body) {
  return api.send<json::Rendered<IssueComment>>("PATCH",
                                                api.path("{}/-/issues/{}/comments/{}", repo, number, comment_id), body);
}

ApiResult<json::Rendered<std::vector<Label>>> list_issue_labels(const ApiClient& api, std::string_view repo,
                                                                std::int64_t number, const ListIssueLabelsQuery& q) {
  return api.get<json::Rendered<std::vector<Label>>>(api.path("{}/-/issues/{}/labels", repo, number), query_string(q));
}

ApiResult<json::Rendered<std::vector<Label>>> add_issue_labels(const ApiClient& api, std::string_view repo,
                                                               std::int64_t number, const IssueLabelsRequest& body) {
  return api.send<json::Rendered<std::vector<Label>>>("POST", api.path("{}/-/issues/{}/labels", repo, number), body);
}

ApiResult<json::Rendered<Label>> set_issue_labels(const ApiClient& api, std::string_view repo, std::int64_t number,
                                                  const IssueLabelsRequest& body) {
  return api.send<json::Rendered<Label>>("PUT", api.path("{}/-/issues/{}/labels", repo, number), body);
}

ApiResult<NoBody> clear_issue_labels(const ApiClient& api, std::string_view repo, std::int64_t number) {
  return api.send<NoBody>("DELETE", api.path("{}/-/issues/{}/labels", repo, number));
}

ApiResult<json::Rendered<std::vector<Label>>> remove_issue_label(const ApiClient& api, std::string_view repo,
                                                                 std::int64_t number, std::string_view label_name) {
  return api.send<json::Rendered<std::vector<Label>>>("DELETE",
                                                      api.path("{}/-/issues/{}/labels/{}", repo, number, label_name));
}

}  // namespace qel::api
