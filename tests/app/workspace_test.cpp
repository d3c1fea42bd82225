// Workspace creation, ids, toast, canvas open/save/autosave, projects, drops and text fields.
#include "support/app_test_support.h"
#include "base/project_paths.h"

#include "app/party_routing.h"
#include "app/state.h"
#include "app/text_fields.h"
#include "model/global_state.h"
#include "base/logging.h"
#include "model/canvas_file.h"

#include <QFileDialog>
#include <QPointer>

#include <chrono>
#include <cmath>
#include <set>
#include <type_traits>

namespace zanfold::app {
namespace {

using testing::code_block;
using testing::read_file;
using testing::write_file;

// In the tests below open() gives a window on project_, and open(false) the welcome window without
// a project. Requests for further windows are collected in opened as a folder and a flag, so no
// second window has to appear.
class WorkspaceTest : public testing::WorkspaceFixture {};

// The default view differs from the (-100, -100) and zoom 1 of an empty window, so a test can tell
// a view that was read from one that was filled in. ASSERT_TRUE returns from this helper alone:
// after a failed save the calling test is marked as failed but runs on.
void write_canvas(const std::filesystem::path& path, const std::vector<blocks::Block>& list,
                  blocks::Viewport view = {{5, 6}, 0.5f}) {
    ASSERT_TRUE(persist::save(path, view, list));
}

// Open Canvas, as its action runs it, until its read of the file is in.
void open_canvas_and_wait(Workspace& ws) {
    // The read runs in the background and its result arrives through the event loop, so the loop
    // is pumped until the loading flag drops. The flag also drops when the read fails, which lets
    // the tests use this helper for a missing file.
    ws.open_canvas();
    EXPECT_TRUE(testing::pump_until([&] { return !ws.canvas_loading(); }));
}

// EXPECT_TRUE is used because the ASSERT macros cannot leave a function that returns a value. If
// the state cannot be read, the test is marked as failed and goes on with default settings, since
// taking the value of a failed result is not an option.
persist::GlobalState settings() {
    auto state = persist::load_global_state();
    EXPECT_TRUE(state);
    return state ? state.value() : persist::GlobalState{};
}

// ---- Creation ----

TEST_F(WorkspaceTest, WithoutCanvasFileStartsEmptyAndRecordsItsFolder) {
    auto ws = open();
    EXPECT_TRUE(ws->canvas().blocks().empty());
    EXPECT_EQ(ws->canvas().viewport(), (blocks::Viewport{{-100, -100}, 1.0f}));
    // The counter holds the last id given out, not the next free one: at 0 the first fresh id is
    // 1.
    EXPECT_EQ(ws->canvas().next_id(), 0u);
    EXPECT_FALSE(ws->project().canvas_path());
    EXPECT_EQ(ws->fresh_id(), 1u);
    EXPECT_FALSE(ws->overlays().flash_message());
    EXPECT_EQ(settings().last_project, project_.string());
    EXPECT_TRUE(ws->control_server);
}

// Blocks and comments draw their ids from one counter. Here the ids are 1 and 2 for the blocks and
// 3 and 7 for the comments, so the counter starts at 7 and the next id is 8. Counting blocks alone
// would start it at 2 and hand out 3 again, which a comment already holds.
TEST_F(WorkspaceTest, LoadedCanvasSetsCounterToHighestBlockOrCommentId) {
    auto first = code_block(1, "a.rs", "x\ny\n");
    first.comments = {{3, 0, 0, "x", "c", false}, {7, 1, 1, "y", "d", true}};
    blocks::Block agent;
    agent.id = 2;
    agent.kind.value = blocks::AgentBlock{};
    write_canvas(canvas_file(), {first, agent});
    auto ws = open();
    ASSERT_EQ(ws->canvas().blocks().size(), 2u);
    EXPECT_EQ(ws->canvas().next_id(), 7u);
    EXPECT_EQ(ws->fresh_id(), 8u);
    EXPECT_EQ(ws->project().canvas_path(), canvas_file());
    EXPECT_EQ(ws->canvas().viewport(), (blocks::Viewport{{5, 6}, 0.5f}));
    // Composers are kept by block id, and loading makes one for the agent block, so a canvas read
    // from disk can be typed into without a further step.
    ASSERT_EQ(ws->agents().agent_inputs().count(2), 1u);
    EXPECT_EQ(ws->agents().agent_inputs().at(2)->placeholder, "Steer the agent…");
}

// The canvas path is unset here just as it is for a missing file, yet autosave has to tell the two
// apart: a missing file gets written, an unreadable one must keep its bytes. The added block makes
// sure there is a change that an autosave would otherwise write.
TEST_F(WorkspaceTest, MalformedCanvasGivesEmptyWindowThatSaysWhyAndIsNeverAutosaved) {
    write_file(canvas_file(), "{ not json");
    auto ws = open();
    EXPECT_TRUE(ws->canvas().blocks().empty());
    EXPECT_FALSE(ws->project().canvas_path());
    ASSERT_TRUE(ws->overlays().flash_message());
    EXPECT_EQ(ws->overlays().flash_message()->message.view(),
              "Open failed: " + persist::load(canvas_file()).error().message);
    ws->canvas().mutable_blocks().push_back(code_block(1, "a", "b"));
    EXPECT_TRUE(ws->autosave_tick());
    EXPECT_EQ(read_file(canvas_file()), "{ not json");
}

TEST_F(WorkspaceTest, UnusableLoadedViewIsReplacedByDefaults) {
    // Pan and zoom are judged separately. A zoom of zero or below becomes 1 while the pan (3, 4)
    // from the file stays; further down an infinite pan is replaced while the zoom 4 stays.
    const float zooms[] = {0.0f, -2.0f};
    for (float zoom : zooms) {
        write_canvas(canvas_file(), {code_block(1, "a", "b")}, {{3, 4}, zoom});
        auto ws = open();
        EXPECT_EQ(ws->canvas().viewport().zoom, 1.0f) << zoom;
        EXPECT_EQ(ws->canvas().viewport().pan, (blocks::WorldPoint{3, 4}));
    }
    // A pan too large for a 32-bit float is infinite once read.
    write_file(canvas_file(), R"({"version":1,"viewport":{"pan":{"x":1e300,"y":0},"zoom":4.0},"blocks":[]})");
    auto ws = open();
    // The test accepts two outcomes for such a number: the file loads and the pan falls back to
    // its default, or the file is refused and no path is set. In both the pan must be finite,
    // because an infinite one would spoil every position computed from it.
    if (ws->project().canvas_path()) {
        EXPECT_EQ(ws->canvas().viewport().pan, (blocks::WorldPoint{-100, -100}));
        EXPECT_EQ(ws->canvas().viewport().zoom, 4.0f);
    }
    EXPECT_TRUE(std::isfinite(ws->canvas().viewport().pan.x));
}

TEST_F(WorkspaceTest, SettingsGiveThemeKeyAndProviderCount) {
    struct Case {
        std::optional<persist::ThemeName> theme;
        std::optional<std::string> key;
        bool light;
        std::optional<std::string> held;
    };
    // A key of blanks counts as no key, but a key with other characters is kept as it is, its
    // outer blanks included: " k " stays " k ". A missing theme means dark.
    const Case cases[] = {
        {persist::ThemeName::Light, "   ", true, std::nullopt},
        {persist::ThemeName::Dark, " k ", false, " k "},
        {std::nullopt, std::nullopt, false, std::nullopt},
    };
    // Settings are read when a workspace is created, so each row saves its state first and then
    // opens a new window.
    for (const auto& c : cases) {
        persist::GlobalState state;
        state.theme = c.theme;
        state.agent_api_key = c.key;
        state.providers = {{"a", std::nullopt, "p", "m", std::nullopt, std::nullopt},
                           {"b", std::nullopt, "p", "m", std::nullopt, std::nullopt}};
        ASSERT_TRUE(persist::save_global_state(state));
        auto ws = open();
        EXPECT_EQ(ws->look().is_light(), c.light);
        EXPECT_EQ(ws->look().theme(), c.light ? views::Theme::light() : views::Theme::dark());
        EXPECT_EQ(ws->look().agent_api_key(), c.held);
        EXPECT_EQ(ws->look().provider_count(), 2u);
    }
    // A state file that cannot be parsed does not stop the window. It starts with defaults, dark
    // and with one provider, and the two providers saved by the loop no longer count.
    write_file(home_ / ".zanfold" / "state.json", "{broken");
    auto ws = open();
    EXPECT_EQ(ws->look().provider_count(), 1u);
    EXPECT_FALSE(ws->look().is_light());
}

TEST_F(WorkspaceTest, ControlServerFailureIsLoggedAndTheWindowWorks) {
    // A plain file takes the name of the folder that the control server needs, which makes its
    // start fail. The capture has to exist before open(), because the warning is logged while the
    // workspace is being created.
    write_file(home_ / ".zanfold", "a file where the folder should be");
    log::ScopedCapture capture;
    auto ws = open();
    EXPECT_FALSE(ws->control_server);
    const auto events = capture.with_message("control server: failed to start (MCP disabled this session)");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, log::Level::Warn);
    EXPECT_EQ(events[0].target, "zanfold::app");
    bool has_error = false;
    // The name of the field is checked but not its text, which comes from the failing call and may
    // differ between systems.
    for (const auto& field : events[0].fields) has_error |= field.name == "error";
    EXPECT_TRUE(has_error);
}

TEST_F(WorkspaceTest, FlashShowsTheLatestMessageForThreeSeconds) {
    auto ws = open();
    ws->flash("first");
    ws->flash("second");
    // The test passes its own times, counted from the moment stored with the message, so it needs
    // no waiting. The end is exclusive: at 2999 ms the text is still visible, at exactly 3 seconds
    // it is gone.
    const auto at = ws->overlays().flash_message()->at;
    EXPECT_EQ(ws->visible_flash(at), "second");
    EXPECT_EQ(ws->visible_flash(at + std::chrono::milliseconds(2999)), "second");
    EXPECT_FALSE(ws->visible_flash(at + std::chrono::seconds(3)));
}

TEST(PartyState, IsHostOnlyWhenANamedHostIsThisPeer) {
    struct Case {
        std::string own;
        std::optional<std::string> host;
        bool is_host;
        state::Role role;
    };
    // Two empty ids are equal but name nobody, so a window that has no id yet does not take itself
    // for the host; an empty host id counts like a missing one. Ids are compared with case, which
    // makes "P1" another peer than "p1".
    const Case cases[] = {
        {"", std::nullopt, false, state::Role::NoHost}, {"", "", false, state::Role::NoHost},
        {"p1", "p1", true, state::Role::Host},          {"p1", "p2", false, state::Role::Guest},
        {"p1", "P1", false, state::Role::Guest},
    };
    for (const auto& c : cases) {
        state::PartyState party;
        party.own_peer_id = c.own;
        party.host_id = c.host;
        EXPECT_EQ(party.is_host(), c.is_host) << c.own;
        EXPECT_EQ(state::role_of(party), c.role);
    }
    EXPECT_EQ(state::role_of(std::nullopt), state::Role::Solo);
}

TEST(RouteByRole, RunsTheRouteOfTheWindowsRoleOnly) {
    struct Case {
        std::optional<std::pair<std::string, std::optional<std::string>>> party;  // own id, host id
        std::string route;
    };
    const Case cases[] = {
        {std::nullopt, "solo"},   {{{"p1", std::nullopt}}, "no host"}, {{{"p1", ""}}, "no host"},
        {{{"p1", "p1"}}, "host"}, {{{"p1", "p2"}}, "guest"},
    };
    for (const auto& c : cases) {
        std::optional<state::PartyState> party;
        if (c.party) {
            party.emplace();
            party->own_peer_id = c.party->first;
            party->host_id = c.party->second;
        }
        std::vector<std::string> ran;
        // Each route notes its name and returns how many routes have run so far. The inner lambda
        // takes the name by value, because it runs after the outer call has returned, and the list
        // by reference, because the test reads it afterwards. A second route run by mistake would
        // show as a second name.
        const auto route = [&](const char* name) {
            return [&ran, name] {
                ran.emplace_back(name);
                return ran.size();
            };
        };
        const std::size_t result = route_by_role<std::size_t>(
            party,
            {.solo = route("solo"), .host = route("host"), .guest = route("guest"), .no_host = route("no host")});
        EXPECT_EQ(ran, std::vector<std::string>{c.route}) << c.route;
        EXPECT_EQ(result, 1u);  // the route's own result
    }
}

TEST(RoomCode, SixCharactersFromTheAlphabet) {
    // The 31 characters leave out i, l, o, 0 and 1, which are easily confused when a code is read
    // aloud or copied by hand.
    const std::string alphabet = "abcdefghjkmnpqrstuvwxyz23456789";
    std::set<std::string> seen;
    for (int i = 0; i < 500; ++i) {
        const auto code = state::random_room_code();
        ASSERT_EQ(code.size(), 6u);
        for (char c : code) EXPECT_NE(alphabet.find(c), std::string::npos) << code;
        seen.insert(code);
    }
    // Six places of 31 characters give about 887 million codes, so a repeat among 500 draws is
    // very unlikely. The bound of 490 keeps chance from failing the test and still catches a
    // generator that repeats itself.
    EXPECT_GT(seen.size(), 490u);
}

TEST(DisplayPath, InsideRootShowsTheRestElseTheWholePath) {
    struct Case {
        const char* path;
        const char* root;
        const char* shown;
    };
    // Paths are compared part by part, not as text: "/p2/x" begins with the characters "/p" but
    // does not lie in that folder. A "." part and a slash after the root make no difference.
    const Case cases[] = {
        {"/p/canvas.zanfold", "/p", "canvas.zanfold"},
        {"/p/src/a.rs", "/p/", "src/a.rs"},
        {"/p/./src/a.rs", "/p", "src/a.rs"},
        {"/p2/x", "/p", "/p2/x"},
        {"/other/canvas.zanfold", "/p", "/other/canvas.zanfold"},
    };
    for (const auto& c : cases) EXPECT_EQ(project_paths::display_path(c.path, c.root), c.shown) << c.path;
    EXPECT_TRUE(project_paths::same_path("/a/b/", "/a/./b"));
    EXPECT_FALSE(project_paths::same_path("/a/b", "/a/b/c"));
}

// ---- Open, save, autosave ----

TEST_F(WorkspaceTest, AutosaveWritesFirstThenOnlyOnChange) {
    auto ws = open();
    ASSERT_TRUE(ws->autosave_tick());
    ASSERT_TRUE(testing::wait_for_canvas_writes(*ws));
    const auto loaded = persist::load(canvas_file());
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded.value().blocks.empty());
    EXPECT_EQ(loaded.value().viewport, (blocks::Viewport{{-100, -100}, 1.0f}));
    // The path was unset when the window opened without a file; the first successful write is what
    // sets it.
    EXPECT_EQ(ws->project().canvas_path(), canvas_file());

