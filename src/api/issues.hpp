/*
 * Declares the issue records and the endpoint functions that issues.cpp defines on ApiClient. Each
 * record has a QEL_FIELDS list of its members in order. The records read from answers (Issue,
 * IssueProperty, IssueDetail) also carry a QEL_COMPACT list, a subset of those fields; request and
 * query records carry only the full list. Every member is an Opt, so each one can hold no value.
 */
#pragma once
// Issues of a repository, their comments and their labels: the records the
// issue endpoints exchange and one function per endpoint.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "api/client.hpp"
#include "api/common.hpp"
#include "json/compact_fields.hpp"
#include "json/record.hpp"
#include "json/string_kinds.hpp"

namespace qel::api {

using json::Opt;

// One entry of an issue list. Its labels are the plain Label: the list
// endpoint's creator/applied_by keys are dropped here on purpose.
struct Issue {
  Opt<std::vector<UserInfo>> assignees;
  Opt<UserInfo> author;
  Opt<std::string> closed_at;
  Opt<std::int64_t> comment_count;
  Opt<std::string> created_at, ended_at;
  Opt<bool> invisible;
  Opt<std::vector<Label>> labels;
  // The number is a string here, while the endpoint functions take it as std::int64_t.
  Opt<std::string> last_acted_at, number, priority, started_at, state, state_reason;
  Opt<json::UserText> title;
  Opt<std::string> updated_at;
};
// The compact list that follows leaves out closed_at, created_at, ended_at, invisible,
// last_acted_at, started_at and state_reason.
QEL_FIELDS(Issue, assignees, author, closed_at, comment_count, created_at, ended_at, invisible, labels, last_acted_at,
           number, priority, started_at, state, state_reason, title, updated_at)
QEL_COMPACT(Issue, assignees, author, comment_count, labels, number, priority, state, title, updated_at)

// A custom property; `value` is text whatever `type` announces.
struct IssueProperty {
  Opt<std::string> key, name, type;
  Opt<json::UserText> value;
};
// Its compact form keeps only name and value.
QEL_FIELDS(IssueProperty, key, name, type, value)
QEL_COMPACT(IssueProperty, name, value)

// One issue read, created or updated by number.
struct IssueDetail {
  Opt<std::vector<UserInfo>> assignees;
  Opt<UserInfo> author;
  // The body is Markdown text, which the list entry Issue does not carry at all.
  Opt<json::MarkdownText> body;
  Opt<std::string> closed_at;
  Opt<std::int64_t> comment_count;
  Opt<std::string> created_at, ended_at;
  Opt<bool> invisible;
  // These are LabelInfo here, where the list entry has plain Label.
  Opt<std::vector<LabelInfo>> labels;
  Opt<std::string> last_acted_at, number, priority;
  // properties and statuses appear only in this record, not in Issue.
  Opt<std::vector<IssueProperty>> properties;
  Opt<std::string> started_at, state, state_reason;
  Opt<StatusMap> statuses;
  Opt<json::UserText> title;
  Opt<std::string> updated_at;
};
// Compared with the full list, the compact list drops invisible, last_acted_at and statuses.
QEL_FIELDS(IssueDetail, assignees, author, body, closed_at, comment_count, created_at, ended_at, invisible, labels,
           last_acted_at, number, priority, properties, started_at, state, state_reason, statuses, title, updated_at)
QEL_COMPACT(IssueDetail, assignees, author, body, closed_at, comment_count, created_at, ended_at, labels, number,
            priority, properties, started_at, state, state_reason, title, updated_at)

struct CreateIssueRequest {
  // Assignees and labels are sent as lists of plain strings, not as user or label records.
  Opt<std::vector<std::string>> assignees;
  Opt<std::string> body, end_date;
  Opt<bool> invisible;
  Opt<std::vector<std::string>> labels;
  Opt<std::string> priority, start_date, title;
  Opt<bool> work_mode;
};
QEL_FIELDS(CreateIssueRequest, assignees, body, end_date, invisible, labels, priority, start_date, title, work_mode)

struct UpdateIssueRequest {
  // There is no assignees or labels member; labels are changed through the label endpoints
  // declared below.
  Opt<std::string> body, end_date;
  Opt<bool> invisible;
  // state and state_reason can be set here but not at creation, since CreateIssueRequest has
  // neither.
  Opt<std::string> priority, start_date, state, state_reason, title;
};
QEL_FIELDS(UpdateIssueRequest, body, end_date, invisible, priority, start_date, state, state_reason, title)

using CreateIssueCommentRequest = CreateCommentRequest;

// Only the body of a comment can be changed.
struct UpdateIssueCommentRequest {
  Opt<std::string> body;
};
QEL_FIELDS(UpdateIssueCommentRequest, body)

// Body of both the add and the replace label endpoints.
struct IssueLabelsRequest {
  // These are label names as strings rather than Label records.
  Opt<std::vector<std::string>> labels;
};
QEL_FIELDS(IssueLabelsRequest, labels)

// Every parameter of the list endpoint, in the order the query is written.
struct ListIssuesQuery {
  Opt<std::int64_t> page, page_size;
  // labels, authors and assignees are single strings here, not lists as in CreateIssueRequest, and
  // the time bounds are strings as well.
  Opt<std::string> state, keyword, priority, labels, labels_operator, authors, assignees, updated_time_begin,
      updated_time_end, close_time_begin, close_time_end, order_by;
};
QEL_FIELDS(ListIssuesQuery, page, page_size, state, keyword, priority, labels, labels_operator, authors, assignees,
           updated_time_begin, updated_time_end, close_time_begin, close_time_end, order_by)

struct ListIssueCommentsQuery {
  Opt<std::string> sort;
  // sort is declared before the paging members, unlike in the other list queries.
  Opt<std::int64_t> page, page_size;
};
QEL_FIELDS(ListIssueCommentsQuery, sort, page, page_size)

struct ListIssueLabelsQuery {
  Opt<std::int64_t> page, page_size;
};
QEL_FIELDS(ListIssueLabelsQuery, page, page_size)

ApiResult<Body<std::vector<Issue>>> list_issues(const ApiClient& api, std::string_view repo,
                                                          const ListIssuesQuery& q);
// Reads one issue by number and takes no query record.
ApiResult<Body<IssueDetail>> get_issue(const ApiClient& api, std::string_view repo, std::int64_t number);
// Answers with the created issue as IssueDetail.
ApiResult<Body<IssueDetail>> create_issue(const ApiClient& api, std::string_view repo,
                                                    const CreateIssueRequest& body);
ApiResult<Body<IssueDetail>> update_issue(const ApiClient& api, std::string_view repo, std::int64_t number,
                                                    const UpdateIssueRequest& body);

// Paging and sort order go in ListIssueCommentsQuery.
ApiResult<Body<std::vector<IssueComment>>> list_issue_comments(const ApiClient& api, std::string_view repo,
                                                                         std::int64_t number,
                                                                         const ListIssueCommentsQuery& q);
ApiResult<Body<IssueComment>> create_issue_comment(const ApiClient& api, std::string_view repo,
                                                             std::int64_t number,
                                                             const CreateIssueCommentRequest& body);
// comment_id picks the comment under the given issue number.
ApiResult<Body<IssueComment>> update_issue_comment(const ApiClient& api, std::string_view repo,
                                                             std::int64_t number, std::int64_t comment_id,
                                                             const UpdateIssueCommentRequest& body);

ApiResult<Body<std::vector<Label>>> list_issue_labels(const ApiClient& api, std::string_view repo,
                                                                std::int64_t number, const ListIssueLabelsQuery& q);
ApiResult<Body<std::vector<Label>>> add_issue_labels(const ApiClient& api, std::string_view repo,
                                                               std::int64_t number, const IssueLabelsRequest& body);
// The replace endpoint answers with one label object, not a list.
ApiResult<Body<Label>> set_issue_labels(const ApiClient& api, std::string_view repo, std::int64_t number,
                                                  const IssueLabelsRequest& body);
// DELETE on the whole labels path, with no request record.
ApiResult<NoBody> clear_issue_labels(const ApiClient& api, std::string_view repo, std::int64_t number);
// Deletes the label named in the path and answers with a list of labels.
ApiResult<Body<std::vector<Label>>> remove_issue_label(const ApiClient& api, std::string_view repo,
                                                                 std::int64_t number, std::string_view label_name);

}  // namespace qel::api
