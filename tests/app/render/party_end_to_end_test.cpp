// Windows' workspaces in one party on a real relay: the host adds a block and the guest sees it,
// the guest moves it and the host applies the move, so both canvases agree; the guest's pointer
// shows on the host; when the host leaves the guest has no host. Windows of their own homes: the
// host role of a room comes back to the window that hosted it and to no other, and a window that
// shows another peer's canvas never writes it into its own project.
#include "support/app_test_support.h"
#include "app/canvas_input.h"
#include "app/render/root.h"
#include "app/workspace.h"
#include "model/canvas_file.h"
#include "support/relay_process.h"
#include "support/render_test_support.h"
#include "support/temp_dir.h"
#include "support/windowed_workspace.h"

#include <gtest/gtest.h>

#include <string>

namespace zanfold::app {
namespace {

using testing::pump_until;

class PartyEndToEnd : public testing::WorkspaceFixture {};

TEST_F(PartyEndToEnd, HostAndGuestShareOneCanvas) {
    std::string error;
    const auto relay = testing::RelayProcess::start({}, &error);
    ASSERT_TRUE(relay) << error;
    const auto guest_root = dir_.path() / "guest";
    std::filesystem::create_directories(guest_root);
    testing::write_file(project_ / "README.md", "host project\n");
    auto host = open();
    auto guest = open(true, guest_root);

    host->start_party_with(false, "r1", relay->url(), "Hana", "token-r1");
    ASSERT_TRUE(pump_until([&] { return host->party_session().party()->is_host(); }));
    guest->start_party_with(true, "r1", relay->url(), "Gus", std::nullopt);
    ASSERT_TRUE(pump_until([&] {
        return guest->party_session().party()->has_host() && host->party_session().party()->peers.size() == 1;
    }));
    const std::string guest_id = guest->party_session().party()->own_peer_id;
    // The guest's welcome asked for the host's canvas: the snapshot brings the host's file list.
    ASSERT_TRUE(pump_until([&] { return guest->overlays().palette_files() == std::vector<std::string>{"README.md"}; }));
    EXPECT_EQ(host->party_session().party()->peers.at(guest_id).name, "Gus");

    // The host adds a block; the guest sees it.
    const auto added = host->apply_control_command(
        {"add_code_block", json::parse_value(R"({"source":"fn a() {}\n","title":"a.rs"})").value()});
    ASSERT_TRUE(added.ok) << added.error.value_or("");
    const std::uint64_t id = host->canvas().blocks().back().id;
    ASSERT_TRUE(pump_until([&] { return guest->find_block(id) != nullptr; }));
    EXPECT_EQ(*guest->find_block(id), *host->find_block(id));

    // The guest drags the block by its header; its release proposes the move to the host.
    const blocks::WorldRect rect = guest->find_block(id)->rect;
    const auto window_of = [&](float wx, float wy) {
        return ui::Point{(wx - guest->canvas().viewport().pan.x) * guest->canvas().viewport().zoom,
                         (wy - guest->canvas().viewport().pan.y) * guest->canvas().viewport().zoom};
    };
    const ui::Point grab = window_of(rect.origin.x + 40, rect.origin.y + 10);
    const ui::Point drop{grab.x + 120, grab.y + 70};
    ASSERT_TRUE(pointer_down(*guest, ui::MouseDownEvent{ui::MouseButton::Left, grab}));
    pointer_move(*guest, ui::MouseMoveEvent{drop, ui::MouseButton::Left});
    pointer_up(*guest, ui::MouseUpEvent{ui::MouseButton::Left, drop});
    const blocks::WorldPoint moved{rect.origin.x + 120, rect.origin.y + 70};
    EXPECT_EQ(guest->find_block(id)->rect.origin, moved);
    ASSERT_TRUE(pump_until([&] { return host->find_block(id)->rect.origin == moved; }));
    ASSERT_TRUE(pump_until([&] { return host->canvas().blocks() == guest->canvas().blocks(); }));

    // The guest's pointer shows on the host, named and coloured as the guest announced itself.
    ASSERT_TRUE(pump_until([&] { return host->party_session().party()->cursors.contains(guest_id); }));
    const auto cursors = render::remote_cursors(*host->party_session().party(), host->canvas().viewport());
    ASSERT_EQ(cursors.size(), 1u);
    EXPECT_EQ(cursors[0].name, "Gus");

    // The host leaves: the guest sees no host and proposes nothing more.
    host->leave_party();
    ASSERT_TRUE(pump_until([&] { return !guest->party_session().party()->has_host(); }));
    EXPECT_TRUE(guest->party_session().party()->peers.empty());
}

// Windows each with its own home (settings, keyring, control socket) and project folder, whose
// canvas file holds one block of the window's own, drawn in test windows that take keys.
class PartyWindows : public testing::WindowedPartyFixture {
protected:
    struct ProjectWindow {
        std::string name;
        std::filesystem::path home, project;
        std::shared_ptr<secrets::MemoryStore> keyring = std::make_shared<secrets::MemoryStore>();
        std::vector<blocks::Block> own;  // the blocks of its canvas file
        std::unique_ptr<testing::WindowedWorkspace> view;
        Workspace& ws() { return *view->ws; }
        std::string flash() const { return view->flash(); }
        std::string canvas_bytes() const { return testing::read_file(project / "canvas.zanfold"); }
    };