    // Unchanged: nothing is written (a removed file stays removed).
    std::filesystem::remove(canvas_file());
    ws->autosave_tick();
    ASSERT_TRUE(testing::wait_for_canvas_writes(*ws));
    EXPECT_FALSE(std::filesystem::exists(canvas_file()));

    // Blocks handed out for changing mark the canvas as changed, so the next tick has something to
    // write again.
    ws->canvas().mutable_blocks().push_back(code_block(1, "a", "b"));
    ws->autosave_tick();
    ASSERT_TRUE(testing::wait_for_canvas_writes(*ws));
    ASSERT_TRUE(persist::load(canvas_file()));
    EXPECT_EQ(persist::load(canvas_file()).value().blocks.size(), 1u);
}

TEST_F(WorkspaceTest, AutosaveRunsOnItsTimer) {
    auto ws = open();
    // No tick is called here. The event loop runs for up to five seconds, and the file can come
    // from nothing but the window's own timer.
    EXPECT_TRUE(testing::pump_until([&] { return std::filesystem::exists(canvas_file()); }, 5000));
}

TEST_F(WorkspaceTest, AutosaveNeverWritesForWelcomeWindowOrGuest) {
    auto welcome = open(false);
    welcome->autosave_tick();
    // The counter is read straight after the tick, with no wait: a write that had started would
    // still be counted, since it finishes through the event loop. Waiting first would hide it.
    EXPECT_EQ(welcome->canvas_writes_in_flight, 0u);
    EXPECT_FALSE(std::filesystem::exists(canvas_file()));

    // Nothing listens on port 9 of this machine: the parties never connect, which changes nothing here.
    auto guest = open();
    // The first argument makes this window a guest. What a guest shows is the host's canvas, so
    // writing it would replace the guest's own project file with somebody else's blocks.
    guest->start_party_with(true, "room", "ws://127.0.0.1:9", "me", std::nullopt);
    guest->autosave_tick();
    EXPECT_EQ(guest->canvas_writes_in_flight, 0u);
    EXPECT_FALSE(std::filesystem::exists(canvas_file()));
    ASSERT_TRUE(testing::pump_until([&] { return guest->party_session().party()->reconnect_scheduled; }));
    guest->leave_party();
    // Once out of the party this window would be free to autosave again. Destroying it before the
    // host opens means that a canvas file found later is the host's work.
    guest.reset();

    auto host = open();  // hosting writes the window's own canvas
    host->start_party_with(false, "room", "ws://127.0.0.1:9", "me", std::nullopt);
    host->autosave_tick();
    ASSERT_TRUE(testing::wait_for_canvas_writes(*host));
    EXPECT_TRUE(std::filesystem::exists(canvas_file()));
    ASSERT_TRUE(testing::pump_until([&] { return host->party_session().party()->reconnect_scheduled; }));
    host->leave_party();
}

