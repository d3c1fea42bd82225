// The real `zanfold` program on a virtual X display with a canvas of 5,000 code blocks, driven
// through the X server: zoomed out to the smallest zoom with Control and the wheel about a known
// pointer, then panned by a middle-button drag. In every screenshot each block frame lying wholly
// in the view shows its four borders where its place (as the control socket lists it) and the
// view put it, to a pixel; no text shows on the canvas outside the frames; and the minimap's view
// rectangle stands where the minimap maps the view.
#include <QColor>
#include <QImage>
#include <QString>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/minimap.h"
#include "model/canvas_file.h"
#include "support/real_window.h"
#include "support/render_test_support.h"
#include "support/screen_checks.h"
#include "support/temp_dir.h"
#include "support/virtual_display.h"
#include "views/theme.h"

namespace zanfold {
namespace {

using testing::Placed;

// A grid of 100 × 50 code blocks of 240 × 160 in cells of 320 × 240, from (-8000, -4800).
constexpr int kColumns = 100;
constexpr int kRows = 50;
constexpr float kCellW = 320, kCellH = 240, kBlockW = 240, kBlockH = 160;
constexpr float kLeft = -8000, kTop = -4800;

std::vector<blocks::Block> grid_blocks() {
    std::vector<blocks::Block> list;
    list.reserve(kColumns * kRows);
    for (int row = 0; row < kRows; ++row) {
        for (int column = 0; column < kColumns; ++column) {
            const std::uint64_t id = std::uint64_t(row * kColumns + column + 1);
            std::string source;
            for (int line = 0; line < 8; ++line)
                source += "let v" + std::to_string(line) + " = item(" + std::to_string(id) + ", " +
                          std::to_string(line) + ");\n";
            list.push_back(
                testing::code_at(id, {{kLeft + kCellW * float(column), kTop + kCellH * float(row)}, kBlockW, kBlockH},
                                 source, "b" + std::to_string(id) + ".rs"));
        }
    }
    return list;
}

// A block frame's place in canvas pixels for a view.
struct Frame {
    std::uint64_t id;
    int left, top, right, bottom;  // the border's outermost pixel rows and columns
};

Frame frame_of(const Placed& b, const blocks::Viewport& view) {
    const float left = (b.x - view.pan.x) * view.zoom, top = (b.y - view.pan.y) * view.zoom;
    return {b.id, int(std::lround(left)), int(std::lround(top)), int(std::lround(left + b.w * view.zoom)) - 1,
            int(std::lround(top + b.h * view.zoom)) - 1};
}

// Whether a border pixel shows at one of the three pixels around `at` along the other axis.
bool border_near(const QImage& shot, bool row, int at, int across) {
    static const QColor border = testing::qcolor(views::Theme::dark()[views::Slot::Border]);
    static const QColor selected = testing::qcolor(views::Theme::dark()[views::Slot::SelectedBorder]);
    for (int d = -1; d <= 1; ++d) {
        const QPoint p = row ? QPoint(across, at + d) : QPoint(at + d, across);
        if (!shot.rect().contains(p)) continue;
        const QColor c = shot.pixelColor(p);
        if (testing::near(c, border) || testing::near(c, selected)) return true;
    }
    return false;
}

// Of `line` (a row when `row`, else a column), from `from` to `to`: where the view rectangle's
// accent stroke is strongest (blue over red, which no other colour of the map reaches).
int accent_peak(const QImage& shot, bool row, int across, int from, int to) {
    int best = from, score = -1000;
    for (int at = from; at <= to; ++at) {
        const QPoint p = row ? QPoint(across, at) : QPoint(at, across);
        if (!shot.rect().contains(p)) continue;
        const QColor c = shot.pixelColor(p);
        if (c.blue() - c.red() > score) {
            score = c.blue() - c.red();
            best = at;
        }
    }
    return best;
}

// A pixel of a block's text: code and titles are drawn far brighter than the dim coordinates the
// canvas writes at its major grid lines.
bool is_text(const QColor& c) { return std::max({c.red(), c.green(), c.blue()}) > 0x80; }

struct Seen {
    int frames_checked = 0;
    std::vector<std::string> misplaced;  // "id: edge"
    int text_outside = 0;
    QPoint first_text_outside{-1, -1};
    std::vector<std::string> map_edges_off;
};

// Checks a screenshot of the canvas area (`shot`, canvas pixels) against the blocks and the view.
Seen check_shot(const QImage& shot, const std::vector<Placed>& placed, const blocks::Viewport& view) {
    Seen seen;
    const int w = shot.width(), h = shot.height();
    // The minimap's box and, beside it, the places of the window's own fixed overlays.
    const QRect map_box(int(w - app::minimap::kRightInset - app::minimap::kBoxWidth),
                        int(h - app::minimap::kBottomInset - app::minimap::kBoxHeight), int(app::minimap::kBoxWidth),
                        int(app::minimap::kBoxHeight));
    // The window's own overlays lie over the canvas at fixed places: the minimap, the project's
    // title at the top left and the status pill at the bottom left.
    const QRect overlays[] = {map_box.adjusted(-4, -4, 4, 4), QRect(QPoint(80, 6), QPoint(320, 34)),
                              QRect(QPoint(10, h - 48), QPoint(760, h - 10))};
    const auto under_overlay = [&](const QRect& r) {
        return std::any_of(std::begin(overlays), std::end(overlays), [&](const QRect& o) { return o.intersects(r); });
    };
    std::vector<unsigned char> covered(std::size_t(w) * std::size_t(h), 0);
    const auto cover = [&](const QRect& r) {
        const QRect in = r.intersected(shot.rect());
        for (int y = in.top(); y <= in.bottom(); ++y)
            std::fill_n(covered.begin() + std::ptrdiff_t(y) * w + in.left(), in.width(), 1);
    };
    for (const QRect& o : overlays) cover(o);
    for (const Placed& b : placed) {
        const Frame f = frame_of(b, view);
        cover(QRect(QPoint(f.left - 1, f.top - 1), QPoint(f.right + 1, f.bottom + 1)));
        const QRect whole(QPoint(f.left, f.top), QPoint(f.right, f.bottom));
        if (!shot.rect().adjusted(3, 3, -3, -3).contains(whole) || under_overlay(whole)) continue;
        ++seen.frames_checked;
        const int cx = f.left + (f.right - f.left) * 11 / 20, cy = f.top + (f.bottom - f.top) * 3 / 5;
        const struct {
            const char* edge;
            bool row;
            int at, across;
        } edges[] = {{"top", true, f.top, cx},
                     {"bottom", true, f.bottom, cx},
                     {"left", false, f.left, cy},
                     {"right", false, f.right, cy}};
        for (const auto& e : edges)
            if (!border_near(shot, e.row, e.at, e.across))
                seen.misplaced.push_back(std::to_string(b.id) + ": " + e.edge + " at " + std::to_string(e.at));
    }
    // The axes are drawn brighter than text's threshold: their rows and columns are not looked at.
    const int axis_x = int(std::lround(-view.pan.x * view.zoom)), axis_y = int(std::lround(-view.pan.y * view.zoom));
    for (int y = 0; y < h; ++y) {
        if (std::abs(y - axis_y) <= 2) continue;
        for (int x = 0; x < w; ++x) {
            if (covered[std::size_t(y) * w + x] || std::abs(x - axis_x) <= 2) continue;
            if (is_text(shot.pixelColor(x, y))) {
                if (seen.text_outside++ == 0) seen.first_text_outside = {x, y};
            }
        }
    }
    // The view rectangle on the map.
    std::optional<app::BlockRects::Extent> extent;
    for (const Placed& b : placed) {
        const app::BlockRects::Extent own{b.x, b.y, b.x + b.w, b.y + b.h};
        extent = extent
                     ? app::BlockRects::Extent{std::min(extent->left, own.left), std::min(extent->top, own.top),
                                               std::max(extent->right, own.right), std::max(extent->bottom, own.bottom)}
                     : own;
    }
    const auto geometry = app::minimap::geometry(extent, view, float(w), float(h));
    const blocks::WorldRect r =
        app::minimap::map_rect(geometry, app::minimap::view_rect(view, float(w), float(h)), 8.0f);
    const int left = int(std::floor(r.origin.x)), top = int(std::floor(r.origin.y));
    const int right = int(std::floor(r.origin.x + r.width)), bottom = int(std::floor(r.origin.y + r.height));
    const int mx = (left + right) / 2, my = (top + bottom) / 2;
    const struct {
        const char* edge;
        bool row;
        int at, across;
    } map_edges[] = {
        {"top", true, top, mx}, {"bottom", true, bottom, mx}, {"left", false, left, my}, {"right", false, right, my}};
    for (const auto& e : map_edges) {
        // Only the part of the rectangle inside the map's box is drawn.
        if ((e.row && (e.at < map_box.top() || e.at > map_box.bottom())) ||
            (!e.row && (e.at < map_box.left() || e.at > map_box.right())))
            continue;
        const int peak = accent_peak(shot, e.row, e.across, e.at - 4, e.at + 4);
        if (std::abs(peak - e.at) > 1)
            seen.map_edges_off.push_back(std::string(e.edge) + " at " + std::to_string(peak) + ", expected " +
                                         std::to_string(e.at));
    }
    return seen;
}

TEST(LargeCanvasOnScreen, ZoomedOutAndPannedFramesAndTheMinimapStandWhereTheViewPutsThem) {
    if (!testing::have_x_tools())
        GTEST_SKIP() << "Xvfb, ImageMagick's import, xwininfo or xdotool is not installed (scripts/install-deps)";
    testing::VirtualDisplay x;
    if (x.display.isEmpty()) GTEST_SKIP() << "Xvfb could not start: " << x.error.toStdString();
    testing::TempDir dir;
    const auto project = dir.path() / "large-canvas";
    std::filesystem::create_directories(project);
    // Pan (-40, -40) at zoom 1: block (0, 0) lies 40 pixels into the canvas from its corner.
    blocks::Viewport view{{-40, -40}, 1.0f};
    ASSERT_TRUE(persist::save(project / "canvas.zanfold", view, grid_blocks()));
    const std::filesystem::path pictures = testing::kept_pictures_dir("large-canvas");
    std::printf("pictures in %s\n", pictures.string().c_str());

    testing::RunningProgram program(x, dir.path() / "home", project);
    ASSERT_TRUE(program.window) << "no project window appeared: " << testing::what_it_said(program.app.process);
    const QRect window = *program.window;
    std::optional<std::vector<Placed>> placed;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        placed = testing::list_canvas(program.socket);
        if (placed && placed->size() == std::size_t(kColumns * kRows)) break;
        QThread::msleep(200);
    }
    ASSERT_TRUE(placed && placed->size() == std::size_t(kColumns * kRows)) << "the canvas never listed its blocks";
    // The pointer rests outside the window, so that no frame shows hovered.
    const QPoint away(1598, 998);  // the virtual screen is 1600 × 1000
    ASSERT_TRUE(testing::xdotool(x.display, testing::move_pointer_to(away)));

