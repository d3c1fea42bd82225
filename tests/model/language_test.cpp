/*
 * Checks two lookups against tables: a path gives a Language, and a Language gives its name and
 * its number. The first table pairs paths with the expected language, the second is a plain list
 * of names whose index stands for the enum value.
 */
#include <gtest/gtest.h>

#include "model/language.h"

namespace zanfold::blocks {
namespace {

struct PathCase {
    const char* path;
    Language expected;
};

TEST(LanguageFromPath, PicksTheLanguageFromTheTextAfterTheLastDot) {
    // A dot in a folder name counts like any other, so "notes.d/README" is looked up as "d/README"
    // and "x.rs.bak" as "bak"; neither is known. ASCII case is ignored: "RS" finds Rust.
    const PathCase cases[] = {
        {"main.rs", Language::Rust},
        {"src/Main.RS", Language::Rust},
        {"tool.py", Language::Python},
        {"stubs.pyi", Language::Python},
        {".py", Language::Python},
        {"app.js", Language::Javascript},
        {"mod.mjs", Language::Javascript},
        {"conf.cjs", Language::Javascript},
        {"api.ts", Language::Typescript},
        {"View.TSX", Language::Tsx},
        {"view.jsx", Language::Tsx},
        {"package.json", Language::Json},
        {"main.go", Language::Go},
        {"Token.sol", Language::Solidity},
        // Without a ".", the whole path is looked up.
        {"go", Language::Go},
        {"rs", Language::Rust},
        {"/usr/local/bin/go", Language::PlainText},
        // Directories are searched too.
        {"notes.d/README", Language::PlainText},
        {"Makefile", Language::PlainText},
        {"archive.tar.gz", Language::PlainText},
        {"file.", Language::PlainText},
        {"", Language::PlainText},
        {"x.rs.bak", Language::PlainText},
        {"x.r\xC3\xA9", Language::PlainText},  // non-ASCII letters are not folded
        {"data.jsonl", Language::PlainText},
    };
    for (const PathCase& c : cases) {
        EXPECT_EQ(language_from_path(c.path), c.expected) << "path: \"" << c.path << "\"";
    }
}

TEST(LanguageName, IsTheVariantNameInDeclarationOrder) {
    const char* names[] = {"Rust", "Python", "Javascript", "Typescript", "Tsx", "Json", "Go", "Solidity", "PlainText"};
    // i is both the index into names and the enum value, so a new language needs its name at the
    // same position in the array.
    for (std::size_t i = 0; i < kLanguageCount; ++i) {
        const auto language = static_cast<Language>(i);
        EXPECT_EQ(language_name(language), names[i]);
        EXPECT_EQ(language_number(language), i);
    }
}

}  // namespace
}  // namespace zanfold::blocks
