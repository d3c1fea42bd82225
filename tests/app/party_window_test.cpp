// A window in a party as its user drives it, on a real relay: the party dialog takes a pasted
// invite, an unreadable settings file is never overwritten by a party start, a relay address the
// client refuses is reported instead of retried, and on a guest the comments, the text selection
// and the file palette work with the host's canvas and files.
#include "support/app_test_support.h"
#include "app/canvas_changes.h"
#include "app/canvas_loader.h"
#include "app/workspace.h"
#include "json/json.h"
#include "model/canvas_file.h"
#include "party/client.h"
#include "support/relay_injector.h"
#include "support/relay_process.h"
#include "support/render_test_support.h"
#include "support/windowed_workspace.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <future>
#include <string>
#include <vector>

namespace zanfold::app {
namespace {

using party::Frame;
using testing::pump_until;
using testing::WindowedWorkspace;
namespace frames = party::frames;

// The members are filled on demand: me() opens its window on first use, and host_and_join() fills
// host_ and guest_. A null pointer means that participant takes no part in the running test.
class PartyWindow : public testing::WindowedPartyFixture {
protected:
    // Whoever is still there leaves its party before anything is destroyed, and the workspaces go
    // before the base fixture does. A test that has already left simply leaves again here, so
    // leave_party() has to accept a workspace without a party.
    void TearDown() override {
        for (WindowedWorkspace* w : {guest_.get(), me_.get()})
            if (w) w->ws->leave_party();
        if (host_) host_->leave_party();
        guest_.reset();
        me_.reset();
        host_.reset();
        WorkspaceFixture::TearDown();
    }

    // This test's window on the project folder.
    WindowedWorkspace& me() {
        // The window is opened once and reused, so the cases of a looped test run one after
        // another in the same window. They have to leave their party before the next case starts.
        if (!me_) me_ = testing::open_windowed(app_, project_, true);
        return *me_;
    }

    // Fills the open party dialog, `room_keys` typing (or pasting) into the focused room field,
    // the relay field replaced by `relay`, and presses its confirm button.
    void confirm_dialog(WindowedWorkspace& w, const std::function<void(ui::TestWindow&)>& room_keys,
                        const std::string& relay) {
        // A failed ASSERT here returns from this helper only; the calling test goes on to its next
        // statement.
        ASSERT_TRUE(w.ws->overlays().party_modal());
        ui::TestWindow& window = *w.window;
        window.draw(true);
        room_keys(window);
        // The field's element id is built from the address of its object, so it is read from the
        // dialog that is open now and can't be kept for a later one.
        const auto relay_field = reinterpret_cast<std::uintptr_t>(w.ws->overlays().party_modal()->relay.get());
        window.click(ui::ElementId("text-input", relay_field));
        // Selecting everything first makes the typed address replace what the field holds instead
        // of being added to it.
        window.key("cmd-a");
        window.type_text(relay);
        window.draw(true);
        window.click(ui::ElementId("party-confirm"));
    }
    // The text is captured by value because the returned function runs later, when the argument is
    // gone.
    static std::function<void(ui::TestWindow&)> typing(std::string text) {
        return [text](ui::TestWindow& window) { window.type_text(text); };
    }
    // The clipboard is written when the returned function runs, not when a table of cases is
    // built. Otherwise two pasting cases in one table would both paste the text of the second.
    std::function<void(ui::TestWindow&)> pasting(std::string text) {
        return [this, text](ui::TestWindow& window) {
            app_.clipboard().write_text(text);
            window.key("cmd-v");
        };
    }

