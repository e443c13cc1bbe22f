/*
 * Builds the JSON result bodies of handshake-era methods by appending text. initialize_result
 * picks the protocol version to answer with, then writes it with the given capabilities object,
 * the server info and the instructions. fixed_legacy_result maps a few methods to constant results
 * by a linear scan.
 */
#include "mcp/legacy_era.hpp"

#include "json/write.hpp"
#include "mcp/identity.hpp"

namespace qel::mcp {

std::string initialize_result(const json::Value& params) {
  return initialize_result(params, R"({"tools":{}})", ServerIdentity::instructions);
}

std::string initialize_result(const json::Value& params, std::string_view capabilities_json,
                              std::string_view instructions) {
  std::string_view version = kLegacyProtocolVersion;
  if (params.is_object()) {
    auto requested = params.find("protocolVersion");
    // Dated YYYY-MM-DD strings sort the way their dates do, so the client's version wins only when
    // it is older than ours; e.g. 2024-11-05 sorts before 2025-06-18 at the fourth character,
    // while an equal, later or non-string one keeps ours.
    if (requested != params.end() && requested->is_string() &&
        requested->get_ref<const std::string&>() < kLegacyProtocolVersion) {
      version = requested->get_ref<const std::string&>();
    }
  }
  std::string out = R"({"protocolVersion":)";
  json::write_string(out, version);
  out += R"(,"capabilities":)";
  out += capabilities_json;
  out += R"(,"serverInfo":)";
  out += server_info_json();
  out += R"(,"instructions":)";
  json::write_string(out, instructions);
  out += '}';
  return out;
}

std::optional<std::string_view> fixed_legacy_result(std::string_view method) {
  struct Fixed {
    std::string_view method, result;
  };
  static constexpr Fixed kFixed[] = {
      {"ping", "{}"},
      {"prompts/list", R"({"prompts":[]})"},
      {"resources/list", R"({"resources":[]})"},
      {"resources/templates/list", R"({"resourceTemplates":[]})"},
      {"completion/complete", R"({"completion":{"values":[]}})"},
  };
  for (const auto& f : kFixed) {
    if (f.method == method) return f.result;
  }
  return std::nullopt;
}

}  // namespace qel::mcp
