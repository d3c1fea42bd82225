#include "model/comment_lines.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zanfold::comments {
namespace {

TEST(MentionsAi, MatchesOnlyAWholeWordInAnyCase) {
    struct Case {
        const char* text;
        bool mentions;
    };
    const Case cases[] = {
        {"@ai", true},       {"@AI", true},
        {"@aI why?", true},  {"hey @ai, what is this?", true},
        {"(@ai)", true},     {"ask @ai.", true},
        {"line\n@ai", true}, {"é@aié", true},  // bytes of other characters are boundaries
        {"-@ai-", true},     {"x @a @ai", true},
        {"", false},         {"@a", false},
        {"ai", false},       {"mail@ai", false},
        {"9@ai", false},     {"_@ai", false},
        {"@aim", false},     {"@ai2", false},
        {"@ai_", false},     {"@ a i", false},
        {"@@ai", true},      {"a@ai @ai", true},
    };
    for (const Case& c : cases) EXPECT_EQ(mentions_ai(c.text), c.mentions) << c.text;
}

TEST(CommentLines, OneSplitForCreationAndTheOutdatedTest) {
    const std::string crlf = "int a;\r\nint b;\r\nint c;\r\n";
    EXPECT_EQ(lines_text(crlf, 0, 1), "int a;\nint b;");
    EXPECT_EQ(lines_text(crlf, 2, 2), "int c;");
    EXPECT_EQ(lines_text(crlf, 2, 3), std::nullopt);  // past the end: nothing
    EXPECT_EQ(lines_text(crlf, 2, 1), std::nullopt);

    // A comment made on a CRLF text is current until the text changes.
    const std::string original = *lines_text(crlf, 0, 1);
    EXPECT_FALSE(is_outdated(crlf, 0, 1, original));
    EXPECT_FALSE(is_outdated("int a;\nint b;\nint c;", 0, 1, original));
    EXPECT_TRUE(is_outdated("int a;\r\nint B;\r\n", 0, 1, original));
    EXPECT_TRUE(is_outdated(crlf, 0, 3, original));
    EXPECT_TRUE(is_outdated(crlf, 3, 3, ""));  // the line after a final line feed does not exist
    EXPECT_TRUE(is_outdated(crlf, 2, 0, ""));
    EXPECT_FALSE(is_outdated(crlf, 2, 1, ""));  // start one past the end: no lines, empty text
}

}  // namespace
}  // namespace zanfold::comments
