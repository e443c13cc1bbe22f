#pragma once
// UTF-8 validation for text that reaches us as raw bytes: the configuration
// file, environment variables and keychain items.
#include <string_view>

namespace qel::startup {

// True when `bytes` is well-formed UTF-8: shortest-form sequences only, no
// UTF-16 surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// The TOML parser (toml++ 3.3, as Debian 12 ships it) asks whether a
// character is white space through a generated table with holes: for
// U+00A1-U+0499, U+2C5E-U+2FFF, U+3001-U+3057 and U+FB26-U+FEFE it reaches
// __builtin_unreachable(), which is undefined behaviour (found by fuzzing: a
// clang build with UBSan stops there; what another build does is up to its
// compiler). It asks about the characters of keys and values outside strings
// (where no such character is valid TOML, but it asks before it fails), and
// in a multi-line basic string about the ones right after a backslash and
// after the white space a line-ending backslash trims. False when valid
// UTF-8 `text` has such a character where the parser may ask: the caller
// then refuses the text instead of parsing it. Inside strings and comments
// they are fine.
bool toml_misread_free(std::string_view text);

}  // namespace qel::startup