// The retry cycle in one run: the first tick fails because a file stands where a folder is needed,
// the second because the folder is missing, and the third succeeds once it exists. The canvas is
// not touched in between, so the retries cannot come from a change.
TEST_F(WorkspaceTest, FailedAutosaveIsSaidOnceAndRetried) {
    auto ws = open();
    write_file(dir_.path() / "blocker", "a file, so no folder can be made under it");
    ws->project().set_canvas_path(dir_.path() / "blocker" / "canvas.zanfold");
    ws->autosave_tick();
    ASSERT_TRUE(testing::wait_for_canvas_writes(*ws));
    // The first failure of the run is said, naming the file; the retries after it are silent.
    ASSERT_TRUE(ws->overlays().flash_message());
    const std::string said(ws->overlays().flash_message()->message.view());
    EXPECT_NE(said.find("Autosave failed: "), std::string::npos) << said;
    EXPECT_NE(said.find("canvas.zanfold"), std::string::npos) << said;
    // The message is cleared so that its absence after the next failure proves the silence; the
    // old one would otherwise still be there.
    ws->overlays().clear_flash();
    // No change count is recorded as saved while the write has failed. That keeps the unchanged
    // canvas due for the next tick; recording it too early would lose the content without a word.
    EXPECT_FALSE(ws->project().saved_change_count());
    // The autosave makes no folder: the write fails again, silently, until the folder is there.
    std::filesystem::remove(dir_.path() / "blocker");
    ws->autosave_tick();
    ASSERT_TRUE(testing::wait_for_canvas_writes(*ws));
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "blocker"));
    EXPECT_FALSE(ws->overlays().flash_message());
    std::filesystem::create_directories(dir_.path() / "blocker");
    ws->autosave_tick();  // same text, written now
    ASSERT_TRUE(testing::wait_for_canvas_writes(*ws));
    EXPECT_TRUE(persist::load(dir_.path() / "blocker" / "canvas.zanfold"));
}