    void TearDown() override {
        for (auto& window : windows_) as(*window, [&](Workspace& ws) { ws.leave_party(); });
        windows_.clear();
        WorkspaceFixture::TearDown();
    }

    ProjectWindow& open_window(const std::string& name, float x) {
        auto window = std::make_unique<ProjectWindow>();
        window->name = name;
        window->home = dir_.path() / (name + "-home");
        window->project = dir_.path() / (name + "-project");
        std::filesystem::create_directories(window->home);
        std::filesystem::create_directories(window->project);
        window->own = {testing::code_at(1, {{x, 0}, 300, 200}, name + "'s own\n")};
        EXPECT_TRUE(persist::save(window->project / "canvas.zanfold", {{0, 0}, 1.0f}, window->own));
        ScopedHome home(*this, *window);
        window->view = testing::open_windowed(app_, window->project, true);
        windows_.push_back(std::move(window));
        return *windows_.back();
    }

    // Runs `fn` on the window's workspace as that window's user: its home and its keyring.
    template <class F>
    void as(ProjectWindow& window, F fn) {
        ScopedHome home(*this, window);
        fn(window.ws());
    }
    void host(ProjectWindow& window, const std::string& room, std::optional<std::string> token = std::nullopt) {
        as(window, [&](Workspace& ws) { ws.start_party_with(false, room, relay_->url(), window.name, token); });
    }
    void join(ProjectWindow& window, const std::string& room) {
        as(window, [&](Workspace& ws) { ws.start_party_with(true, room, relay_->url(), window.name, std::nullopt); });
    }
    static bool hosted_by(ProjectWindow& guest, ProjectWindow& host) {
        return guest.ws().party_session().party() && host.ws().party_session().party() &&
               host.ws().party_session().party()->is_host() &&
               guest.ws().party_session().party()->host_id == host.ws().party_session().party()->own_peer_id;
    }

    // HOME and the keyring of one window for a scope; the fixture's own afterwards.
    struct ScopedHome {
        ScopedHome(PartyWindows& fixture, ProjectWindow& window)
            : fixture_(fixture), home_("HOME", window.home.string()) {
            secrets::use_process_store(window.keyring);
        }
        ~ScopedHome() { secrets::use_process_store(fixture_.keyring_); }
        PartyWindows& fixture_;
        testing::ScopedEnv home_;
    };

