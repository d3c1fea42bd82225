// The grammars and query texts that the highlighter is built from: each language's tree-sitter
// grammar and the highlights, injections and locals queries that its package publishes (embedded
// at build time from the package files; an empty text where a language uses none).
#pragma once

#include <string_view>

#include "model/language.h"

struct TSLanguage;

namespace zanfold::highlight {

// ---- Embedded query files (generated from the grammar packages) ------------------------------------
namespace query_text {
extern const std::string_view rust_highlights;
extern const std::string_view rust_injections;
extern const std::string_view python_highlights;
extern const std::string_view javascript_highlights;
extern const std::string_view javascript_injections;
extern const std::string_view javascript_locals;
extern const std::string_view typescript_highlights;
extern const std::string_view typescript_locals;
extern const std::string_view json_highlights;
extern const std::string_view go_highlights;
extern const std::string_view solidity_highlights;
extern const std::string_view solidity_locals;
}  // namespace query_text

// ---- Languages ------------------------------------------------------------------------------------

// What a language's configuration is built from.
struct GrammarSource {
    const TSLanguage* grammar = nullptr;  // null for PlainText
    std::string_view highlights;
    std::string_view injections;
    std::string_view locals;
};

// The grammar and queries of a language (no grammar for PlainText).
GrammarSource grammar_source(blocks::Language language);

}  // namespace zanfold::highlight