// Two opens follow each other. The first finds no file, reports that and leaves the canvas with
// its block as it was. The second succeeds and must drop whatever belonged to the old blocks,
// since a new block could carry the same id and inherit a foreign scroll position or cache entry.
TEST_F(WorkspaceTest, OpenCanvasReportsAndDropsThePerBlockStateOfTheOldCanvas) {
    auto ws = open();
    ws->canvas().mutable_blocks().push_back(code_block(1, "a", "b"));
    open_canvas_and_wait(*ws);
    ASSERT_TRUE(ws->overlays().flash_message());
    // Searching backwards from position 0 can match at the very start and nowhere else, so this
    // tests for a prefix. The rest of the message depends on the system's error text.
    EXPECT_EQ(ws->overlays().flash_message()->message.view().rfind("Open failed: ", 0), 0u)
        << ws->overlays().flash_message()->message.view();
    EXPECT_EQ(ws->canvas().blocks().size(), 1u);

    blocks::Block agent;
    agent.id = 4;
    agent.kind.value = blocks::AgentBlock{};
    write_canvas(canvas_file(), {code_block(2, "c", "d"), agent});
    // 30 lies above the highest id in the file, which is 4. Opening may raise the counter but not
    // lower it, so an id used earlier in this window does not come back for another block.
    ws->canvas().set_next_id(30);
    ws->canvas().select_block(1);
    ws->canvas().set_text_sel(state::TextSelection{1, 0, 0, 0, 1});
    ws->canvas().set_block_scroll(1, 40);
    ws->agents().set_composer(1, ws->new_field(fields::FieldKind::AgentComposer));
    ws->comment_editors().open_editor(9, ws->new_field(fields::FieldKind::NewComment));
    ws->overlays().open_block_menu(state::BlockMenu{std::nullopt, 1, {}, false});
    // Asking for an entry creates it, which gives both caches something to lose. The comment
    // editor under 9 belongs to no comment at all and still has to go.
    ws->canvas().layout_cache()->borrow().entry(1);
    ws->canvas().render_cache()->borrow().entry(1);
    open_canvas_and_wait(*ws);
    EXPECT_EQ(ws->overlays().flash_message()->message, "Opened canvas.zanfold");
    EXPECT_EQ(ws->canvas().blocks().size(), 2u);
    EXPECT_EQ(ws->canvas().next_id(), 30u);  // ids given out before stay used
    EXPECT_FALSE(ws->canvas().selected_block());
    EXPECT_FALSE(ws->canvas().text_sel());
    EXPECT_FALSE(ws->overlays().block_menu());
    EXPECT_TRUE(ws->canvas().block_scroll().empty());
    EXPECT_EQ(ws->canvas().layout_cache()->size(), 0u);
    EXPECT_EQ(ws->canvas().render_cache()->size(), 0u);
    EXPECT_TRUE(ws->comment_editors().comment_inputs().empty());
    EXPECT_EQ(ws->agents().agent_inputs().count(1), 0u);
    EXPECT_EQ(ws->agents().agent_inputs().count(4), 1u);
    EXPECT_EQ(ws->project().canvas_path(), canvas_file());
}

// ---- Removing a block ----

// The ways a block leaves this window's canvas; a reload replaces every block.
struct RemovalPath {
    const char* name;
    bool drops_every_block;
    void (*remove)(Workspace& ws, std::uint64_t id);
};

const RemovalPath kRemovalPaths[] = {
    {"delete alone", false, [](Workspace& ws, std::uint64_t id) { EXPECT_TRUE(ws.delete_block_by_id(id)); }},
    {"delete as host", false,
     [](Workspace& ws, std::uint64_t id) {
         // A party whose own id equals its host id gives this window the host role. The party
         // outlives the removal, which is why the tests drop it at the start of each round.
         ws.party_session().set_party({});
         ws.party_session().live_party()->own_peer_id = "me";
         ws.party_session().live_party()->host_id = "me";
         EXPECT_TRUE(ws.delete_block_by_id(id));
     }},
    {"control remove_block", false,
     [](Workspace& ws, std::uint64_t id) {
         // This is the way a command from outside comes in: the name and a JSON object with the
         // id, answered with an ok flag.
         control::ControlRequest request{"remove_block", json::Value::object()};
         request.args.set("id", id);
         EXPECT_TRUE(ws.apply_control_command(request).ok);
     }},
    {"reload from the canvas file", true, [](Workspace& ws, std::uint64_t) { open_canvas_and_wait(ws); }},
};

// Four ways of removal meet four drags, sixteen rounds in one window. Block 1 goes. A drag that
// names it must end, because its next move would look for a block that is no longer there; a drag
// of block 2 or a pan goes on. The reload ends all four, pans included.
TEST_F(WorkspaceTest, ABlockThatGoesEndsTheDragOfThatBlock) {
    struct Case {
        const char* name;
        state::Drag drag;
        bool ends_with_the_block;
    };
    const Case cases[] = {
        {"moving it", {state::Drag::MoveBlock{1, {5, 5}}}, true},
        {"resizing it", {state::Drag::ResizeBlock{1, {3, 4}, {{0, 0}, 100, 80}}}, true},
        {"moving another block", {state::Drag::MoveBlock{2, {5, 5}}}, false},
        {"panning", {state::Drag::Pan{{0, 0}, {10, 10}}}, false},
    };
    auto ws = open();
    // The file holds block 9 alone, so a reload replaces blocks 1 and 2 together.
    write_canvas(canvas_file(), {code_block(9, "other", "z")});
    for (const RemovalPath& path : kRemovalPaths) {
        for (const Case& c : cases) {
            ws->party_session().drop_party();
            // Assigning the list restores both blocks after the previous round, whichever way that
            // round removed them.
            ws->canvas().mutable_blocks() = {code_block(1, "a", "x"), code_block(2, "b", "y")};
            ws->canvas().set_drag(c.drag);
            path.remove(*ws, 1);
            EXPECT_EQ(ws->canvas().drag().is_none(), c.ends_with_the_block || path.drops_every_block)
                << path.name << ", " << c.name;
        }
    }
}

