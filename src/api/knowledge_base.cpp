/*
 * Two endpoints under {repo}/-/knowledge/base: a GET for its settings, and a POST that sends the
 * query record and reads back a list of hits.
 */
#include "api/knowledge_base.hpp"

namespace qel::api {

ApiResult<Body<KnowledgeBaseInfoRes>> get_knowledge_base_info(const ApiClient& api, std::string_view repo) {
  return api.get<Body<KnowledgeBaseInfoRes>>(api.path("{}/-/knowledge/base", repo));
}

ApiResult<Body<std::vector<QueryKnowledgeBaseRes>>> query_knowledge_base(
    const ApiClient& api, std::string_view repo, const QueryKnowledgeBaseRequest& body) {
  return api.send<Body<std::vector<QueryKnowledgeBaseRes>>>(
      "POST", api.path("{}/-/knowledge/base/query", repo), body);
}

}  // namespace qel::api
