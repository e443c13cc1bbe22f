/*
 * Thin wrappers that send the workspace records through ApiClient. Listing is a GET whose query
 * comes from query_string(q); starting and deleting are POSTs carrying their request struct as the
 * body.
 */
#include "api/workspaces.hpp"

namespace qel::api {

ApiResult<Body<WorkspaceListResult>> list_workspaces(const ApiClient& api, const ListWorkspacesQuery& q) {
  return api.get<Body<WorkspaceListResult>>(api.path("workspace/list"), query_string(q));
}

ApiResult<Body<StartWorkspaceResult>> start_workspace(const ApiClient& api, std::string_view repo,
                                                                const StartWorkspaceRequest& body) {
  // Only starting names a repository: repo fills the template path before "/-/". Listing and
  // deleting use fixed paths.
  return api.send<Body<StartWorkspaceResult>>("POST", api.path("{}/-/workspace/start", repo), body);
}

ApiResult<Body<WorkspaceDeleteResult>> delete_workspace(const ApiClient& api,
                                                                  const WorkspaceDeleteRequest& body) {
  return api.send<Body<WorkspaceDeleteResult>>("POST", api.path("workspace/delete"), body);
}

}  // namespace qel::api
