/*
 * Writes text that needs escapes into a RenderBuffer as a quoted JSON string, through
 * write_string.
 */
#include "json/rendered.hpp"

namespace qel::json {

void append_rendered_escapes(RenderBuffer& out, std::string_view text) {
  std::string literal;
  write_string(literal, text);
  out.put(literal);
}

}  // namespace qel::json
