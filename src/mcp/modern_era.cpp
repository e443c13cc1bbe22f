/*
 * Checks a stateless-era request's params._meta and writes the envelopes of its results.
 * envelope_error and names_protocol_version share meta_field for their lookups. The builders
 * append JSON text directly, giving each body a resultType, optional ttlMs/cacheScope hints and
 * the server-info _meta member. The two tail functions hold that ending for callers that wrote the
 * leading members themselves.
 */
#include "mcp/modern_era.hpp"

#include <algorithm>
#include <iterator>

#include "json/write.hpp"
#include "mcp/identity.hpp"

namespace qel::mcp {

const json::Value* meta_field(const Message& m, std::string_view key) {
  const json::Value* meta = m.param("_meta");
  if (!meta || !meta->is_object()) return nullptr;
  auto it = meta->find(key);
  // A JSON null counts as absent, so a protocolVersion of null gets the missing-field error rather
  // than the unsupported-version one.
  if (it == meta->end() || it->is_null()) return nullptr;
  return &*it;
}

bool is_legacy_version(std::string_view version) {
  constexpr std::string_view kLegacyVersions[] = {"2024-11-05", "2025-03-26", "2025-06-18", "2025-11-25"};
  return std::find(std::begin(kLegacyVersions), std::end(kLegacyVersions), version) != std::end(kLegacyVersions);
}

std::string unsupported_version_data(std::string_view requested) {
  // Yields {"supported":[<modern>,<legacy>],"requested":"<asked>"}, with the modern version listed
  // first.
  std::string data = R"({"supported":[)";
  json::write_string(data, kModernProtocolVersion);
  data += ',';
  json::write_string(data, kLegacyProtocolVersion);
  data += R"(],"requested":)";
  json::write_string(data, requested);
  data += '}';
  return data;
}

namespace {

// The `_meta` member every result carries: who answered.
std::string server_info_meta() {
  // A member, not an object: key and value without outer braces, so callers put it after a comma
  // inside their own object.
  std::string out = R"("_meta":{)";
  json::write_string(out, kMetaServerInfo);
  out += ':' + server_info_json() + '}';
  return out;
}

std::string cache_hints(bool private_to_caller) {
  // Also bare members with no leading comma. cacheScope is "private" when the answer was narrowed
  // for this caller.
  return R"("ttlMs":)" + std::to_string(kListTtlMs) + R"(,"cacheScope":)" +
         (private_to_caller ? R"("private")" : R"("public")");
}

}  // namespace

bool names_protocol_version(const Message& m) { return meta_field(m, kMetaProtocolVersion) != nullptr; }

// The checks run in a fixed order and the first failure wins: a missing version, then a wrong one,
// then missing or non-object client capabilities. `code` is written only when an error line is
// returned.
std::optional<std::string> envelope_error(const Message& m, int& code) {
  const json::Value* version = meta_field(m, kMetaProtocolVersion);
  if (!version) {
    code = kInvalidParams;
    return error_line(m.id, code, "missing required _meta field " + std::string(kMetaProtocolVersion));
  }
  if (!version->is_string() || *version != kModernProtocolVersion) {
    code = kUnsupportedProtocolVersion;
    // A version that is no string is still reported, as its JSON text.
    return error_line(m.id, code, "Unsupported protocol version",
                      unsupported_version_data(version->is_string() ? version->get_ref<const std::string&>()
                                                                    : json::to_text(*version)));
  }
  const json::Value* capabilities = meta_field(m, kMetaClientCapabilities);
  // A value that is present but not an object gets "_meta field <key> must be an object". An
  // absent one gets "missing required _meta field <key>". Both use -32602.
  if (!capabilities || !capabilities->is_object()) {
    code = kInvalidParams;
    return error_line(m.id, code,
                      std::string(capabilities ? "_meta field " : "missing required _meta field ") +
                          std::string(kMetaClientCapabilities) + (capabilities ? " must be an object" : ""));
  }
  return std::nullopt;
}

std::string discover_result() { return discover_result(R"({"tools":{}})", ServerIdentity::instructions, false); }

std::string discover_result(std::string_view capabilities_json, std::string_view instructions,
                            bool private_to_caller) {
  std::string out = R"({"resultType":"complete","supportedVersions":[)";
  json::write_string(out, kModernProtocolVersion);
  out += ',';
  json::write_string(out, kLegacyProtocolVersion);
  out += R"(],"capabilities":)";
  out += capabilities_json;
  out += R"(,"instructions":)";
  json::write_string(out, instructions);
  out += ',' + cache_hints(private_to_caller) + ',' + server_info_meta() + '}';
  return out;
}

std::string modern_result(std::string_view members, const CacheHint* cache) {
  std::string out = R"({"resultType":"complete",)";
  out += members;
  if (cache) {
    out += R"(,"ttlMs":)" + std::to_string(cache->ttl_ms) + R"(,"cacheScope":)" +
           (cache->private_to_caller ? R"("private")" : R"("public")");
  }
  out += ',' + server_info_meta() + '}';
  return out;
}

std::string modern_list_result(std::string_view tools_json, bool private_to_caller) {
  std::string out;
  out.reserve(tools_json.size() + 200);
  out += R"({"resultType":"complete","tools":)";
  out += tools_json;
  out += ',' + cache_hints(private_to_caller) + ',' + server_info_meta() + '}';
  return out;
}

std::string_view modern_input_required_tail() {
  // Built on first use and kept for the process. It starts with a comma because it follows members
  // the caller already wrote, and the caller still closes the outer object.
  static const std::string kTail = R"(,"resultType":"input_required",)" + server_info_meta();
  return kTail;
}

std::string_view modern_result_tail() {
  static const std::string kTail = R"(,"resultType":"complete",)" + server_info_meta();
  return kTail;
}

}  // namespace qel::mcp
