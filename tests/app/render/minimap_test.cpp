// The minimap as the window paints it, frame after frame, while real input changes what it shows:
// a press selects a block, a header drag moves it, a dropped file adds one, two delete presses
// remove one, the theme toggles. After each, every mark's colour (and the colour where a mark
// was) matches what the map's quads put there in the workspace's new state.
#include "support/render_test_support.h"

#include "actions/actions.h"
#include "app/canvas_changes.h"
#include "app/minimap.h"
#include "app/render/minimap.h"
#include "model/canvas_file.h"

#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <optional>
#include <vector>

namespace zanfold::testing {
namespace {

using app::render::MinimapQuad;

constexpr ui::Size kWindow{1400, 900};
// Points closer than this to a quad's edge take antialiasing and borders: not checked.
constexpr float kEdgeMargin = 3.0f;

Rgba over(const Rgba& top, const Rgba& below) {
    const float a = top.a + below.a * (1 - top.a);
    if (a <= 0) return {};
    const auto mix = [&](float t, float b) { return (t * top.a + b * below.a * (1 - top.a)) / a; };
    return {mix(top.r, below.r), mix(top.g, below.g), mix(top.b, below.b), a};
}

class MinimapPaint : public RenderFixture {
protected:
    // The map's quads in the workspace's current state, placed in the laid-out box.
    std::vector<MinimapQuad> quads() {
        app::render::MinimapSnapshot snapshot;
        for (const blocks::Block& block : ws->canvas().blocks()) snapshot.blocks.push_back({block.id, block.rect});
        snapshot.selected = ws->canvas().selected_block();
        snapshot.theme = ws->look().theme();
        snapshot.view = app::minimap::view_rect(ws->canvas().viewport(), kWindow.width, kWindow.height);
        snapshot.geometry =
            app::minimap::geometry(ws->canvas().blocks(), ws->canvas().viewport(), kWindow.width, kWindow.height);
        const auto box = window->bounds("minimap");
        EXPECT_TRUE(box);
        return app::render::minimap_quads(snapshot, {{box->left(), box->top()}, box->size.width, box->size.height});
    }

    // The centre of each block's mark.
    std::vector<ui::Point> mark_centres() {
        const auto all = quads();
        std::vector<ui::Point> out;
        // The frame first, the view's two quads last; the blocks between.
        for (auto q = all.begin() + 1; q != all.end() - 2; ++q)
            out.push_back({q->at.origin.x + q->at.width / 2, q->at.origin.y + q->at.height / 2});
        return out;
    }

    // The colour the quads put at `p`, away from every edge; none near an edge.
    std::optional<Rgba> expected_at(ui::Point p) {
        const views::Theme& theme = ws->look().theme();
        Rgba colour = theme[views::Slot::Canvas];
        for (const MinimapQuad& q : quads()) {
            const float dx = std::min(std::abs(p.x - q.at.origin.x), std::abs(p.x - (q.at.origin.x + q.at.width)));
            const float dy = std::min(std::abs(p.y - q.at.origin.y), std::abs(p.y - (q.at.origin.y + q.at.height)));
            const bool inside = p.x > q.at.origin.x && p.x < q.at.origin.x + q.at.width && p.y > q.at.origin.y &&
                                p.y < q.at.origin.y + q.at.height;
            const bool near_x = dx < kEdgeMargin && p.y > q.at.origin.y - kEdgeMargin &&
                                p.y < q.at.origin.y + q.at.height + kEdgeMargin;
            const bool near_y =
                dy < kEdgeMargin && p.x > q.at.origin.x - kEdgeMargin && p.x < q.at.origin.x + q.at.width + kEdgeMargin;
            if (near_x || near_y) return std::nullopt;
            if (inside && q.fill_slot) colour = over(theme[*q.fill_slot], colour);
        }
        return colour;
    }

