#include "api/workspaces.hpp"

namespace qel::api {

ApiResult<json::Rendered<WorkspaceListResult>> list_workspaces(const ApiClient& api, const ListWorkspacesQuery& q) {
  return api.get<json::Rendered<WorkspaceListResult>>(api.path("workspace/list"), query_string(q));
}

ApiResult<json::Rendered<StartWorkspaceResult>> start_workspace(const ApiClient& api, std::string_view repo,
                                                                const StartWorkspaceRequest& body) {
  return api.send<json::Rendered<StartWorkspaceResult>>("POST", api.path("{}/-/workspace/start", repo), body);
}

ApiResult<json::Rendered<WorkspaceDeleteResult>> delete_workspace(const ApiClient& api,
                                                                  const WorkspaceDeleteRequest& body) {
  return api.send<json::Rendered<WorkspaceDeleteResult>>("POST", api.path("workspace/delete"), body);
}

}  // namespace qel::api