    // A headless host on the project folder, whose canvas holds a two-line code block, hosting
    // the test's room; then a guest window on `guest_root` joined and showing the host's canvas.
    void host_and_join(const std::filesystem::path& guest_root, bool project_open) {
        // An existing host is kept with whatever its canvas holds by now, while the guest is
        // replaced on each call. A test that needs the starting canvas again resets host_ before
        // calling.
        if (!host_) {
            // Block 1 spans x 0 to 500 and y 100 to 400. Its rows are "fn a() {}" and "fn b() {}",
            // which the selection, drag and comment tests rely on.
            std::vector<blocks::Block> canvas = {
                testing::code_at(1, {{0, 100}, 500, 300}, "fn a() {}\nfn b() {}\n", "src/lib.rs")};
            // The canvas file is written before open(), so the host finds the block in it when it
            // opens the project.
            ASSERT_TRUE(persist::save(canvas_file(), {{0, 0}, 1.0f}, canvas));
            testing::write_file(project_ / "src" / "lib.rs", "fn a() {}\nfn b() {}\n");
            testing::write_file(project_ / "README.md", "the host's project\n");
            host_ = open();
            // The first argument tells the roles apart: false hosts the room, and the guest below
            // passes true to join it.
            host_->start_party_with(false, room(), relay_->url(), "Hana", "token");
            // The guest may start only once the relay has made this workspace the host; otherwise
            // it could enter a room that has none.
            ASSERT_TRUE(pump_until([&] { return host_->party_session().party()->is_host(); }));
        }
        std::filesystem::create_directories(guest_root);
        guest_ = testing::open_windowed(app_, guest_root, project_open);
        guest_->ws->start_party_with(true, room(), relay_->url(), "Gus", std::nullopt);
        // Having a host is not enough: the canvas and the file list arrive separately, and tests
        // compare blocks or search the palette straight after this returns.
        ASSERT_TRUE(pump_until([&] {
            return guest_->ws->party_session().party()->has_host() &&
                   guest_->ws->canvas().blocks() == host_->canvas().blocks() &&
                   !guest_->ws->overlays().palette_files().empty();
        }));
    }
    // This dereferences the guest's party, so it may be called only between host_and_join() and
    // the guest's leaving.
    std::string guest_id() const { return guest_->ws->party_session().party()->own_peer_id; }

    // Drags over both rows of block 1 in the guest window.
    void select_block_text() {
        ui::TestWindow& window = *guest_->window;
        (void)window.grab();  // the paint records where the rows went
        const views::TextLayout* layout = guest_->ws->canvas().layout_cache()->find(1);
        ASSERT_NE(layout, nullptr);
        // This gives the vertical middle of a row: half a line height below the inset for row 0,
        // one and a half for row 1, less what the block has scrolled.
        const auto row_y = [&](int row) {
            return layout->origin.y + layout->top_inset + (row + 0.5f) * layout->line_height - layout->scroll;
        };
        // The press lands just inside the first column of row 0 and the release on row 1. The move
        // between them is what makes it a drag rather than a click.
        window.mouse_down({layout->text_x + 1, row_y(0)});
        window.mouse_move({layout->text_x + 200, row_y(1)});
        window.mouse_up({layout->text_x + 200, row_y(1)});
        // Drawing again lets the window paint what depends on the selection, such as the Add
        // Comment button that callers click next.
        window.draw(true);
    }

    // Naming the room after the running test keeps tests out of each other's rooms. The leading ::
    // selects GoogleTest's namespace, since a plain testing here means the project's own.
    std::string room() const { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }

