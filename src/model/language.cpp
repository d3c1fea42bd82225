/*
 * Turns a language into its name and a file path into a language, both through fixed tables, with
 * PlainText as the answer when nothing matches.
 */
#include "model/language.h"

#include <array>
#include <string>

namespace zanfold::blocks {

namespace {

// Indexed by the enum's number, so the order must follow `Language`; PlainText stays last because
// language_name falls back to the last entry for a number out of range.
constexpr std::array<std::string_view, kLanguageCount> kLanguageNames = {
    "Rust", "Python", "Javascript", "Typescript", "Tsx", "Json", "Go", "Solidity", "PlainText",
};

struct ExtensionRow {
    std::string_view extension;  // lower-case
    Language language;
};

constexpr std::array<ExtensionRow, 12> kExtensionTable = {{
    {"rs", Language::Rust},
    {"py", Language::Python},
    {"pyi", Language::Python},
    {"js", Language::Javascript},
    {"mjs", Language::Javascript},
    {"cjs", Language::Javascript},
    {"ts", Language::Typescript},
    {"tsx", Language::Tsx},
    {"jsx", Language::Tsx},
    {"json", Language::Json},
    {"go", Language::Go},
    {"sol", Language::Solidity},
}};

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string_view language_name(Language language) {
    const auto index = static_cast<std::size_t>(language);
    return index < kLanguageNames.size() ? kLanguageNames[index] : kLanguageNames.back();
}

Language language_from_path(std::string_view path) {
    const std::size_t dot = path.rfind('.');
    // "src/a.test.RS" gives "RS", then "rs", hence Rust; a bare "go" has no dot and counts as Go,
    // while "Makefile" finds no row.
    const std::string_view tail = dot == std::string_view::npos ? path : path.substr(dot + 1);
    if (tail.empty()) return Language::PlainText;
    std::string lowered(tail);
    for (char& c : lowered) c = ascii_lower(c);
    for (const ExtensionRow& row : kExtensionTable) {
        if (row.extension == lowered) return row.language;
    }
    return Language::PlainText;
}

}  // namespace zanfold::blocks