// Whatever is kept by id is set up twice, for block 1 with comment 5 and for block 2 with comment
// 6. After the removal the first set must be gone and the second untouched. Cleaning up too little
// leaves stale entries, too much loses work on a block that stayed.
TEST_F(WorkspaceTest, ABlockThatGoesTakesWhatIsKeptForItAndOnlyThat) {
    auto ws = open();
    write_canvas(canvas_file(), {code_block(9, "other", "z")});
    for (const RemovalPath& path : kRemovalPaths) {
        ws->party_session().drop_party();
        blocks::Block gone = code_block(1, "a", "x\ny");
        gone.comments.push_back(blocks::Comment{5, 0, 0, "x", "note", false});
        blocks::Block kept = code_block(2, "b", "y");
        kept.comments.push_back(blocks::Comment{6, 0, 0, "y", "other", false});
        ws->canvas().mutable_blocks() = {gone, kept};
        for (std::uint64_t id : {1, 2}) {
            ws->agents().set_composer(id, ws->new_field(fields::FieldKind::AgentComposer));
            ws->canvas().set_block_scroll(id, 40);
            ws->canvas().layout_cache()->borrow().entry(id);
            ws->canvas().render_cache()->borrow().entry(id);
        }
        ws->comment_editors().open_editor(5, ws->new_field(fields::FieldKind::EditComment));
        ws->comment_editors().open_editor(6, ws->new_field(fields::FieldKind::EditComment));
        // The single selections and menus, some on the block that goes, some on the one that stays.
        ws->canvas().set_text_sel(state::TextSelection{1, 0, 0, 0, 1});
        // State that exists once per window cannot be set up for both blocks, so it is shared out:
        // text selection, block menu and provider menu point at block 1 and must go; selected
        // block, comment menu and model menu point at block 2 and must stay.
        ws->canvas().select_block(2);
        ws->overlays().open_block_menu(state::BlockMenu{std::nullopt, 1, {}, false});
        ws->overlays().open_comment_menu(state::CommentMenu{2, 6, false, false, {}});
        ws->overlays().open_provider_menu(state::AgentMenu{1, {}});
        ws->overlays().open_model_menu(state::AgentMenu{2, {}});

        path.remove(*ws, 1);

        // The expected count for block 2: one entry after a single removal, none after a reload,
        // which takes block 2 away as well.
        const std::size_t other = path.drops_every_block ? 0u : 1u;
        SCOPED_TRACE(path.name);
        EXPECT_EQ(ws->agents().agent_inputs().count(1), 0u);
        EXPECT_EQ(ws->agents().agent_inputs().count(2), other);
        EXPECT_EQ(ws->comment_editors().comment_inputs().count(5), 0u);
        EXPECT_EQ(ws->comment_editors().comment_inputs().count(6), other);
        EXPECT_EQ(ws->canvas().block_scroll().count(1), 0u);
        EXPECT_EQ(ws->canvas().block_scroll().count(2), other);
        EXPECT_FALSE(ws->canvas().layout_cache()->find(1));
        EXPECT_EQ(ws->canvas().layout_cache()->find(2) != nullptr, !path.drops_every_block);
        EXPECT_FALSE(ws->canvas().render_cache()->find(1));
        EXPECT_EQ(ws->canvas().render_cache()->find(2) != nullptr, !path.drops_every_block);
        EXPECT_FALSE(ws->canvas().text_sel());
        EXPECT_FALSE(ws->overlays().block_menu());
        EXPECT_FALSE(ws->overlays().provider_menu());
        EXPECT_EQ(ws->canvas().selected_block().has_value(), !path.drops_every_block);
        EXPECT_EQ(ws->overlays().comment_menu().has_value(), !path.drops_every_block);
        EXPECT_EQ(ws->overlays().model_menu().has_value(), !path.drops_every_block);
        EXPECT_EQ(ws->find_block(1), nullptr);
    }
}

// Three outcomes of an explicit save. Inside the project the message gives the short name, outside
// it the full path. A missing folder is not created but reported, and the chosen path stays set,
// so a later save goes to the same place.
TEST_F(WorkspaceTest, SaveCanvasReportsItsOutcome) {
    auto ws = open();
    ws->canvas().mutable_blocks().push_back(code_block(1, "a", "b"));
    ws->save_canvas();
    ASSERT_TRUE(testing::wait_for_canvas_writes(*ws));
    EXPECT_EQ(ws->overlays().flash_message()->message, "Saved → canvas.zanfold");
    EXPECT_EQ(persist::load(canvas_file()).value().blocks.size(), 1u);

    ws->project().set_canvas_path(dir_.path() / "missing-folder" / "canvas.zanfold");
    ws->save_canvas();
    ASSERT_TRUE(testing::wait_for_canvas_writes(*ws));
    EXPECT_EQ(ws->overlays().flash_message()->message.view().rfind("Save failed: ", 0), 0u);
    EXPECT_EQ(ws->project().canvas_path(), dir_.path() / "missing-folder" / "canvas.zanfold");

    ws->project().set_canvas_path(dir_.path() / "elsewhere.zanfold");
    ws->save_canvas();
    ASSERT_TRUE(testing::wait_for_canvas_writes(*ws));
    EXPECT_EQ(ws->overlays().flash_message()->message.view(),
              "Saved → " + (dir_.path() / "elsewhere.zanfold").string());
}

// Without a project there is no place to write to. The window asks for a project, and its block
// stays unsaved.
TEST_F(WorkspaceTest, SaveInWelcomeWindowWritesNothing) {
    auto ws = open(false);
    ws->canvas().mutable_blocks().push_back(code_block(1, "a", "b"));
    ws->save_canvas();
    EXPECT_EQ(ws->overlays().flash_message()->message, "Open a project first");
    EXPECT_FALSE(std::filesystem::exists(canvas_file()));
}

// ---- Projects ----

TEST_F(WorkspaceTest, RecentProjectsNewestFirstAtMostTen) {
    // Eleven folders go in, p0 to p10, and the list keeps ten. With the newest first, p10 leads,
    // p1 ends it and p0 has dropped out. Recording p5 again moves it to the front without a second
    // entry, so the length stays at ten.
    for (int i = 0; i < 11; ++i) Workspace::record_project_in_global_state(dir_.path() / ("p" + std::to_string(i)));
    auto list = settings().recent_projects;
    ASSERT_EQ(list.size(), 10u);
    EXPECT_EQ(list.front(), (dir_.path() / "p10").string());
    EXPECT_EQ(list.back(), (dir_.path() / "p1").string());
    Workspace::record_project_in_global_state(dir_.path() / "p5");
    list = settings().recent_projects;
    EXPECT_EQ(list.size(), 10u);
    EXPECT_EQ(list.front(), (dir_.path() / "p5").string());
    EXPECT_EQ(std::count(list.begin(), list.end(), (dir_.path() / "p5").string()), 1);
}

