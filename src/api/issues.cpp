/*
 * Each function maps one issue endpoint onto ApiClient. It fills the path pattern with api.path,
 * then calls one of two methods: get, with a query string built from the query record, for reads;
 * or send, with the HTTP method and an optional request record, for writes. The template argument
 * of get or send is the type the answer is read as. No function checks its arguments or looks at
 * the answer; whatever ApiClient returns, success or failure, is passed back as is.
 */
#include "api/issues.hpp"

namespace qel::api {

// The query record becomes the query string, while the path carries only the repository.
ApiResult<Body<std::vector<Issue>>> list_issues(const ApiClient& api, std::string_view repo,
                                                          const ListIssuesQuery& q) {
  return api.get<Body<std::vector<Issue>>>(api.path("{}/-/issues", repo), query_string(q));
}

ApiResult<Body<IssueDetail>> get_issue(const ApiClient& api, std::string_view repo, std::int64_t number) {
  // The placeholders take repo and number in order, so number 12 ends the path in /-/issues/12.
  return api.get<Body<IssueDetail>>(api.path("{}/-/issues/{}", repo, number));
}

ApiResult<Body<IssueDetail>> create_issue(const ApiClient& api, std::string_view repo,
                                                    const CreateIssueRequest& body) {
  // Creating and listing share this path; only the method tells them apart.
  return api.send<Body<IssueDetail>>("POST", api.path("{}/-/issues", repo), body);
}

ApiResult<Body<IssueDetail>> update_issue(const ApiClient& api, std::string_view repo, std::int64_t number,
                                                    const UpdateIssueRequest& body) {
  // PATCH on the single issue's path, and the answer is read as the full IssueDetail, the same as
  // get_issue's.
  return api.send<Body<IssueDetail>>("PATCH", api.path("{}/-/issues/{}", repo, number), body);
}

ApiResult<Body<std::vector<IssueComment>>> list_issue_comments(const ApiClient& api, std::string_view repo,
                                                                         std::int64_t number,
                                                                         const ListIssueCommentsQuery& q) {
  return api.get<Body<std::vector<IssueComment>>>(api.path("{}/-/issues/{}/comments", repo, number),
                                                            query_string(q));
}

ApiResult<Body<IssueComment>> create_issue_comment(const ApiClient& api, std::string_view repo,
                                                             std::int64_t number,
                                                             const CreateIssueCommentRequest& body) {
  // Comments hang below the issue number, and the request is the shared comment record.
  return api.send<Body<IssueComment>>("POST", api.path("{}/-/issues/{}/comments", repo, number), body);
}

ApiResult<Body<IssueComment>> update_issue_comment(const ApiClient& api, std::string_view repo,
                                                             std::int64_t number, std::int64_t comment_id,
                                                             const UpdateIssueCommentRequest& body) {
  // The comment id is the third placeholder, after repo and number.
  return api.send<Body<IssueComment>>("PATCH",
                                                api.path("{}/-/issues/{}/comments/{}", repo, number, comment_id), body);
}

ApiResult<Body<std::vector<Label>>> list_issue_labels(const ApiClient& api, std::string_view repo,
                                                                std::int64_t number, const ListIssueLabelsQuery& q) {
  return api.get<Body<std::vector<Label>>>(api.path("{}/-/issues/{}/labels", repo, number), query_string(q));
}

ApiResult<Body<std::vector<Label>>> add_issue_labels(const ApiClient& api, std::string_view repo,
                                                               std::int64_t number, const IssueLabelsRequest& body) {
  // POST, PUT and DELETE all go to this same labels path; only the method, the request and the
  // answer type differ between them.
  return api.send<Body<std::vector<Label>>>("POST", api.path("{}/-/issues/{}/labels", repo, number), body);
}

ApiResult<Body<Label>> set_issue_labels(const ApiClient& api, std::string_view repo, std::int64_t number,
                                                  const IssueLabelsRequest& body) {
  return api.send<Body<Label>>("PUT", api.path("{}/-/issues/{}/labels", repo, number), body);
}

ApiResult<NoBody> clear_issue_labels(const ApiClient& api, std::string_view repo, std::int64_t number) {
  // Sent with no request record, and the answer is taken as NoBody.
  return api.send<NoBody>("DELETE", api.path("{}/-/issues/{}/labels", repo, number));
}

ApiResult<Body<std::vector<Label>>> remove_issue_label(const ApiClient& api, std::string_view repo,
                                                                 std::int64_t number, std::string_view label_name) {
  // The label name fills the last path segment as the caller gave it.
  return api.send<Body<std::vector<Label>>>("DELETE",
                                                      api.path("{}/-/issues/{}/labels/{}", repo, number, label_name));
}

}  // namespace qel::api