    std::shared_ptr<secrets::MemoryStore> keyring_ = std::make_shared<secrets::MemoryStore>();
    std::vector<std::unique_ptr<ProjectWindow>> windows_;
};

TEST_F(PartyWindows, TheHostRoleOfARoomComesBackToTheWindowThatHostedItAndToNoOther) {
    ProjectWindow& ann = open_window("Ann", 0);
    ProjectWindow& gus = open_window("Gus", 400);
    ProjectWindow& cat = open_window("Cat", 800);
    host(ann, "r");
    ASSERT_TRUE(pump_until([&] { return ann.ws().party_session().party()->is_host(); }));
    join(gus, "r");
    ASSERT_TRUE(pump_until([&] { return hosted_by(gus, ann) && gus.ws().canvas().blocks() == ann.own; }));
    // Ann leaves while Gus stays in the room.
    as(ann, [](Workspace& ws) { ws.leave_party(); });
    ASSERT_TRUE(pump_until([&] { return !gus.ws().party_session().party()->has_host(); }));

    struct Case {
        const char* name;
        ProjectWindow* window;
        bool hosts;  // else refused
    };
    const Case cases[] = {
        {"the window that hosted the room, hosting it again", &ann, true},
        {"another window asking to host the room", &cat, false},
    };
    for (const Case& c : cases) {
        host(*c.window, "r");
        if (c.hosts) {
            ASSERT_TRUE(pump_until([&] { return hosted_by(gus, *c.window); })) << c.name;
            EXPECT_EQ(c.window->flash(), "Hosting room r") << c.name;
        } else {
            // Alone again on its own canvas; the room keeps its host and the guest its canvas.
            ASSERT_TRUE(pump_until([&] { return !c.window->ws().party_session().party(); })) << c.name;
            EXPECT_EQ(c.window->flash(), "Room r already has another host") << c.name;
            EXPECT_TRUE(hosted_by(gus, ann)) << c.name;
        }
        EXPECT_EQ(c.window->ws().canvas().blocks(), c.window->own) << c.name;
        EXPECT_FALSE(c.window->ws().party_session().shows_host_canvas()) << c.name;
    }
    EXPECT_EQ(gus.ws().canvas().blocks(), ann.own);
}

TEST_F(PartyWindows, AWindowShowingAnotherPeersCanvasNeverWritesItIntoItsOwnProject) {
    ProjectWindow& ann = open_window("Ann", 0);
    ProjectWindow& gus = open_window("Gus", 400);
    ProjectWindow& bea = open_window("Bea", 800);
    host(ann, "t", "token-t");
    ASSERT_TRUE(pump_until([&] { return ann.ws().party_session().party()->is_host(); }));
    join(gus, "t");
    ASSERT_TRUE(pump_until([&] { return hosted_by(gus, ann) && gus.ws().canvas().blocks() == ann.own; }));
    // Bea hosts the room with its token (as a window resuming that party would) and takes it over.
    host(bea, "t", "token-t");
    ASSERT_TRUE(pump_until([&] {
        return hosted_by(ann, bea) && hosted_by(gus, bea) && ann.ws().canvas().blocks() == bea.own &&
               gus.ws().canvas().blocks() == bea.own;
    }));

    struct Case {
        const char* name;
        ProjectWindow* window;
    };
    const Case cases[] = {
        {"a guest", &gus},
        {"a host that became a guest", &ann},
    };
    for (const Case& c : cases) {
        const std::string before = c.window->canvas_bytes();
        ASSERT_FALSE(before.empty()) << c.name;
        c.window->view->window->draw(true);
        c.window->view->window->key("cmd-s");
        EXPECT_EQ(c.window->flash(), "Showing Bea's canvas \u2014 not saved into this project") << c.name;
        as(*c.window, [](Workspace& ws) {
            EXPECT_TRUE(ws.autosave_tick());
            EXPECT_EQ(ws.canvas_writes_in_flight, 0u) << "nothing handed over to write";
        });
        EXPECT_EQ(c.window->canvas_bytes(), before) << c.name;

        // Leaving brings the window's own canvas back, and its saves write it again.
        as(*c.window, [](Workspace& ws) { ws.leave_party(); });
        ASSERT_TRUE(pump_until([&] { return !c.window->ws().canvas_loading(); })) << c.name;
        EXPECT_EQ(c.window->ws().canvas().blocks(), c.window->own) << c.name;
        c.window->view->window->draw(true);
        c.window->view->window->key("cmd-s");
        ASSERT_TRUE(testing::wait_for_canvas_writes(c.window->ws())) << c.name;
        EXPECT_EQ(c.window->flash(), "Saved \u2192 canvas.zanfold") << c.name;
        const auto saved = persist::load(c.window->project / "canvas.zanfold");
        ASSERT_TRUE(saved) << c.name;
        EXPECT_EQ(saved.value().blocks, c.window->own) << c.name;
    }
}

}  // namespace
}  // namespace zanfold::app