TEST_F(WorkspaceTest, OpenProjectWithOpensAWindowUnlessItIsThisProject) {
    auto ws = open();
    // The added slash makes the text differ from the window's own folder while the place is the
    // same; a comparison of strings would open the project a second time.
    ws->open_project_with(project_.string() + "/", false);
    EXPECT_TRUE(opened.empty());

    auto welcome = open(false);
    // The palette is opened first so that its closing can be seen. Opening a project from the
    // welcome window also dismisses the welcome and records the folder among the recent ones.
    welcome->overlays().open_palette(state::CommandPalette{welcome->new_field(fields::FieldKind::PaletteWelcome), 0});
    welcome->open_project_with(project_, false);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].first, project_);
    EXPECT_FALSE(opened[0].second);
    EXPECT_TRUE(welcome->project().welcome_dismissed());
    EXPECT_FALSE(welcome->overlays().palette());
    EXPECT_EQ(settings().recent_projects.front(), project_.string());
}

TEST_F(WorkspaceTest, FolderPickerOpensTheChosenFolder) {
    auto ws = open();
    const auto chosen = dir_.path() / "chosen";
    std::filesystem::create_directories(chosen);
    // The refused dialog comes first: had it opened a folder, two entries would be counted at the
    // end and the first would not be the chosen one.
    for (bool accept : {false, true}) {
        ws->pick_folder_via_system_dialog();
        QFileDialog* dialog = nullptr;
        // The call returns while the dialog is still open, so the test has to find it among the
        // application's top-level widgets.
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* found = qobject_cast<QFileDialog*>(widget); found && found->isVisible()) dialog = found;
        }
        ASSERT_TRUE(dialog);
        EXPECT_EQ(dialog->windowTitle(), "Choose project folder");
        EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
        const QPointer<QFileDialog> closing = dialog;
        if (accept) {
            dialog->setDirectory(QString::fromStdString(dir_.path().string()));
            dialog->selectFile(QString::fromStdString(chosen.string()));
            // QFileDialog::accept is protected, but it is a slot, so it can still be called by
            // name.
            QMetaObject::invokeMethod(dialog, "accept");
        } else {
            dialog->reject();
        }
        // QPointer turns null when its object is destroyed. Waiting for that shows that a closed
        // dialog is not leaked and keeps the next round from finding the old one.
        EXPECT_TRUE(testing::pump_until([&] { return closing.isNull(); }));  // closed and deleted
    }
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_TRUE(project_paths::same_path(opened[0].first, chosen));
    EXPECT_FALSE(opened[0].second);
}

TEST_F(WorkspaceTest, DroppedFolderOpensAsProjectWithPalette) {
    auto ws = open();
    const auto a = dir_.path() / "a", b = dir_.path() / "b";
    std::filesystem::create_directories(a);
    std::filesystem::create_directories(b);
    write_file(project_ / "f.txt", "text");
    // One folder in the drop decides the whole of it: the first folder, a, is opened, while the
    // file before it and the second folder are ignored. The flag recorded with it is true here,
    // unlike in the other ways of opening.
    ws->on_paths_dropped({project_ / "f.txt", a, b});
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].first, a);
    EXPECT_TRUE(opened[0].second);
    EXPECT_TRUE(ws->canvas().blocks().empty());
}

TEST_F(WorkspaceTest, DroppedFilesBecomeCodeBlocksInDropOrder) {
    auto ws = open();
    write_file(project_ / "src" / "one.rs", "fn one() {}");
    write_file(project_ / "two.py", "two = 2");
    write_file(dir_.path() / "outside.txt", "out");
    // The length is given because the string contains a zero byte, at which a plain literal would
    // end. The bytes are not valid UTF-8, so the file cannot be shown as text.
    write_file(project_ / "binary.bin", std::string("\xff\xfe\x00", 3));
    write_file(project_ / "huge.txt", std::string(kMaxDroppedFileBytes + 1, 'x'));
    ws->on_paths_dropped({project_ / "src" / "one.rs", project_ / "binary.bin", project_ / "two.py",
                          dir_.path() / "outside.txt", project_ / "missing.txt", project_ / "huge.txt"});
    // Six paths give four blocks. The binary file and the missing one are passed over without a
    // message and without using up an id, so the ids run from 1 to 4. The file one byte over the
    // limit does get a block, holding a note in place of its content.
    ASSERT_EQ(ws->canvas().blocks().size(), 4u);
    const auto& first = std::get<blocks::CodeBlock>(ws->canvas().blocks()[0].kind.value);
    EXPECT_EQ(first.title, "src/one.rs");
    EXPECT_EQ(first.language, blocks::Language::Rust);
    EXPECT_EQ(first.source, "fn one() {}");
    EXPECT_EQ(std::get<blocks::CodeBlock>(ws->canvas().blocks()[1].kind.value).title, "two.py");
    EXPECT_EQ(std::get<blocks::CodeBlock>(ws->canvas().blocks()[2].kind.value).title.view(),
              (dir_.path() / "outside.txt").string());
    EXPECT_EQ(std::get<blocks::CodeBlock>(ws->canvas().blocks()[3].kind.value).source, "// file too large (2048 KB)");
    EXPECT_EQ(ws->canvas().selected_block(), ws->canvas().blocks().back().id);
    EXPECT_FALSE(ws->overlays().flash_message());
    std::set<std::uint64_t> ids;
    for (const auto& block : ws->canvas().blocks()) ids.insert(block.id);
    EXPECT_EQ(ids, (std::set<std::uint64_t>{1, 2, 3, 4}));
}

// ---- Placement ----

TEST_F(WorkspaceTest, PlacementStaysInsideTheViewAndAvoidsBlocks) {
    auto ws = open();
    ws->canvas().set_viewport({{0, 0}, 1.0f});
    EXPECT_EQ(ws->place_new_rect(100, 100, 540, 360), (blocks::WorldRect{{100, 100}, 540, 360}));
    // A size below 80 × 60 is raised to that minimum.
    EXPECT_EQ(ws->place_new_rect(100, 100, 10, 10), (blocks::WorldRect{{100, 100}, 80, 60}));
    // A margin of 42 is kept to the edges: x = -500 is pulled to 42, and y = 5000 to 900 - 360 -
    // 42 = 498. The margin is measured on the screen, so at zoom 0.5 it is 42 / 0.5 = 84 in world
    // units.
    EXPECT_EQ(ws->place_new_rect(-500, 5000, 540, 360), (blocks::WorldRect{{42, 900 - 360 - 42}, 540, 360}));
    ws->canvas().set_zoom(0.5f);
    EXPECT_EQ(ws->place_new_rect(0, 0, 100, 100).origin, (blocks::WorldPoint{84, 84}));
    ws->canvas().set_zoom(1.0f);
    EXPECT_EQ(ws->place_new_rect(0, 0, 3000, 100).origin.x, 42.0f);  // wider than the view

    ws->canvas().mutable_blocks().push_back(code_block(1, "a", "b", {{42, 42}, 300, 200}));
    // One step of the search is the size plus 28, here 328 across and 228 down. Going left or up
    // from (42, 42) is clamped back onto the taken place, so the first free one is straight below,
    // at y = 270.
    const auto placed = ws->place_new_rect(42, 42, 300, 200);
    EXPECT_EQ(placed.origin, (blocks::WorldPoint{42, 42 + 200 + 28}));  // ring 1, dx -1 clamps, dy 1 is free
    // Touching the gap exactly counts as free.
    EXPECT_EQ(ws->place_new_rect(42 + 300 + 56, 42, 300, 200).origin, (blocks::WorldPoint{42 + 300 + 56, 42}));
}