    // The canvas's top in the window, from block (0, 0)'s top border in a column of its header.
    const QColor border = testing::qcolor(views::Theme::dark()[views::Slot::Border]);
    const QColor canvas_colour = testing::qcolor(views::Theme::dark()[views::Slot::Canvas]);
    const int column = window.left() + 40 + 131;
    std::optional<int> canvas_top;
    const auto find_top = [&](const QImage& screen) {
        const auto y = testing::top_border_row(screen, column, window.top(), window.bottom(), border, canvas_colour);
        return y ? std::optional<int>(*y - 40 - window.top()) : std::nullopt;
    };
    testing::settled_screenshot(x.display, pictures / "screen.png",
                                [&](const QImage& screen) { return (canvas_top = find_top(screen)).has_value(); });
    ASSERT_TRUE(canvas_top && *canvas_top > 0) << "block (0, 0) is not drawn below a menu bar";
    const QRect canvas(window.left(), window.top() + *canvas_top, window.width(), window.height() - *canvas_top);

    const auto check = [&](const char* step, int at_least) {
        SCOPED_TRACE(step);
        Seen seen;
        const QImage screen = testing::settled_screenshot(x.display, pictures / "screen.png", [&](const QImage& s) {
            seen = check_shot(s.copy(canvas), *placed, view);
            return seen.misplaced.empty() && seen.map_edges_off.empty();
        });
        ASSERT_FALSE(screen.isNull()) << "no screenshot could be taken";
        screen.copy(window).save(QString::fromStdString((pictures / (std::string(step) + ".png")).string()));
        seen = check_shot(screen.copy(canvas), *placed, view);
        std::printf("%s: %d frames checked\n", step, seen.frames_checked);
        EXPECT_GE(seen.frames_checked, at_least);
        std::ostringstream misplaced;
        for (std::size_t i = 0; i < std::min<std::size_t>(seen.misplaced.size(), 8); ++i)
            misplaced << seen.misplaced[i] << "; ";
        EXPECT_TRUE(seen.misplaced.empty())
            << seen.misplaced.size() << " frame borders are not where they belong: " << misplaced.str();
        EXPECT_EQ(seen.text_outside, 0) << "text on the canvas outside the frames, first at canvas ("
                                        << seen.first_text_outside.x() << ", " << seen.first_text_outside.y() << ")";
        for (const std::string& off : seen.map_edges_off) ADD_FAILURE() << "the minimap's view rectangle: " << off;
    };
    check("0-zoom-1", 12);

