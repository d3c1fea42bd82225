// The highlighting language of a code block and its choice from a file path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zanfold::blocks {

// The highlighting language of a code block. The order is fixed: a language's number (its
// position here) enters the highlight fingerprint. `PlainText` means no highlighting.
enum class Language : std::uint8_t { Rust, Python, Javascript, Typescript, Tsx, Json, Go, Solidity, PlainText };

// Number of languages.
inline constexpr std::size_t kLanguageCount = 9;

// The language's number, 0 for `Rust` to 8 for `PlainText`.
constexpr std::uint64_t language_number(Language language) { return static_cast<std::uint64_t>(language); }

// The language's text form: its variant name ("Rust", ..., "PlainText").
std::string_view language_name(Language language);

// The language of a path, from the text after its last "." (the whole path when it has none),
// looked up with ASCII letters lower-cased; anything unknown is `PlainText`. Never fails.
Language language_from_path(std::string_view path);

}  // namespace zanfold::blocks