// The ring search from the wanted place, then the top-left and the centre of the view; the least
// overlap on ties the earliest; a view that holds no free place gives the start rectangle.
TEST_F(WorkspaceTest, PlacementSearchesRingsForTheLeastOverlap) {
    struct Case {
        const char* name;
        blocks::Viewport view;
        ui::Size canvas;
        std::vector<blocks::WorldRect> taken;
        blocks::WorldRect wanted;
        blocks::WorldPoint expected;
    };
    const blocks::Viewport one{{0, 0}, 1.0f};
    const ui::Size wide{1400, 900};
    // The tie row worked out: x may run from 42 to 400 - 80 - 42 = 278, in steps of 80 + 28 = 108.
    // The places are 42, 150, 258 and then 366, clamped to 278. There the block, which ends at
    // 300, covers just 22 of the width, and y = 42 is met first.
    const Case cases[] = {
        {"at zoom 0.25 the margin is 168", {{0, 0}, 0.25f}, wide, {}, {{0, 0}, 100, 100}, {168, 168}},
        {"the visible area starts at the pan", {{-500, 300}, 1.0f}, wide, {}, {{-1000, 0}, 100, 100}, {-458, 342}},
        // Ring 1 goes column by column: (-1, -1) first.
        {"the first free cell of ring 1", one, wide, {{{500, 300}, 300, 200}}, {{500, 300}, 300, 200}, {172, 72}},
        // (-1, -1) taken too: (-1, 0) comes next, before (0, -1).
        {"dy varies before dx",
         one,
         wide,
         {{{500, 300}, 300, 200}, {{172, 72}, 300, 200}},
         {{500, 300}, 300, 200},
         {172, 300}},
        // A 300-wide block over a 400 × 300 view: every 80 × 60 place overlaps; x = 278 the least.
        {"the least overlap wins, the earliest on ties",
         one,
         {400, 300},
         {{{0, 0}, 300, 300}},
         {{42, 42}, 80, 60},
         {278, 42}},
        {"none beats the start: the start", one, wide, {{{0, 0}, 1400, 900}}, {{100, 100}, 300, 200}, {100, 100}},
        // A 300 × 200 view cannot hold 700 × 460: the top-left margin, whatever is there.
        {"larger than the view", one, {300, 200}, {{{60, 60}, 100, 80}}, {{400, 300}, 700, 460}, {42, 42}},
        {"an empty view", one, {0, 0}, {{{60, 60}, 100, 80}}, {{400, 300}, 700, 460}, {42, 42}},
        {"a wanted place that is not finite is pulled inside", one, wide, {}, {{NAN, INFINITY}, 100, 100}, {42, 758}},
    };
    auto ws = open();
    for (const Case& c : cases) {
        // View, window size and blocks are all reset for each row, because the search depends on
        // the three together and the workspace is shared.
        ws->canvas().set_viewport(c.view);
        ws->canvas().resize_window(c.canvas.width, c.canvas.height);
        ws->canvas().mutable_blocks().clear();
        std::uint64_t id = 0;
        for (const auto& rect : c.taken) ws->canvas().mutable_blocks().push_back(code_block(++id, "t", "x", rect));
        const blocks::WorldRect& w = c.wanted;
        const blocks::WorldRect placed = ws->place_new_rect(w.origin.x, w.origin.y, w.width, w.height);
        EXPECT_EQ(placed, (blocks::WorldRect{c.expected, std::max(w.width, 80.0f), std::max(w.height, 60.0f)}))
            << c.name;
    }
}

TEST_F(WorkspaceTest, PlacedRequestsAndBlocksAtTheViewCentre) {
    auto ws = open();
    ws->canvas().set_viewport({{0, 0}, 1.0f});
    ws->canvas().mutable_blocks().push_back(code_block(1, "a", "b", {{500, 300}, 300, 200}));
    // Each kind of request gets its rect placed; its other fields stay.
    const party::AddSpec requests[] = {
        {party::AddSpec::File{"src/a.rs", {{500, 300}, 300, 200}}},
        {party::AddSpec::Diff{"t", "d", {{500, 300}, 300, 200}}},
        {party::AddSpec::Agent{{{500, 300}, 10, 10}, "hi"}},
    };
    for (const party::AddSpec& request : requests) {
        const party::AddSpec placed = ws->place_add_spec(request);
        ASSERT_EQ(placed.value.index(), request.value.index());
        std::visit(
            [&](const auto& got) {
                using T = std::decay_t<decltype(got)>;
                T want = std::get<T>(request.value);
                // The expected rect comes from the same search on the same canvas. That works
                // because placing a request adds no block, so both calls see the same taken
                // places. The check for a difference before it matters: without a real move the
                // comparison would hold even if nothing were placed.
                want.rect =
                    ws->place_new_rect(want.rect.origin.x, want.rect.origin.y, want.rect.width, want.rect.height);
                EXPECT_NE(want.rect, std::get<T>(request.value).rect);
                EXPECT_EQ(got.rect, want.rect);
                if constexpr (std::is_same_v<T, party::AddSpec::File>) EXPECT_EQ(got.path, "src/a.rs");
                if constexpr (std::is_same_v<T, party::AddSpec::Diff>) EXPECT_EQ(got.diff, "d");
                if constexpr (std::is_same_v<T, party::AddSpec::Agent>) EXPECT_EQ(got.initial_prompt, "hi");
            },
            placed.value);
    }

    // Alone: a 700 × 460 code block centred in the 1400 × 900 view, on top and selected.
    ws->canvas().mutable_blocks().clear();
    ws->canvas().set_next_id(4);
    ws->add_code_block_at_viewport_center("src/lib.py", "print(1)\n");
    ASSERT_EQ(ws->canvas().blocks().size(), 1u);
    const blocks::Block& added = ws->canvas().blocks().back();
    EXPECT_EQ(added.id, 5u);
    // Centred means (1400 - 700) / 2 = 350 and (900 - 460) / 2 = 220. The id is 5 because the
    // counter was set to 4 just before.
    EXPECT_EQ(added.rect, (blocks::WorldRect{{350, 220}, 700, 460}));
    EXPECT_EQ(ws->canvas().selected_block(), 5u);
    const auto& code = std::get<blocks::CodeBlock>(added.kind.value);
    EXPECT_EQ(code.title, "src/lib.py");
    EXPECT_EQ(code.source, "print(1)\n");
    EXPECT_EQ(code.language, blocks::Language::Python);
    EXPECT_EQ(code.starting_line, 1u);

    // In a party that knows no host nothing is added.
    ws->party_session().set_party({});
    // An own id without a host id gives the role NoHost. Nobody could confirm a new block then, so
    // the canvas stays at one block.
    ws->party_session().live_party()->own_peer_id = "me";
    ws->add_code_block_at_viewport_center("src/other.py", "x");
    EXPECT_EQ(ws->canvas().blocks().size(), 1u);
}

