// The widget kit's listener: bound to the workspace through a weak handle, in each of its body forms.
#include "support/app_test_support.h"

#include "app/render/kit.h"
#include "app/workspace.h"
#include "ui/test_window.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace zanfold::testing {
namespace {

using app::Workspace;
using app::render::on_workspace;

class KitListener : public WorkspaceFixture {};

// Clicks on three buttons whose bodies take the workspace alone, with the context, and with the
// event too: each runs on the live workspace; once the workspace is released a click on the frame
// still shown runs none of them.
TEST_F(KitListener, RunsOnTheLiveWorkspaceAndNothingOnceItIsReleased) {
    std::shared_ptr<Workspace> ws = open();
    const std::weak_ptr<Workspace> weak = ws;
    std::vector<std::string> calls;
    const auto record = [&calls, raw = ws.get()](Workspace& w, std::string call) {
        calls.push_back(&w == raw ? call : call + " on another workspace");
    };
    ui::TestWindow window(
        [&](ui::Window&) {
            return ui::div()
                .size_full()
                .flex_row()
                .child(ui::div().id("bare").w(100).h(100).on_click(
                    on_workspace<ui::ClickEvent>(weak, [&](Workspace& w) { record(w, "bare"); })))
                .child(ui::div().id("context").w(100).h(100).on_click(on_workspace<ui::ClickEvent>(
                    weak, [&](Workspace& w,
                              ui::EventContext& cx) { record(w, cx.bounds().left() == 100 ? "context" : "?"); })))
                .child(ui::div().id("event").w(100).h(100).on_click(
                    on_workspace<ui::ClickEvent>(weak, [&](Workspace& w, const ui::ClickEvent& e, ui::EventContext&) {
                        record(w, "event at " + std::to_string(int(e.up.position.x)));
                    })));
        },
        {400, 100});
    window.draw(true);

    for (const char* id : {"bare", "context", "event"}) EXPECT_TRUE(window.click(ui::ElementId(id))) << id;
    EXPECT_EQ(calls, (std::vector<std::string>{"bare", "context", "event at 250"}));

    ws.reset();
    ASSERT_TRUE(weak.expired()) << "the listeners must not keep the workspace alive";
    for (const char* id : {"bare", "context", "event"}) window.click(ui::ElementId(id));
    EXPECT_EQ(calls.size(), 3u);
}

}  // namespace
}  // namespace zanfold::testing
