// Long Markdown answers as an agent writes them, built from numbered sections.
#pragma once

#include <cstddef>
#include <string>

namespace zanfold::testing {

// One section of an answer: a heading, a styled paragraph, a list, a code block and a table.
inline std::string answer_section(int n) {
    const std::string k = std::to_string(n);
    std::string s = "## Part " + k + "\n\nThe **render** of part " + k +
                    " reads *the block* and `the workspace`, then [builds](x) the ~~old~~ tree.\n\n";
    s += "- first point of " + k + "\n- second point\n\n```cpp\nauto x" + k + " = 1;\nauto y = 2;\n```\n\n";
    s += "| a | b |\n|---|--:|\n| " + k + " | 2 |\n\n";
    return s;
}

// The first `sections` sections.
inline std::string long_answer(int sections) {
    std::string text;
    for (int n = 1; n <= sections; ++n) text += answer_section(n);
    return text;
}

// Whole sections until the answer holds at least `bytes` bytes.
inline std::string answer_of_size(std::size_t bytes) {
    std::string text;
    for (int n = 1; text.size() < bytes; ++n) text += answer_section(n);
    return text;
}

}  // namespace zanfold::testing
