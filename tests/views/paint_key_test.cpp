// The paint keys of the code and diff views: the same view gives the same key frame after frame,
// and every input their paints read moves the key, so that a cached body never outlives what it
// shows.
#include <gtest/gtest.h>

#include <functional>

#include "views_test_support.h"

namespace zanfold::views {
namespace {

using views_test::code_view;
using views_test::diff_view;

template <typename View>
std::uint64_t key_of(const View& view) {
    return view.paint_key(view.prepaint());
}

blocks::Comment comment_on(std::uint64_t first, std::uint64_t last) {
    blocks::Comment comment;
    comment.id = 1;
    comment.start_line = first;
    comment.end_line = last;
    return comment;
}

TEST(PaintKeys, EveryInputOfTheCodeViewsPaintMovesItsKey) {
    views_test::app();
    const CodeView base = code_view(views_test::numbered_lines(40));
    EXPECT_EQ(key_of(base), key_of(base)) << "a view as it was keeps its key";
    const struct {
        const char* input;
        std::function<void(CodeView&)> change;
    } cases[] = {
        {"the text", [](CodeView& v) { v.text = SharedText(views_test::numbered_lines(41)); }},
        {"the selection",
         [](CodeView& v) {
             v.selection = TextSpan{{1, 0}, {2, 3}};
         }},
        {"a peer's selection",
         [](CodeView& v) {
             v.peer_selections.push_back({TextSpan{{1, 0}, {1, 4}}, rgba_hex("e06c7555")});
         }},
        {"an open comment", [](CodeView& v) { v.comments.push_back(comment_on(2, 3)); }},
        {"the highlighted lines",
         [](CodeView& v) {
             v.highlight_range = std::array<std::uint32_t, 2>{2, 4};
         }},
        {"the highlighted text",
         [](CodeView& v) {
             v.highlight_text = std::array<std::uint64_t, 4>{1, 0, 1, 5};
         }},
        {"the first line's number", [](CodeView& v) { v.starting_line = 10; }},
        {"the scroll offset", [](CodeView& v) { v.metrics.scroll = 17; }},
        {"the body's height", [](CodeView& v) { v.metrics.height = 280; }},
        {"the font size", [](CodeView& v) { v.metrics.font_size = 10.5f; }},
        {"the gutter's colour", [](CodeView& v) { v.theme[Slot::Sunken] = rgba_hex("010203ff"); }},
        {"the gutter's width", [](CodeView& v) { v.gutter_width = 40; }},
    };
    for (const auto& c : cases) {
        // The views share their render cache, as one block's views do from frame to frame.
        const std::uint64_t before = key_of(base);
        CodeView changed = base;
        c.change(changed);
        EXPECT_NE(key_of(changed), before) << c.input;
    }
}

TEST(PaintKeys, EveryInputOfTheDiffViewsPaintMovesItsKey) {
    views_test::app();
    const DiffView base = diff_view("@@ -1,2 +1,2 @@\n context\n-removed\n+added\n");
    EXPECT_EQ(key_of(base), key_of(base)) << "a view as it was keeps its key";
    const struct {
        const char* input;
        std::function<void(DiffView&)> change;
    } cases[] = {
        {"the text", [](DiffView& v) { v.text = SharedText(std::string("@@ -1 +1 @@\n+added\n")); }},
        {"the selection",
         [](DiffView& v) {
             v.selection = TextSpan{{1, 0}, {2, 3}};
         }},
        {"an open comment", [](DiffView& v) { v.comments.push_back(comment_on(1, 1)); }},
        {"the scroll offset", [](DiffView& v) { v.metrics.scroll = 5; }},
        {"an added line's background", [](DiffView& v) { v.theme[Slot::AddedFill] = rgba_hex("010203ff"); }},
    };
    for (const auto& c : cases) {
        // The views share their render cache, as one block's views do from frame to frame.
        const std::uint64_t before = key_of(base);
        DiffView changed = base;
        c.change(changed);
        EXPECT_NE(key_of(changed), before) << c.input;
    }
}

}  // namespace
}  // namespace zanfold::views