    std::shared_ptr<Workspace> host_;
    std::unique_ptr<WindowedWorkspace> guest_, me_;
};

// ---- Starting from the dialog ----

TEST_F(PartyWindow, TheJoinDialogTakesAPastedInvite) {
    struct Case {
        const char* name;
        std::function<void(ui::TestWindow&)> keys;
    };
    // All three must end as "qa-room": for "  + qa-room  " the outer blanks, the plus and the
    // blank behind it are dropped.
    const Case cases[] = {
        {"a pasted invite", pasting("+qa-room")},
        {"a pasted invite with blanks around and after the plus", pasting("  + qa-room  ")},
        {"a typed room name", typing("qa-room")},
    };
    for (const Case& c : cases) {
        me().window->key("cmd-shift-j");
        confirm_dialog(me(), c.keys, relay_->url());
        ASSERT_TRUE(me().ws->party_session().party()) << c.name;
        EXPECT_EQ(me().ws->party_session().party()->room, "qa-room") << c.name;
        EXPECT_EQ(me().flash(), "Joining room qa-room") << c.name;
        // The peer id stays empty until the relay has answered, so this wait shows that the
        // address typed into the dialog led to a real connection.
        ASSERT_TRUE(pump_until([&] { return !me().ws->party_session().party()->own_peer_id.empty(); })) << c.name;
        me().ws->leave_party();
    }
}

TEST_F(PartyWindow, AStartWithUnreadableSettingsLeavesThemAsTheyAreAndSaysSoOnce) {
    const std::filesystem::path settings = home_ / ".zanfold" / "state.json";
    // The text ends after a comma with its object still open, so it can't be parsed, yet it holds
    // values whose loss a user would notice.
    const std::string unreadable = "{\"recent_projects\": [\"/keep/me\"], \"theme\": \"light\",";
    testing::write_file(settings, unreadable);
    // Loading the file directly yields the very error text that the toast has to contain, so the
    // test doesn't depend on its wording. The window is opened only later and so starts with this
    // file in place.
    const auto loaded = persist::load_global_state();
    ASSERT_FALSE(loaded);
    const std::string error = loaded.error();

    struct Case {
        const char* name;
        std::function<void(ui::TestWindow&)> open_dialog;
        const char* flash_start;
    };
    const Case cases[] = {
        {"joining from the dialog", [](ui::TestWindow& w) { w.key("cmd-shift-j"); }, "Joining room team"},
        {"hosting from the palette's custom room command",
         [](ui::TestWindow& w) {
             // The leading > makes the palette search commands, and the part of the name typed
             // here is enough for Enter to run the right one.
             w.key("cmd-p");
             w.type_text(">host party (custom");
             w.key("enter");
         },
         "Hosting room team \u2014 invite +team copied"},
    };
    for (const Case& c : cases) {
        c.open_dialog(*me().window);
        confirm_dialog(me(), typing("team"), relay_->url());
        ASSERT_TRUE(me().ws->party_session().party()) << c.name;  // the party starts all the same
        const std::string shown = me().flash();
        EXPECT_TRUE(shown.starts_with(c.flash_start)) << c.name << ": " << shown;
        const std::size_t first = shown.find(error);
        EXPECT_NE(first, std::string::npos) << c.name << ": " << shown;
        // Searching from one past the first hit finds a second copy of the error. If there was no
        // first hit, npos + 1 wraps to 0 and the whole text is searched again in vain, so only the
        // check above fails.
        EXPECT_EQ(shown.find(error, first + 1), std::string::npos) << c.name << ": " << shown;
        ASSERT_TRUE(pump_until([&] { return !me().ws->party_session().party()->own_peer_id.empty(); })) << c.name;
        // The bytes are compared once the connection stands and again after leaving, because
        // either step could be the one that writes settings.
        EXPECT_EQ(testing::read_file(settings), unreadable) << c.name;
        me().ws->leave_party();
        EXPECT_EQ(testing::read_file(settings), unreadable) << c.name;
    }
}

TEST_F(PartyWindow, ARelayAddressTheClientRefusesIsShownInsteadOfRetried) {
    // The host flag both chooses how the dialog is opened and is handed to refuse_address(), whose
    // answer can depend on the role.
    struct Case {
        const char* name;
        const char* keystroke;  // opens the dialog
        std::string relay;
        bool host;
    };
    const Case cases[] = {
        // Refused before any connection is made: no traffic leaves this machine.
        {"a host token over plain ws:// to another machine", "cmd-p", "ws://203.0.113.7:9", true},
        {"an address that is not a WebSocket URL", "cmd-shift-j", "http://127.0.0.1:9", false},
    };
    for (const Case& c : cases) {
        if (c.host) {
            me().window->key(c.keystroke);
            me().window->type_text(">host party (custom");
            me().window->key("enter");
        } else {
            me().window->key(c.keystroke);
        }
        confirm_dialog(me(), typing("team"), c.relay);
        // The expected reason comes from the client's own check, so the toast and the status are
        // compared with its exact words. An empty result would mean the address is accepted and
        // the case tests nothing.
        const auto reason = party::client::refuse_address(c.relay, c.host);
        ASSERT_TRUE(reason) << c.name;
        ASSERT_TRUE(pump_until([&] { return me().flash() == "Party not connected: " + *reason; }, 5000))
            << c.name << ": " << me().flash();
        // The toast puts "Party not connected: " before the reason, while the status shows the
        // reason alone.
        EXPECT_EQ(me().text("party-status"), *reason) << c.name;
        // Both halves of a retry are ruled out: one waiting for its time and one already under
        // way.
        EXPECT_FALSE(me().ws->party_session().party()->reconnect_scheduled) << c.name;
        EXPECT_FALSE(me().ws->party_session().party()->reconnecting) << c.name;
        me().ws->leave_party();
    }
}

// ---- A host's window ----

TEST_F(PartyWindow, AHostAutosavesTheCanvasItOwnsConnectedOrNot) {
    // The file is saved before the first me() call, so the window finds block 1 when it opens.
    ASSERT_TRUE(persist::save(canvas_file(), {{0, 0}, 1.0f}, {testing::code_at(1, {{0, 100}, 400, 300})}));
    // The welcomed flag selects the state to wait for: being the host, or having a retry scheduled
    // after a failed connection.
    struct Case {
        const char* name;
        std::string relay;
        bool welcomed;
    };
    const Case cases[] = {
        {"its relay unreachable", "ws://127.0.0.1:9", false},  // nothing listens on port 9 here
        {"welcomed as the host", relay_->url(), true},
    };
    // This is the block's expected left edge. The window is shared by the cases, so it is 50 after
    // the first drag and 100 after the second.
    float x = 0;
    for (const Case& c : cases) {
        me().ws->start_party_with(false, room(), c.relay, "Hana", std::nullopt);
        ASSERT_TRUE(pump_until([&] {
            const auto& party = me().ws->party_session().party();
            return c.welcomed ? party->is_host() : party->reconnect_scheduled;
        })) << c.name;
        // The block's header dragged 50 to the right.
        ui::TestWindow& window = *me().window;
        // The header is looked up by where it was last painted, so the window is drawn before its
        // centre is taken.
        window.draw(true);
        const ui::Point grab = window.center(ui::ElementId("blk-hdr", 1));
        window.mouse_down(grab);
        window.mouse_move({grab.x + 25, grab.y});
        window.mouse_move({grab.x + 50, grab.y});
        window.mouse_up({grab.x + 50, grab.y});
        x += 50;
        // The canvas was saved at zoom 1, so 50 across the window is 50 on the canvas, and both
        // values are exact as floats. A failed drag stops the test here, before an unchanged
        // canvas could pass as saved.
        ASSERT_EQ(me().ws->find_block(1)->rect.origin.x, x) << c.name;
        EXPECT_TRUE(me().ws->autosave_tick()) << c.name;
        // The tick only starts the write; the file may be read back once no write is pending.
        ASSERT_TRUE(testing::wait_for_canvas_writes(*me().ws)) << c.name;
        const auto saved = persist::load(canvas_file());
        ASSERT_TRUE(saved) << c.name;
        EXPECT_EQ(saved.value().blocks, me().ws->canvas().blocks()) << c.name;
        me().ws->leave_party();
    }
}

// ---- A guest's window ----

TEST_F(PartyWindow, AGuestEditsOnlyTheCommentItAddedAndSeesTheTextOfEveryOther) {
    host_and_join(dir_.path() / "guest", true);
    // This joins the room as a third peer without a window and can send single frames of the
    // test's choosing.
    testing::RelayInjector other(relay_->url(), room());
    const std::string host_id = host_->party_session().party()->own_peer_id;
    // The host must know this peer before a proposal arrives in its name.
    ASSERT_TRUE(pump_until([&] { return host_->party_session().party()->peers.contains(other.id()); }));

    struct Case {
        const char* name;
        std::function<void()> add;
        std::string body;  // of the comment as the host holds it
        bool editor;       // the guest edits it
    };
    // The order matters: the other peer's comment comes first, so it is front() and the guest's
    // own is back() when the last checks run.
    const Case cases[] = {
        {"a comment another peer wrote",
         [&] {
             other.forward(host_id, other.id(), Frame{frames::ProposeAddComment{1, 0, 0, "fn a() {}", "Looks off"}});
         },
         "Looks off", false},
        {"the comment this window added", [&] { guest_->window->click(ui::ElementId("add-comment-btn", 1)); }, "",
         true},
    };
    for (const Case& c : cases) {
        // The Add Comment button works on selected text, so the guest selects both rows before
        // clicking it.
        if (c.editor) select_block_text();
        // The count is 0 for the first case and 1 for the second, because the comment of the first
        // stays on the block.
        const std::size_t before = host_->find_block(1)->comments.size();
        c.add();
        ASSERT_TRUE(pump_until([&] { return guest_->ws->find_block(1)->comments.size() == before + 1; })) << c.name;
        const blocks::Comment comment = guest_->ws->find_block(1)->comments.back();
        // Comparing whole comments shows that the guest holds the host's entry and not a draft of
        // its own. The guest's new comment still has an empty body at this point.
        EXPECT_EQ(comment, host_->find_block(1)->comments.back()) << c.name;
        guest_->window->draw(true);
        // The save button belongs to a comment being edited, so its presence tells whether the
        // guest has an editor for it.
        EXPECT_EQ(guest_->window->find(ui::ElementId("save-comment-btn", comment.id)) != nullptr, c.editor) << c.name;
        if (!c.editor) {
            EXPECT_EQ(guest_->text(ui::ElementId("comment-body", comment.id)), c.body) << c.name;
            continue;
        }
        // The guest writes its comment; the host stores it, and the other comment keeps its text.
        guest_->window->type_text("Typo here");
        // No click precedes the typing: the new comment's editor must already have the keyboard
        // focus for the text to arrive.
        guest_->window->key("enter");
        ASSERT_TRUE(pump_until([&] { return host_->find_block(1)->comments.back().body == "Typo here"; })) << c.name;
        EXPECT_EQ(host_->find_block(1)->comments.front().body, "Looks off") << c.name;
    }
}

// Once the host has gone, or while a guest is reconnecting to the relay, nothing a guest does to the
// canvas is kept: the next host's snapshot (or the host's, once back) would undo it unseen. The toast
// says which.
TEST_F(PartyWindow, WithoutAHostOrWhileReconnectingAGuestsMoveResizeAndDeleteAreRefused) {
    struct Round {
        const char* name;
        std::function<void()> lose_host;
        std::string reason;
    };
    // The relay round has to be last, since it stops the relay that host_and_join() needs for a
    // new party.
    const Round rounds[] = {
        {"the host left",
         [&] {
             host_->leave_party();
             ASSERT_TRUE(pump_until([&] { return !guest_->ws->party_session().party()->has_host(); }));
         },
         "party's host has left"},
        {"the relay is down",
         [&] {
             ASSERT_TRUE(relay_->terminate(5000));
             ASSERT_TRUE(pump_until([&] { return guest_->ws->party_session().party()->reconnecting; }));
         },
         "party is reconnecting"},
    };
    for (const Round& round : rounds) {
        SCOPED_TRACE(round.name);
        // Dropping the host makes host_and_join() write the canvas file anew and open a fresh one;
        // the host of the previous round has already left its party.
        host_.reset();
        host_and_join(dir_.path() / "guest", true);
        round.lose_host();
        // With the origin at 0,0 and zoom 1, canvas and window coordinates agree, so the fixed
        // points below hit what they are meant to.
        guest_->ws->canvas().set_viewport({{0, 0}, 1.0f});
        const blocks::WorldRect held = guest_->ws->find_block(1)->rect;
        ASSERT_EQ(held, (blocks::WorldRect{{0, 100}, 500, 300}));
        ui::TestWindow& window = *guest_->window;
        // The points are captured by value because the returned function outlives this call. It
        // draws before pressing, so the press meets the block as it stands now.
        const auto drag = [&](ui::Point from, ui::Point to) {
            return [&window, from, to] {
                window.draw(true);
                window.mouse_down(from);
                window.mouse_move(to);
                window.mouse_up(to);
            };
        };
        struct Case {
            const char* name;
            std::function<void()> act;
            std::string toast;
        };
        // The block spans 0 to 500 by 100 to 400. So 200,110 lies 10 below its top edge, in the
        // header, and 497,397 lies 3 inside its bottom right corner.
        const Case cases[] = {
            {"a header drag", drag({200, 110}, {320, 260}), "Block not moved: " + round.reason},
            {"a corner drag", drag({497, 397}, {700, 600}), "Block not resized: " + round.reason},
            {"Delete on the selected block",
             [&] {
                 // Pressing and releasing on the same point selects the block without moving it,
                 // so the toast that follows comes from the delete key.
                 drag({200, 110}, {200, 110})();
                 window.key("delete");
             },
             "Block not deleted: " + round.reason},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            c.act();
            // The pointer is checked before it is used: had the delete gone through, the next line
            // would dereference null.
            ASSERT_NE(guest_->ws->find_block(1), nullptr);
            EXPECT_EQ(guest_->ws->find_block(1)->rect, held);
            EXPECT_EQ(guest_->flash(), c.toast);
        }
        guest_->ws->leave_party();
        guest_.reset();
    }
}

// The relay goes down and comes back: what the guest asked for meanwhile, over its control socket
// too, was refused and said so, and the canvas both windows show afterwards is the host's.
TEST_F(PartyWindow, AGuestsEditsWhileTheRelayIsDownAreRefusedNotLost) {
    host_and_join(dir_.path() / "guest", true);
    ASSERT_TRUE(relay_->terminate(5000));
    // The refusals below name reconnecting as their reason, so the guest must have noticed the
    // loss before it is asked for anything.
    ASSERT_TRUE(pump_until([&] { return guest_->ws->party_session().party()->reconnecting; }));
    const auto move =
        guest_->ws->apply_control_command({"move_block", json::parse_value(R"({"id":1,"x":400,"y":400})").value()});
    EXPECT_FALSE(move.ok);
    // The caller on the control socket gets the command's name and the reason, while the window's
    // user sees a separate notice for the same refusal.
    EXPECT_EQ(move.error.value_or(""), "move_block: party is reconnecting");
    EXPECT_EQ(guest_->flash(), canvas_changes::kReconnectingNotice);
    const auto comment = guest_->ws->apply_control_command(
        {"add_comment", json::parse_value(R"({"target":"src/lib.rs","anchor":"fn b","body":"while away"})").value()});
    EXPECT_FALSE(comment.ok);
    EXPECT_EQ(comment.error.value_or(""), "add_comment: party is reconnecting");
    // The guest's own copy is unchanged too: a refused edit isn't shown for a while and then taken
    // back.
    EXPECT_EQ(guest_->ws->find_block(1)->rect.origin, (blocks::WorldPoint{0, 100}));
    EXPECT_TRUE(guest_->ws->find_block(1)->comments.empty());

    std::string error;
    ASSERT_TRUE(relay_->restart(&error)) << error;
    // Host and guest each reconnect on their own, so both are checked: the guest must see a host
    // and the host must have its role back. The limit is longer than elsewhere to leave time for
    // their retries.
    ASSERT_TRUE(pump_until(
        [&] {
            const auto& party = guest_->ws->party_session().party();
            return party && !party->reconnecting && party->has_host() && host_->party_session().party()->is_host();
        },
        30000));
    // Back in the party, a move is the host's again.
    const auto moved =
        guest_->ws->apply_control_command({"move_block", json::parse_value(R"({"id":1,"x":40,"y":140})").value()});
    EXPECT_TRUE(moved.ok) << moved.error.value_or("");
    // The host must have made the move first; after that the guest's canvas has to match it.
    ASSERT_TRUE(pump_until([&] { return host_->find_block(1)->rect.origin == blocks::WorldPoint{40, 140}; }));
    ASSERT_TRUE(pump_until([&] { return guest_->ws->canvas().blocks() == host_->canvas().blocks(); }));
    // The comment refused during the outage was not queued and sent after the reconnect.
    EXPECT_TRUE(host_->find_block(1)->comments.empty());
}

TEST_F(PartyWindow, AClearedSelectionIsClearedOnThePeersWindowToo) {
    host_and_join(dir_.path() / "guest", true);
    // The host keeps its peers' selections by peer id, so this asks whether the guest's is among
    // them.
    const auto host_shows_selection = [&] { return host_->party_session().party()->selections.contains(guest_id()); };
    struct Case {
        const char* name;
        std::function<void()> clear;
    };
    // The press at x 1000 is far to the right of the block, which ends at 500. The comment case
    // comes last because it leaves a comment on the block.
    const Case cases[] = {
        {"a press on the empty canvas",
         [&] {
             guest_->window->click({1000, 150});
         }},
        {"Add Comment turns the selection into a comment",
         [&] { guest_->window->click(ui::ElementId("add-comment-btn", 1)); }},
    };
    for (const Case& c : cases) {
        select_block_text();
        // The selection must reach the host first. Otherwise the check that it is gone would pass
        // before it had ever been shown.
        ASSERT_TRUE(pump_until(host_shows_selection)) << c.name;
        c.clear();
        // The guest's own selection has to be gone at once, while the host learns of it through
        // the relay and is given time.
        EXPECT_FALSE(guest_->ws->canvas().text_sel()) << c.name;
        EXPECT_TRUE(pump_until([&] { return !host_shows_selection(); }, 5000)) << c.name;
    }
}

TEST_F(PartyWindow, AGuestsPaletteListsTheHostsFilesAndProposesTheChosenOne) {
    struct Case {
        const char* name;
        bool project_open;
    };
    const Case cases[] = {
        {"joined from the welcome window", false},
        {"joined into its own empty folder", true},
    };
    for (const Case& c : cases) {
        host_and_join(dir_.path() / c.name, c.project_open);
        // The host is kept between the cases along with the block added by the first, so this is 1
        // and then 2.
        const std::size_t before = host_->canvas().blocks().size();
        ui::TestWindow& window = *guest_->window;
        window.key("cmd-p");
        window.type_text("lib");
        // The row's text is the file name followed directly by its folder, "lib.rs" and "src/",
        // with nothing between them.
        EXPECT_EQ(guest_->text(ui::ElementId("palette-row", 0)), "lib.rssrc/") << c.name;
        window.key("enter");
        ASSERT_TRUE(pump_until([&] { return host_->canvas().blocks().size() == before + 1; })) << c.name;
        // The new block is the last one, and std::get throws if it is not a code block.
        const auto& code = std::get<blocks::CodeBlock>(host_->canvas().blocks().back().kind.value);
        EXPECT_EQ(code.title.view(), "src/lib.rs") << c.name;
        EXPECT_EQ(code.source.view(), "fn a() {}\nfn b() {}\n") << c.name;  // the host's file
        ASSERT_TRUE(pump_until([&] { return guest_->ws->canvas().blocks() == host_->canvas().blocks(); })) << c.name;
        EXPECT_FALSE(guest_->ws->overlays().palette()) << c.name;
        guest_->ws->leave_party();
    }
}

// Holds every read of a canvas file until released (at the latest when it goes).
class HeldCanvasReads {
public:
    HeldCanvasReads() {
        // Each held read waits on a copy of the same shared future, so one release lets all of
        // them go.
        canvas_loader::set_read_hold([released = released_.get_future().share()] { released.wait(); });
    }
    ~HeldCanvasReads() {
        // The release has to come before the wait, which would otherwise never end because the
        // reads it waits for are still held.
        release();
        canvas_loader::wait_for_all();
    }
    void release() {
        // A promise can be fulfilled only once and throws the second time. The flag lets a test
        // release early and the destructor still call this.
        if (released_once_) return;
        released_once_ = true;
        released_.set_value();
        // Clearing the hook lets later reads run without a hold.
        canvas_loader::set_read_hold({});
    }

private:
    std::promise<void> released_;
    bool released_once_ = false;
};

// Leaving by the palette's command: the host's canvas goes at once, the window goes on drawing
// while its own canvas file is read (and writes nothing over it), and then shows it.
TEST_F(PartyWindow, LeavingAPartyReadsTheOwnCanvasWhileTheWindowGoesOnAndThenShowsIt) {
    const auto guest_root = dir_.path() / "guest";
    std::filesystem::create_directories(guest_root);
    const auto own_file = guest_root / "canvas.zanfold";
    // Block 7 differs from the host's block 1 in id, so a title lookup tells which of the two
    // canvases is on screen.
    const std::vector<blocks::Block> own = {testing::code_at(7, {{0, 0}, 300, 200}, "fn own() {}\n", "own.rs")};
    ASSERT_TRUE(persist::save(own_file, {{0, 0}, 1.0f}, own));
    // The bytes are kept to show at the end that neither the party nor leaving it rewrote the
    // guest's own file.
    const std::string own_bytes = testing::read_file(own_file);
    host_and_join(guest_root, true);
    Workspace& ws = *guest_->ws;
    ui::TestWindow& window = *guest_->window;
    ASSERT_NE(window.find(ui::ElementId("blk-title", 1)), nullptr);  // the host's block

    // The hold starts after the join, because opening the guest's window may read its canvas file
    // as well. If an assertion fails, its destructor frees the reads before the fixture is torn
    // down.
    HeldCanvasReads held;
    window.key("cmd-p");
    window.type_text(">Leave Party");
    window.draw(true);
    window.key("enter");
    EXPECT_FALSE(ws.party_session().party());
    EXPECT_EQ(guest_->flash(), "Left party");
    ASSERT_TRUE(ws.canvas_loading());
    EXPECT_TRUE(ws.canvas().blocks().empty());
    // Two draws have to add at least two frames while the read is still held, which shows that
    // painting doesn't wait for the file.
    const std::uint64_t frames = window.window().frame_count();
    window.draw(true);
    window.draw(true);
    EXPECT_GE(window.window().frame_count(), frames + 2);
    EXPECT_EQ(window.find(ui::ElementId("blk-title", 1)), nullptr);
    EXPECT_NE(window.find(ui::ElementId("canvas-opening")), nullptr);
    // The canvas is empty at this moment, so a save would replace the file with nothing. The save
    // key is answered with a notice, and the autosave tick starts no write.
    window.key("cmd-s");
    EXPECT_EQ(guest_->flash(), kCanvasStillOpening);
    ws.autosave_tick();
    EXPECT_EQ(ws.canvas_writes_in_flight, 0u);

    held.release();
    // Pumping lets the window take over the finished read; until then it still counts as loading.
    ASSERT_TRUE(pump_until([&] { return !ws.canvas_loading(); }));
    window.draw(true);
    EXPECT_EQ(ws.canvas().blocks(), own);
    EXPECT_NE(window.find(ui::ElementId("blk-title", 7)), nullptr);
    EXPECT_EQ(ws.project().canvas_path(), own_file);
    EXPECT_EQ(testing::read_file(own_file), own_bytes);
}

}  // namespace
}  // namespace zanfold::app
