/*
 * Writes a text as a JSON string, cutting one longer than kCompactClipBytes and appending a marker
 * that names the tool returning it whole.
 */
#include "json/compact.hpp"

namespace qel::json {

void write_clipped(std::string& out, std::string_view text, const CompactClip& clip, std::string_view key) {
  if (text.size() <= kCompactClipBytes) return write_string(out, text);
  // Stepping back off continuation bytes puts the cut before a whole character.
  std::size_t keep = kCompactClipBytes;
  while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;  // not inside a character
  std::string cut(text.substr(0, keep));
  cut += "… [";
  cut += std::to_string(text.size() - keep);
  cut += " more bytes; the whole text: ";
  cut += clip.tool;
  cut += ", ";
  cut += clip.key;
  cut += ' ';
  cut += key;
  cut += ']';
  write_string(out, cut);
}

}  // namespace qel::json
