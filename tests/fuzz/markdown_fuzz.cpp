// Markdown rendering and the layout and painting of what it renders, in a window of the test kind;
// and the pieces of the text, each rendered alone, showing what the whole text shows.
#include <cstdlib>
#include <memory>

#include <QApplication>

#include "fuzz_check.h"
#include "ui/test_window.h"
#include "views/markdown.h"
#include "views/markdown_pieces.h"
#include "views/theme.h"

using namespace zanfold;

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const zanfold::views::Theme theme = zanfold::views::Theme::dark();
    const std::string text(fuzz::as_text(data, size));
    ui::TestWindow window([&](ui::Window&) { return views::markdown::render_with_size(text, theme, 13.0f); },
                          {600, 400});
    window.draw(true);
    // Its pieces, each rendered alone, show what the whole text shows.
    std::string pieces;
    for (const views::markdown::Piece& piece : views::markdown::split_pieces(text)) {
        FUZZ_CHECK(piece.start <= piece.end && piece.end <= text.size());
        pieces += views::markdown::render_with_size(std::string_view(text).substr(piece.start, piece.end - piece.start),
                                                    theme, 13.0f)
                      .text_content();
    }
    FUZZ_CHECK(pieces == views::markdown::render_with_size(text, theme, 13.0f).text_content());
    return 0;
}
