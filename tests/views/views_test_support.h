// Helpers of the view tests: the process's offscreen application with the bundled fonts, and
// views filled with the metrics the window passes at zoom 1.
#pragma once

#include <string>

#include "views/code_view.h"
#include "views/diff_view.h"
#include "views/plain_text_view.h"
#include "views/fonts.h"
#include "support/ui_test_support.h"

namespace zanfold::views_test {

// The offscreen application, with the bundled fonts registered once.
inline void app() {
    static bool ready = [] {
        fonts::register_fonts(ui_test::qt_app());
        return true;
    }();
    (void)ready;
}

// The caches, the dark theme and a body of 400 × 300.
template <typename View>
void fill(View& view, views::RenderCache render, views::LayoutCache layout) {
    view.layout_cache = std::move(layout);
    view.render_cache = std::move(render);
    view.theme = views::Theme::dark();
    view.metrics.width = 400;
    view.metrics.height = 300;
}

// A code view of `source` in a body 400 × 300 at zoom 1, with fresh caches unless given.
inline views::CodeView code_view(std::string source, blocks::Language language = blocks::Language::PlainText,
                                 views::RenderCache render = views::render_cache::new_render_cache(),
                                 views::LayoutCache layout = views::layout_cache::new_cache()) {
    views::CodeView view;
    view.block_id = 7;
    view.text = SharedText(std::move(source));
    view.language = language;
    fill(view, std::move(render), std::move(layout));
    return view;
}

inline views::DiffView diff_view(std::string diff, views::RenderCache render = views::render_cache::new_render_cache(),
                                 views::LayoutCache layout = views::layout_cache::new_cache()) {
    views::DiffView view;
    view.block_id = 8;
    view.text = SharedText(std::move(diff));
    fill(view, std::move(render), std::move(layout));
    return view;
}

// `count` numbered lines "line 0" … joined by "\n".
inline std::string numbered_lines(std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += "let x" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
    return text;
}

}  // namespace zanfold::views_test
