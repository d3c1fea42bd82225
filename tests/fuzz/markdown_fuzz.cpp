// Markdown rendering and the layout and painting of what it renders, in a window of the test kind.
#include <cstdlib>
#include <memory>

#include <QApplication>

#include "fuzz_check.h"
#include "ui/test_window.h"
#include "views/markdown.h"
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
    return 0;
}
