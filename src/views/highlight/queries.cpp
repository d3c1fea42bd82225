/*
 * Pairs each language with its tree-sitter grammar function and the embedded query texts that its
 * configuration is built from. The result only refers to the texts and does not copy them.
 */
#include "queries.h"

extern "C" {
// Declared by hand with C linkage; each name must match the symbol that the grammar's library
// defines, or linking fails.
const TSLanguage* tree_sitter_rust();
const TSLanguage* tree_sitter_python();
const TSLanguage* tree_sitter_javascript();
const TSLanguage* tree_sitter_typescript();
const TSLanguage* tree_sitter_tsx();
const TSLanguage* tree_sitter_json();
const TSLanguage* tree_sitter_go();
const TSLanguage* tree_sitter_solidity();
}

namespace zanfold::highlight {

GrammarSource grammar_source(blocks::Language language) {
    using blocks::Language;
    namespace q = query_text;
    // TypeScript and TSX take only the TypeScript package's own queries; the JavaScript
    // queries that the TypeScript query builds on are not added.
    switch (language) {
        case Language::Rust: return {tree_sitter_rust(), q::rust_highlights, q::rust_injections, {}};
        case Language::Python: return {tree_sitter_python(), q::python_highlights, {}, {}};
        case Language::Javascript:
            return {tree_sitter_javascript(), q::javascript_highlights, q::javascript_injections, q::javascript_locals};
        case Language::Typescript:
            return {tree_sitter_typescript(), q::typescript_highlights, {}, q::typescript_locals};
        // TSX has a grammar of its own but shares the TypeScript texts, so an edit to those must
        // compile against both grammars.
        case Language::Tsx: return {tree_sitter_tsx(), q::typescript_highlights, {}, q::typescript_locals};
        case Language::Json: return {tree_sitter_json(), q::json_highlights, {}, {}};
        case Language::Go: return {tree_sitter_go(), q::go_highlights, {}, {}};
        case Language::Solidity: return {tree_sitter_solidity(), q::solidity_highlights, {}, q::solidity_locals};
        // Falls through to the empty result, whose null grammar build_config turns into an error.
        case Language::PlainText: break;
    }
    return {};
}

}  // namespace zanfold::highlight
