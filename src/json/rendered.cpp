#include "json/rendered.hpp"

namespace qel::json {

std::string unescape_rendered(std::string_view escaped) {
  std::string out;
  out.reserve(escaped.size());
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    // Only quotes and backslashes were escaped, each with one backslash.
    if (escaped[i] == '\\' && i + 1 < escaped.size()) ++i;
    out += escaped[i];
  }
  return out;
}

void append_rendered_escapes(RenderBuffer& out, std::string_view text) {
  std::string literal;
  write_string(literal, text);
  append_rendered_json(out, literal);
}

void append_rendered_json(RenderBuffer& out, std::string_view compact) {
  std::string escaped;
  append_json_escaped(escaped, compact);
  out.put(escaped);
}

}  // namespace qel::json
