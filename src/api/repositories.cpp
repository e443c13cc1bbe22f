/*
 * Maps each repository operation to one platform request through ApiClient: the two list calls
 * send their filters as a query string, get_repo sends a bare GET, and create_repo sends a POST
 * with the request body.
 */
#include "api/repositories.hpp"

namespace qel::api {

ApiResult<Body<std::vector<Repos4User>>> list_user_repos(const ApiClient& api, const ListUserReposQuery& q) {
  return api.get<Body<std::vector<Repos4User>>>(api.path("user/repos"), query_string(q));
}

ApiResult<Body<std::vector<Repos4User>>> list_group_repos(const ApiClient& api, std::string_view group,
                                                                    const ListGroupReposQuery& q) {
  return api.get<Body<std::vector<Repos4User>>>(api.path("{}/-/repos", group), query_string(q));
}

ApiResult<Body<Repos4User>> get_repo(const ApiClient& api, std::string_view repo) {
  return api.get<Body<Repos4User>>(api.path("{}", repo));
}

ApiResult<json::AnyJson> create_repo(const ApiClient& api, std::string_view group, const CreateRepositoryRequest& body) {
  // The reply is left as untyped JSON rather than decoded into Repos4User.
  return api.send<json::AnyJson>("POST", api.path("{}/-/repos", group), body);
}

}  // namespace qel::api
