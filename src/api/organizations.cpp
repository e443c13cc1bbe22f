/*
 * Group endpoints on ApiClient: reads use get with a query string, and creation uses send.
 */
#include "api/organizations.hpp"

namespace qel::api {

ApiResult<Body<std::vector<OrganizationAccess>>> list_groups(const ApiClient& api, const ListGroupsQuery& q) {
  // The path names no group, and each entry is read as OrganizationAccess, which carries the
  // caller's role.
  return api.get<Body<std::vector<OrganizationAccess>>>(api.path("user/groups"), query_string(q));
}

ApiResult<Body<std::vector<OrganizationUnion>>> list_sub_groups(const ApiClient& api, std::string_view group,
                                                                          const ListSubGroupsQuery& q) {
  return api.get<Body<std::vector<OrganizationUnion>>>(api.path("{}/-/sub-groups", group), query_string(q));
}

ApiResult<Body<OrganizationAccess>> get_group(const ApiClient& api, std::string_view group) {
  // The group path alone makes up the whole URL path.
  return api.get<Body<OrganizationAccess>>(api.path("{}", group));
}

ApiResult<json::AnyJson> create_group(const ApiClient& api, const CreateGroupRequest& body) {
  // The answer is kept as json::AnyJson instead of a typed record.
  return api.send<json::AnyJson>("POST", api.path("groups"), body);
}

}  // namespace qel::api