    // Ten wheel turns towards the user with Control at canvas point (700, 436): the zoom reaches
    // its least, 0.25, and the world point under the pointer stays under it.
    const QPoint pointer(700, 436);
    ASSERT_TRUE(testing::xdotool(x.display, testing::move_pointer_to(canvas.topLeft() + pointer) +
                                                QStringList{"keydown", "ctrl", "click", "--repeat", "10", "--delay",
                                                            "30", "5", "keyup", "ctrl"}));
    ASSERT_TRUE(testing::xdotool(x.display, testing::move_pointer_to(away)));
    view =
        blocks::Viewport{{view.pan.x + float(pointer.x()) * (1 - 4), view.pan.y + float(pointer.y()) * (1 - 4)}, 0.25f};
    check("1-zoomed-out", 150);

    // A middle-button drag from a gap between blocks by (-200, -120) pixels pans by 4 × that.
    const QPoint from = canvas.topLeft() + QPoint(int((280 - view.pan.x) * 0.25f), int((200 - view.pan.y) * 0.25f));
    ASSERT_TRUE(testing::xdotool(x.display, testing::drag_args(from, from + QPoint(-200, -120), 2)));
    ASSERT_TRUE(testing::xdotool(x.display, testing::move_pointer_to(away)));
    view.pan = {view.pan.x + 800, view.pan.y + 480};
    check("2-panned", 150);
}

}  // namespace
}  // namespace zanfold
