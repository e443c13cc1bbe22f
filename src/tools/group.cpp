// Organization tools: list the top-level organizations and the
// sub-organizations of one, read one, create one.
#include "api/organizations.hpp"
#include "tools/group_inputs.hpp"
#include "tools/tool.hpp"

namespace qel::tools {
namespace {

// `role` goes out as typed: the platform, not this server, knows which role
// names the filter accepts.
auto list_groups(const ApiClient& api, const ListGroupsInput& in) {
  return render(
      api::list_groups(api, {.page = in.page, .page_size = in.page_size, .search = in.search, .role = in.role}));
}

auto list_sub_groups(const ApiClient& api, const ListSubGroupsInput& in) {
  return render(api::list_sub_groups(api, in.group, {.page = in.page, .page_size = in.page_size}));
}

auto get_group(const ApiClient& api, const GetGroupInput& in) { return render(api::get_group(api, in.group)); }

ToolOutcome create_group(const ApiClient& api, const CreateGroupInput& in) {
  return confirm(api::create_group(api, {.bind_domain = in.bind_domain,
                                         .description = in.description,
                                         .path = in.path,
                                         .remark = in.remark}),
                 "Organization created");
}

}  // namespace

std::vector<Tool> group_tools() {
  return family("groups", {
      tool("qel_list_groups", "获取当前用户有权限的顶层组织列表", list_groups, Effect::Read, "List organizations"),
      tool("qel_list_sub_groups", "获取指定组织下的子组织列表", list_sub_groups, Effect::Read, "List sub-organizations"),
      tool("qel_get_group", "获取指定组织的详细信息", get_group, Effect::Read, "Get organization"),
      tool("qel_create_group", "创建一个新组织", create_group, Effect::Create, "Create organization"),
  });
}

}  // namespace qel::tools
