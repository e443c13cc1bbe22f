#pragma once
// Content safety: text that strangers wrote reaches an agent that acts on
// what it reads. Characters a person reading the same text on the platform
// never sees are where hidden instructions live, so `strip` removes them:
//   - every Default_Ignorable_Code_Point of Unicode (base/unicode_text.hpp):
//     tag characters U+E0000..U+E0FFF (an invisible copy of ASCII), bidi
//     controls and marks, zero-width and invisible format characters, the
//     soft hyphen, the Hangul fillers, the combining grapheme joiner, the
//     variation selectors U+FE00..U+FE0F and U+E0100..U+E01EF (a known way to
//     hide arbitrary bytes), and the interlinear annotation controls; except
//     that an emoji keeps its sequence: U+FE0F right after an emoji, and
//     the zero-width joiner U+200D between two pictographs;
//   - in Markdown, HTML comments `<!-- ... -->`, which renderers hide (an
//     unclosed one hides the rest of the text, so the rest goes too).
// Text that is not well-formed UTF-8 is repaired first (each bad byte
// becomes U+FFFD), so a stray byte cannot shift the check off a character
// that a later repair would bring back.
#include <string>
#include <string_view>

namespace qel::json {

// Whether `text` may hold anything strip_untrusted removes (a quick look at
// its bytes: false means it certainly holds nothing).
bool may_hold_hidden(std::string_view text, bool markdown);

// `text` as well-formed UTF-8 without the characters and comments above.
std::string strip_untrusted(std::string_view text, bool markdown);

}  // namespace qel::json
