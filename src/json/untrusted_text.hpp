#pragma once
// Content safety: text that strangers wrote reaches an agent that acts on
// what it reads. Characters a person reading the same text on the platform
// never sees are where hidden instructions live, so `strip` removes them:
//   - Unicode tag characters U+E0000..U+E007F (an invisible copy of ASCII);
//   - bidirectional controls: embeddings and overrides U+202A..U+202E,
//     isolates U+2066..U+2069, and the marks LRM, RLM and ALM;
//   - zero-width and invisible format characters: U+200B, U+200C,
//     U+2060..U+2064, U+206A..U+206F, U+FEFF, the soft hyphen U+00AD and the
//     Mongolian vowel separator U+180E; the zero-width joiner U+200D only
//     when it does not join two pictographs (emoji sequences keep it);
//   - in Markdown, HTML comments `<!-- ... -->`, which renderers hide (an
//     unclosed one hides the rest of the text, so the rest goes too).
#include <string>
#include <string_view>

namespace qel::json {

// Whether `text` may hold anything strip_untrusted removes (a quick look at
// its bytes: false means it certainly holds nothing).
bool may_hold_hidden(std::string_view text, bool markdown);

// `text` (well-formed UTF-8) without the characters and comments above.
std::string strip_untrusted(std::string_view text, bool markdown);

}  // namespace qel::json