// Alone or as host a deletion also clears what is kept under an id that names no block (and a
// host announces it); a party without a host deletes nothing.
TEST_F(WorkspaceTest, DeletingRunsItsStepsEvenForAnIdWithoutABlock) {
    auto ws = open();
    ws->canvas().mutable_blocks() = {code_block(1, "a", "x")};
    // State is laid down under 7 while the canvas holds block 1 alone. The deletion returns false,
    // as no block went, and still clears the scroll, the caches and both selections.
    ws->canvas().set_block_scroll(7, 40);
    ws->canvas().layout_cache()->borrow().entry(7);
    ws->canvas().render_cache()->borrow().entry(7);
    ws->canvas().set_text_sel(state::TextSelection{7, 0, 0, 0, 1});
    ws->canvas().select_block(7);
    EXPECT_FALSE(ws->delete_block_by_id(7)) << "no block was removed";
    EXPECT_EQ(ws->canvas().block_scroll().count(7), 0u);
    EXPECT_FALSE(ws->canvas().layout_cache()->find(7));
    EXPECT_FALSE(ws->canvas().render_cache()->find(7));
    EXPECT_FALSE(ws->canvas().text_sel());
    EXPECT_FALSE(ws->canvas().selected_block());
    EXPECT_EQ(ws->canvas().blocks().size(), 1u);

    ws->party_session().set_party({});
    ws->party_session().live_party()->own_peer_id = "me";
    ws->canvas().select_block(1);
    // The same call in a party without a host stops before its first step: the block and even the
    // selection of it remain, so the canvas does not drift from the one the party shares.
    EXPECT_FALSE(ws->delete_block_by_id(1));
    EXPECT_EQ(ws->canvas().blocks().size(), 1u);
    EXPECT_EQ(ws->canvas().selected_block(), 1u);
}

// ---- Text fields ----

TEST_F(WorkspaceTest, FieldTableGivesEachFieldItsStart) {
    struct Case {
        fields::FieldKind kind;
        const char* given;
        const char* placeholder;
        bool multiline, bare;
        float font;
        const char* text;
        views::ByteRange selected;
    };
    // Rows to look at twice: the settings key is given a saved key but starts empty, so the key is
    // not put on show. The welcome palette starts with "@" and the caret behind it. Room name and
    // edited comment start fully selected, so typing replaces them, while the other given texts
    // have the caret at their end.
    const Case cases[] = {
        {fields::FieldKind::PaletteProject, "", "Type a file path…", false, false, 13, "", {0, 0}},
        {fields::FieldKind::PaletteWelcome, "", "Open a project folder…", false, false, 13, "@", {1, 1}},
        {fields::FieldKind::CreatorFile, "", "Open a file…", false, false, 13, "", {0, 0}},
        {fields::FieldKind::CreatorDiff, "", "Diff name or branch…", false, false, 13, "", {0, 0}},
        {fields::FieldKind::SettingsKey, "saved-key", "paste agent API key…", false, true, 12, "", {0, 0}},
        {fields::FieldKind::SettingsName, "Bo", "Your name…", false, true, 12, "Bo", {2, 2}},
        {fields::FieldKind::PartyRoom, "abc234", "Room name", false, false, 13, "abc234", {0, 6}},
        {fields::FieldKind::PartyRelay, "wss://r", "Relay URL (wss://…)", false, false, 13, "wss://r", {7, 7}},
        {fields::FieldKind::PartyName, "Al", "Your name", false, false, 13, "Al", {2, 2}},
        {fields::FieldKind::NewComment, "", "Write a comment…", true, false, 13, "", {0, 0}},
        {fields::FieldKind::EditComment, "body", "Edit comment…", true, false, 13, "body", {0, 4}},
        {fields::FieldKind::AgentComposer, "", "Steer the agent…", true, true, 13, "", {0, 0}},
    };
    auto ws = open();
    for (const auto& c : cases) {
        const auto field = ws->new_field(c.kind, c.given);
        EXPECT_EQ(field->placeholder, c.placeholder);
        EXPECT_EQ(field->multiline, c.multiline) << c.placeholder;
        EXPECT_EQ(field->bare, c.bare) << c.placeholder;
        EXPECT_EQ(field->font_size, c.font) << c.placeholder;
        EXPECT_EQ(field->content, c.text) << c.placeholder;
        EXPECT_EQ(field->selected_range, c.selected) << c.placeholder;
        EXPECT_EQ(field->theme, ws->look().theme());
    }
}

TEST_F(WorkspaceTest, FieldChangesKeepTypedText) {
    auto ws = open();
    auto composer = ws->new_field(fields::FieldKind::AgentComposer);
    // Text coming from elsewhere fills the field just while it is empty, with the caret after its
    // 9 bytes. Once something has been typed, the call changes nothing and returns false, so a
    // late arrival cannot wipe out the user's words.
    EXPECT_TRUE(fields::set_text_when_empty(*composer, "from host"));
    EXPECT_EQ(composer->content, "from host");
    EXPECT_EQ(composer->selected_range, (views::ByteRange{9, 9}));
    composer->content = "typed";
    EXPECT_FALSE(fields::set_text_when_empty(*composer, "again"));
    EXPECT_EQ(composer->content, "typed");

    auto creator = ws->new_field(fields::FieldKind::CreatorFile);
    // The mode change swaps the hint in the existing field. Making a new field for it would lose
    // the typed text.
    fields::set_placeholder_by_mode(*creator, state::CreatorMode::Diff);
    EXPECT_EQ(creator->placeholder, "Diff name or branch…");
}

}  // namespace
}  // namespace zanfold::app
