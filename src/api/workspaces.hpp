/*
 * Declares the records exchanged with the workspace endpoints and the three calls that send them.
 * Each struct is followed by a QEL_FIELDS line naming all of its members in declaration order, and
 * some also have a QEL_COMPACT line naming a subset. Member names are spelled as the JSON keys, in
 * camelCase or snake_case. Every member is an Opt, so any key may be missing from an answer or
 * left out of a request.
 */
#pragma once
// Cloud development workspaces and their endpoints. The list wrapper and the
// start answer use camelCase keys, the entries and the page info snake_case.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "api/client.hpp"
#include "json/compact_fields.hpp"
#include "json/record.hpp"
#include "json/string_kinds.hpp"

namespace qel::api {

using json::Opt;

// One entry of the list answer, with snake_case keys.
struct WorkspaceInfo {
  Opt<std::string> branch;
  Opt<std::int64_t> commit_count;
  Opt<std::string> create_time;
  Opt<std::int64_t> duration, file_count;
  Opt<std::string> file_list, latest_sha, pipeline_id;
  Opt<std::int64_t> remote_stash_count;
  Opt<std::string> repo_url, restore_id;
  // slug is a json::RepoPath rather than a plain string.
  Opt<json::RepoPath> slug;
  Opt<std::string> sn;
  Opt<bool> ssh;
  Opt<std::string> status, workspace;
};
// Lists all sixteen members of WorkspaceInfo. The compact line below names only five of them.
QEL_FIELDS(WorkspaceInfo, branch, commit_count, create_time, duration, file_count, file_list, latest_sha, pipeline_id,
           remote_stash_count, repo_url, restore_id, slug, sn, ssh, status, workspace)
QEL_COMPACT(WorkspaceInfo, branch, pipeline_id, slug, status, workspace)

struct WorkspacePageInfo {
  Opt<std::int64_t> page, page_size;
};
QEL_FIELDS(WorkspacePageInfo, page, page_size)

struct WorkspaceListResult {
  // The wrapper's keys are camelCase, so hasMore and pageInfo keep the JSON spelling.
  Opt<bool> hasMore;
  Opt<std::vector<WorkspaceInfo>> list;
  Opt<WorkspacePageInfo> pageInfo;
  Opt<std::int64_t> total;
};
QEL_FIELDS(WorkspaceListResult, hasMore, list, pageInfo, total)
QEL_COMPACT(WorkspaceListResult, hasMore, list, total)

struct StartWorkspaceResult {
  Opt<std::string> buildLogUrl, message, sn, url;
};
QEL_FIELDS(StartWorkspaceResult, buildLogUrl, message, sn, url)

struct WorkspaceDeleteResult {
  // The answer to a delete has its own code and message.
  Opt<std::int64_t> code;
  Opt<std::string> message;
};
QEL_FIELDS(WorkspaceDeleteResult, code, message)

struct StartWorkspaceRequest {
  Opt<std::string> branch, ref;
};
QEL_FIELDS(StartWorkspaceRequest, branch, ref)

struct WorkspaceDeleteRequest {
  // Both keys are camelCase, unlike the snake_case pipeline_id that the list entries carry.
  Opt<std::string> pipelineId, sn;
};
QEL_FIELDS(WorkspaceDeleteRequest, pipelineId, sn)

struct ListWorkspacesQuery {
  // start and end are strings; page and page_size are integers. list_workspaces turns these fields
  // into the query string.
  Opt<std::string> branch, end;
  Opt<std::int64_t> page, page_size;
  Opt<std::string> slug, start, status;
};
QEL_FIELDS(ListWorkspacesQuery, branch, end, page, page_size, slug, start, status)

ApiResult<Body<WorkspaceListResult>> list_workspaces(const ApiClient& api, const ListWorkspacesQuery& q);
// repo goes into the URL path; body is sent as the POST body.
ApiResult<Body<StartWorkspaceResult>> start_workspace(const ApiClient& api, std::string_view repo,
                                                                const StartWorkspaceRequest& body);
// A POST naming the workspace by its pipeline alone, not a DELETE on a
// repository path.
ApiResult<Body<WorkspaceDeleteResult>> delete_workspace(const ApiClient& api,
                                                                  const WorkspaceDeleteRequest& body);

}  // namespace qel::api
