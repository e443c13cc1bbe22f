// Cloud workspace tools: list the caller's workspaces, start one for a
// repository, delete one by its pipeline.
#include "api/workspaces.hpp"
#include "tools/workspace_inputs.hpp"
#include "tools/tool.hpp"

namespace qel::tools {
namespace {

// Copies each filter of the tool's input, by name, into the list request. Fields the caller left
// out stay empty.
auto list_workspaces(const ApiClient& api, const ListWorkspacesInput& in) {
  return render(api::list_workspaces(
      api, {.branch = in.branch, .page = in.page, .page_size = in.page_size, .slug = in.slug, .status = in.status}));
}

auto delete_workspace(const ApiClient& api, const DeleteWorkspaceInput& in) {
  // The workspace to delete is named only by its pipeline id.
  return render(api::delete_workspace(api, {.pipelineId = in.pipeline_id}));
}

auto start_workspace(const ApiClient& api, const StartWorkspaceInput& in) {
  // The repository is passed apart from the request fields, and git_ref is sent as the request's
  // ref.
  return render(api::start_workspace(api, in.repo, {.branch = in.branch, .ref = in.git_ref}));
}

}  // namespace

std::vector<Tool> workspace_tools() {
  // Each entry gives the tool's name, a description, its handler, its effect and a title. The
  // effect is Read for listing, Destroy for deleting and Create for starting.
  return family("workspaces", {
      tool("qel_list_workspaces", "获取云原生开发环境列表", list_workspaces, Effect::Read, "List workspaces"),
      tool("qel_delete_workspace", "删除指定的云原生开发环境", delete_workspace, Effect::Destroy, "Delete workspace"),
      tool("qel_start_workspace", "启动云原生开发环境", start_workspace, Effect::Create, "Start workspace"),
  });
}

}  // namespace qel::tools
