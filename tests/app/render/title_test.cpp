// The project title, the status pill, icon buttons and shortcut labels.
#include "support/render_test_support.h"

#include "app/render/icons.h"
#include "actions/shortcut_label.h"
#include "app/render/title.h"
#include "base/project_paths.h"
#include "support/ui_test_support.h"

#include <gtest/gtest.h>

namespace zanfold::testing {
namespace {

using namespace app::render;

TEST(StatusPillTexts, ZoomPercentAndBlockCount) {
    struct Case {
        float zoom;
        const char* text;
    };
    // The last two values lie exactly halfway and go to the even neighbour: 0.125 is 12.5 percent
    // and gives 12, 0.375 is 37.5 percent and gives 38. Rounding halves up would turn the first
    // into 13%. The block count has no singular form, so one block reads "1 blocks".
    const Case cases[] = {{1.0f, "100%"}, {0.8333333f, "83%"}, {0.25f, "25%"}, {0.125f, "12%"}, {0.375f, "38%"}};
    for (const Case& c : cases) EXPECT_EQ(zoom_percent_text(c.zoom), c.text) << c.zoom;
    EXPECT_EQ(block_count_text(0), "0 blocks");
    EXPECT_EQ(block_count_text(1), "1 blocks");
}

TEST(ShortcutLabels, GlyphsBecomeKeyNamesOtherTextStays) {
    struct Case {
        const char* hint;
        const char* label;
    };
    // Key names are joined with "+" in the order in which the hint writes its glyphs, so "⇧⌘O"
    // starts with Shift. Two different return glyphs both become Enter.
    const Case cases[] = {
        {"⌘P", "Ctrl+P"},
        {"⇧⌘O", "Shift+Ctrl+O"},
        {"⏎", "Enter"},
        {"⌘↵", "Ctrl+Enter"},
        {"⌥⌫", "Alt+Backspace"},
        {"⎋", "Esc"},
        {"plain · text", "plain · text"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(actions::shortcut_label(c.hint), c.label) << c.hint;
}

TEST(IconButtons, GlyphTableIsExactAndCaseSensitive) {
    struct Case {
        const char* name;
        const char* glyph;
    };
    const Case cases[] = {
        {"chat", "›"},
        {"close", "×"},
        {"close_comments", "×"},
        {"delete_comment", "×"},
        {"comment", "+"},
        {"edit_comment", "\u270E\uFE0E"},
        {"resolve_comment", "\u2713\uFE0E"},
        {"", "·"},
        {"Close", "·"},
        {"close ", "·"},
        {"unknown", "·"},
    };
    for (const Case& c : cases) EXPECT_EQ(icon_glyph(c.name), c.glyph) << c.name;
}

TEST(IconButtons, SquareButtonWhoseHoverLightsItsBackground) {
    ui_test::qt_app();
    const views::Theme theme = views::Theme::dark();
    ui::TestWindow window(
        [&](ui::Window&) {
            return ui::div()
                .size_full()
                .bg(theme[views::Slot::Surface])
                .child(ui::div().absolute().left(20).top(20).child(
                    icon_button(theme, "close", ui::ElementId("close-btn", 9))));
        },
        {100, 100});
    window.draw();
    EXPECT_EQ(window.bounds(ui::ElementId("close-btn", 9)), ui_test::b(20, 20, 18, 18));
    EXPECT_EQ(*window.text(ui::ElementId("close-btn", 9)), "×");
    // The point lies 2 inside the button's top-left corner, clear of the centred glyph, so it
    // shows pure background. Before the pointer arrives the surface behind shows through; with the
    // pointer at (29, 29), the middle of the 18 × 18 square, it takes the Raised colour.
    const QPoint corner(22, 22);
    EXPECT_EQ(window.grab().pixelColor(corner), ui::to_qcolor(theme[views::Slot::Surface]));
    window.mouse_move({29, 29});
    EXPECT_EQ(window.grab().pixelColor(corner), ui::to_qcolor(theme[views::Slot::Raised]));
}

class TitleRender : public RenderFixture {};

TEST_F(TitleRender, TitleAndPillSitInTheirCornersWithTheirTexts) {
    open_window(true, {1400, 900});
    show({code_at(1, {{0, 0}, 300, 200})}, {{0, 0}, 1.0f});
    const ui::Bounds title = *window->bounds("project-title");
    EXPECT_EQ(title.origin, (ui::Point{84, 11}));
    EXPECT_EQ(*window->text("project-title"), "project");
    const ui::Bounds pill = *window->bounds("status-pill");
    EXPECT_FLOAT_EQ(pill.left(), 14);
    EXPECT_FLOAT_EQ(pill.bottom(), 900 - 14);
    // The parts of the pill come out joined without gaps: name, zoom, block count, then the hints,
    // already turned into key names.
    EXPECT_EQ(*window->text("status-pill"),
              "zanfold100%1 blocksCtrl+P find · Ctrl+S save · Ctrl+O open · drop folder to open project");
    EXPECT_EQ(window->find("status-pill")->style().background, ws->look().theme()[views::Slot::Surface]);
    EXPECT_EQ(window->grab().pixelColor(int(pill.left() + 3), int(pill.top() + pill.size.height / 2)),
              ui::to_qcolor(ws->look().theme()[views::Slot::Surface]));
}

TEST_F(TitleRender, WindowRootedAtSlashShowsSlash) {
    EXPECT_EQ(project_paths::project_title("/"), "/");
    // A trailing slash leaves std::filesystem's filename() empty, so a title has to come from the
    // last named part; "/" has none and stands for itself.
    EXPECT_EQ(project_paths::project_title("/home/ada/zanfold/"), "zanfold");
}

}  // namespace
}  // namespace zanfold::testing