    // Checks the last frame's pixels at `points` against the quads.
    void expect_map_at(const std::vector<ui::Point>& points, const char* step) {
        const QImage image = window->grab();
        for (const ui::Point& p : points) {
            const auto wanted = expected_at(p);
            if (!wanted) continue;
            const QColor seen = image.pixelColor(int(p.x), int(p.y));
            const QColor want = ui::to_qcolor(*wanted);
            const int d = std::max({std::abs(seen.red() - want.red()), std::abs(seen.green() - want.green()),
                                    std::abs(seen.blue() - want.blue())});
            EXPECT_LE(d, 2) << step << " at (" << p.x << ", " << p.y << "): saw " << seen.name().toStdString()
                            << ", wanted " << want.name().toStdString();
        }
    }
};

TEST_F(MinimapPaint, TheNextFrameShowsEveryChangeOfTheMap) {
    // Two blocks in the view (their marks under the view's fill) and one far outside it.
    ASSERT_TRUE(persist::save(canvas_file(), {{0, 0}, 1.0f},
                              {code_at(1, {{100, 200}, 400, 300}), code_at(2, {{600, 200}, 400, 300}),
                               code_at(3, {{3000, 2400}, 400, 300})}));
    open_window(true, kWindow);
    const auto file = project_ / "notes.txt";
    { std::ofstream(file) << "hello\n"; }
    struct Step {
        const char* name;
        std::function<void()> act;
        std::function<bool()> done;  // the state change the step's input made
    };
    const Step steps[] = {
        {"a press selects block 1",
         [&] {
             window->click({300, 400});
         },
         [&] { return ws->canvas().selected_block() == std::optional<std::uint64_t>(1); }},
        {"a header drag moves block 1",
         [&] {
             window->mouse_down({200, 210});
             window->mouse_move({400, 400});
             window->mouse_move({700, 560});
             window->mouse_up({700, 560});
         },
         [&] { return ws->find_block(1)->rect.origin.x == 600.0f; }},
        {"a dropped file adds a block",
         [&] {
             window->drop({700, 450}, {file.string()});
         },
         [&] { return ws->canvas().blocks().size() == 4; }},
        {"two delete presses remove the selected block",
         [&] {
             window->click({300 + 500, 400 + 350});
             window->key("delete");
             window->key("delete");
         },
         [&] { return ws->canvas().blocks().size() == 3; }},
        {"the theme toggles", [&] { window->dispatch_action(actions::ToggleTheme{}); },
         [&] { return ws->look().theme() != views::Theme::dark(); }},
    };
    ASSERT_EQ(ws->look().theme(), views::Theme::dark());
    std::vector<ui::Point> before = mark_centres();
    expect_map_at(before, "the first frame");
    for (const Step& step : steps) {
        step.act();
        ASSERT_TRUE(step.done()) << step.name;
        std::vector<ui::Point> points = mark_centres();
        const std::vector<ui::Point> now = points;
        points.insert(points.end(), before.begin(), before.end());
        expect_map_at(points, step.name);
        before = now;
    }
}

// Blocks 3e9 apart: at its smallest scale the map is far larger than its box (its marks' image
// holds only what the box shows), and the box shows the mark of the block near the view, frame
// after frame while the far block moves.
TEST_F(MinimapPaint, BlocksFarApartShowTheMarksTheirBoxHolds) {
    ASSERT_TRUE(persist::save(canvas_file(), {{-3e5f, -3e5f}, 1.0f},
                              {code_at(1, {{0, 0}, 100000, 100000}), code_at(2, {{3e9f, 3e9f}, 100000, 100000})}));
    open_window(true, kWindow);
    for (int move = 0; move <= 3; ++move) {
        if (move > 0) {
            // As a move through the control socket or a guest's accepted move submits it.
            const float at = 3e9f + float(move) * 1e7f;
            ws->submit(app::canvas_changes::MoveBlock{2, {at, at}});
            ASSERT_EQ(ws->find_block(2)->rect.origin.x, at);
        }
        const auto box = window->bounds("minimap");
        ASSERT_TRUE(box);
        std::vector<ui::Point> shown;
        for (const ui::Point& p : mark_centres())
            if (box->contains(p)) shown.push_back(p);
        ASSERT_EQ(shown.size(), 1u) << "move " << move << ": the near block's mark lies in the box";
        expect_map_at(shown, move == 0 ? "the first frame" : "after a move of the far block");
    }
}

}  // namespace
}  // namespace zanfold::testing
