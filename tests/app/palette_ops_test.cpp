// The command palette's operations on a workspace without a window: its modes and queries, the
// command list, opening and closing, moving the selection, accepting each mode's rows, and the
// settings operations with readable and unreadable settings.
#include "actions/actions.h"
#include "app/palette_ops.h"

#include "app/workspace.h"
#include "model/global_state.h"
#include "support/app_test_support.h"

#include <QApplication>
#include <QFileDialog>

#include <gtest/gtest.h>

#include <fstream>

namespace zanfold::testing {
namespace {

using app::PaletteMode;

// ---- Modes and queries ----

TEST(PaletteMode, FirstByteAsTypedDecidesModeAndQuery) {
    // The two query columns are compared only in the row's own mode: command_query for Commands,
    // recents_query for Recents. Their values in other rows document nothing that is checked. The
    // code column is compared in every row.
    struct Case {
        std::string_view text;
        PaletteMode mode;
        std::string command_query;
        std::string recents_query;
        std::optional<std::string> code;
    };
    const Case cases[] = {
        {"", PaletteMode::Files, "", "", std::nullopt},
        {"main", PaletteMode::Files, "main", "main", std::nullopt},
        {">>> zoom", PaletteMode::Commands, "zoom", ">>> zoom", std::nullopt},
        {" >x", PaletteMode::Files, " >x", ">x", std::nullopt},
        {"@@ Proj", PaletteMode::Recents, "@@ Proj", "proj", std::nullopt},
        {"@", PaletteMode::Recents, "@", "", std::nullopt},
        {"+ ab12 ", PaletteMode::Join, "+ ab12", "+ ab12", "ab12"},
        {"+", PaletteMode::Join, "+", "+", std::nullopt},
        {"+   ", PaletteMode::Join, "+", "+", std::nullopt},
        // A blank before the "+" is a file search: no invite code is read from it.
        {" +abc", PaletteMode::Files, "+abc", "+abc", "abc"},
        {"?", PaletteMode::Agent, "?", "?", std::nullopt},
        {"? open files about zoom", PaletteMode::Agent, "? open files about zoom", "? open files about zoom",
         std::nullopt},
    };
    // join_code is called whatever the mode is, and " +abc" yields "abc" although its mode is
    // Files. A code therefore means something only once palette_mode has said Join, so callers
    // must ask for the mode first.
    for (const Case& c : cases) {
        EXPECT_EQ(app::palette_mode(c.text), c.mode) << c.text;
        if (c.mode == PaletteMode::Commands) EXPECT_EQ(app::command_query(c.text), c.command_query) << c.text;
        if (c.mode == PaletteMode::Recents) EXPECT_EQ(app::recents_query(c.text), c.recents_query) << c.text;
        EXPECT_EQ(app::join_code(c.text), c.code) << c.text;
    }
}

// The query has to arrive lower-cased, which recents_query does; the paths are lower-cased for the
// comparison only. "@@ Proj" becomes "proj", which matches "/srv/PROJECTS", and the result keeps
// the original spelling and order. An empty query lists everything.
TEST(PaletteRecents, QueryMatchesLowerCasedPathsInOrder) {
    const std::vector<std::string> recents = {"/home/u/Proj/zanfold", "/home/u/notes", "/srv/PROJECTS"};
    EXPECT_EQ(app::listed_recents(recents, ""), recents);
    EXPECT_EQ(app::listed_recents(recents, app::recents_query("@@ Proj")),
              (std::vector<std::string>{"/home/u/Proj/zanfold", "/srv/PROJECTS"}));
    // The number of "@" signs, the blanks after them and the letter case make no difference: both
    // texts come down to "proj".
    EXPECT_EQ(app::listed_recents(recents, app::recents_query("@proj")),
              app::listed_recents(recents, app::recents_query("@@  PROJ ")));
    EXPECT_TRUE(app::listed_recents(recents, "nothing").empty());
}

// ---- Workspace operations ----

class PaletteOps : public WorkspaceFixture {
protected:
    // Creates the parent folders first, so rel may name a nested file. The stream is a temporary
    // that closes at the end of its statement, so the text is on disk before a palette opens and
    // collects the files.
    void write_file(const std::string& rel, const std::string& text) {
        const auto path = project_ / rel;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }
    // Needs an open palette, since the pointer is used unchecked. It also puts the selection back
    // to row 0, so a test that wants another row must select it after calling this.
    void type(app::Workspace& ws, std::string_view text) {
        ws.overlays().palette()->input->set_text(text);
        ws.overlays().select_palette_row(0);
    }
    // Recent projects, newest first.
    void set_recents(std::vector<std::string> recents) {
        // Loads the stored state and changes one field, so the other settings survive the save. A
        // failed ASSERT leaves this helper only; the calling test goes on.
        auto state = persist::load_global_state();
        ASSERT_TRUE(state);
        state.value().recent_projects = std::move(recents);
        ASSERT_TRUE(persist::save_global_state(state.value()));
    }
    // Makes the settings file unreadable as settings.
    void break_settings() {
        // The folder may not exist yet when nothing has been saved. The stream then truncates
        // whatever settings were there, and tests compare this exact text later to show that a
        // failed save did not overwrite it.
        std::filesystem::create_directories(home_ / ".zanfold");
        std::ofstream(home_ / ".zanfold" / "state.json") << "{ not json";
    }
    // Reads the raw bytes instead of going through persist, so it also works on settings that
    // cannot be parsed. A file that cannot be opened gives an empty string.
    std::string settings_text() {
        std::ifstream in(home_ / ".zanfold" / "state.json");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Looks through the application's top-level windows because the workspace hands out no pointer
    // to the dialog. The cast gives null for other widgets, and the visibility check passes over
    // dialogs that were already dismissed.
    static QFileDialog* visible_picker() {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<QFileDialog*>(widget); dialog && dialog->isVisible()) return dialog;
        }
        return nullptr;
    }
    // Closes a picker that an accept opened; true when there was one.
    static bool close_picker() {
        QFileDialog* picker = visible_picker();
        if (!picker) return false;
        // EXPECT is needed here: ASSERT returns without a value and would not compile in a
        // function returning bool. Rejecting the dialog ends it without a chosen folder, so no
        // project opens as a side effect.
        EXPECT_EQ(picker->windowTitle().toStdString(), "Choose project folder");
        picker->reject();
        return true;
    }
    // Lists code blocks only, in canvas order. Blocks of other kinds are skipped, so a check that
    // nothing at all was added has to count blocks() instead.
    std::vector<std::string> titles(const app::Workspace& ws) {
        std::vector<std::string> out;
        for (const auto& block : ws.canvas().blocks()) {
            if (const auto* code = std::get_if<blocks::CodeBlock>(&block.kind.value)) out.push_back(code->title.str());
        }
        return out;
    }
};

// Compares the whole list in order, so adding, removing or moving a command means changing this
// test as well. Outside a party there are 17 entries.
TEST_F(PaletteOps, CommandListInItsOrderWithPartyAndSyncDebugVariants) {
    auto ws = open();
    std::vector<std::string_view> actions;
    for (const auto& entry : ws->all_commands()) actions.push_back(entry.action);
    EXPECT_EQ(actions, (std::vector<std::string_view>{
                           actions::StartParty::NAME, actions::HostPartyCustom::NAME, actions::JoinParty::NAME,
                           actions::SetThemeDark::NAME, actions::SetThemeLight::NAME, actions::ToggleTheme::NAME,
                           actions::OpenSettings::NAME, actions::SetAgentApiKey::NAME, actions::SaveCanvas::NAME,
                           actions::OpenProject::NAME, actions::OpenCanvas::NAME, actions::ResetZoom::NAME,
                           actions::ZoomIn::NAME, actions::ZoomOut::NAME, actions::ShowPalette::NAME,
                           actions::OpenAgentHistory::NAME, actions::ToggleSyncDebug::NAME}));
    const auto first = ws->all_commands().front();
    EXPECT_EQ(std::tie(first.label, first.group, first.shortcut),
              std::make_tuple(std::string("Host New Party"), std::string("Party"), std::string("Ctrl+Shift+P")));
    EXPECT_EQ(ws->all_commands().back().label, "Show Sync Debug");

    // The entry keeps its place and its action; only the label follows the overlay's state.
    // Running it twice restores the start state for the party check below.
    ws->run_command(actions::ToggleSyncDebug::NAME);
    EXPECT_TRUE(ws->overlays().show_sync_debug());
    EXPECT_EQ(ws->all_commands().back().label, "Hide Sync Debug");
    ws->run_command(actions::ToggleSyncDebug::NAME);
    EXPECT_FALSE(ws->overlays().show_sync_debug());

    // A party with default values is enough, with no room or connection: the list depends on there
    // being one. "Leave Party" goes in at index 3, behind the three other party commands, which
    // makes 17 + 1 = 18 entries.
    ws->party_session().set_party({});
    const auto in_party = ws->all_commands();
    ASSERT_EQ(in_party.size(), 18u);
    EXPECT_EQ(in_party[3].label, "Leave Party");
    EXPECT_EQ(in_party[3].action, actions::LeaveParty::NAME);
}

TEST_F(PaletteOps, ShowPaletteCollectsFilesOnceAndStartsByProject) {
    write_file("src/main.rs", "fn main() {}\n");
    auto ws = open();
    ws->show_palette();
    ASSERT_TRUE(ws->overlays().palette());
    EXPECT_EQ(ws->overlays().palette()->input->content, "");
    EXPECT_EQ(ws->overlays().palette()->input->placeholder, "Type a file path…");
    EXPECT_EQ(ws->overlays().palette_files(), std::vector<std::string>{"src/main.rs"});

    // A file added later is not offered; a second open replaces the palette with a fresh one.
    write_file("later.rs", "");
    // Leaves text and a selected row behind on purpose. Without them the checks after the second
    // show_palette would also hold for a palette that was merely kept.
    ws->overlays().palette()->input->set_text("abc");
    ws->overlays().select_palette_row(3);
    ws->show_palette();
    EXPECT_EQ(ws->overlays().palette()->input->content, "");
    EXPECT_EQ(ws->overlays().palette()->selected, 0u);
    EXPECT_EQ(ws->overlays().palette_files(), std::vector<std::string>{"src/main.rs"});

    // Without a project: the recent-projects mode and no file list.
    auto blank = open(false, dir_.path());
    blank->show_palette();
    EXPECT_EQ(blank->overlays().palette()->input->content, "@");
    EXPECT_EQ(blank->overlays().palette()->input->placeholder, "Open a project folder…");
    EXPECT_TRUE(blank->overlays().palette_files().empty());
    // Tells "never collected" apart from "collected and found empty", which the empty list alone
    // cannot do.
    EXPECT_FALSE(blank->overlays().files_indexed());
}

TEST_F(PaletteOps, HidePaletteClosesEveryOverlayButThePartyDialog) {
    auto ws = open();
    ws->show_palette();
    ws->overlays().open_creator({});
    ws->overlays().open_comment_menu({});
    ws->overlays().open_block_menu({});
    ws->overlays().open_canvas_menu({});
    ws->overlays().open_provider_menu({});
    ws->overlays().open_model_menu({});
    // Opening the settings also creates the key and name inputs that are checked below.
    ws->open_settings_modal(false);
    ws->overlays().open_party_modal({});
    ws->hide_palette();
    // One negated chain covers seven overlays: a single one still open fails it, but the message
    // will not say which.
    EXPECT_FALSE(ws->overlays().palette() || ws->overlays().creator() || ws->overlays().comment_menu() ||
                 ws->overlays().block_menu() || ws->overlays().canvas_menu() || ws->overlays().provider_menu() ||
                 ws->overlays().model_menu());
    EXPECT_FALSE(ws->overlays().settings_open());
    // The inputs go together with the modal, so text typed but not saved is lost when the palette
    // is hidden.
    EXPECT_FALSE(ws->overlays().settings_key_input() || ws->overlays().settings_name_input());
    EXPECT_TRUE(ws->overlays().party_modal());
}

TEST_F(PaletteOps, SelectionMovesWithinTheModesRowsWithoutWrapping) {
    write_file("a.rs", "");
    write_file("b.rs", "");
    write_file("c+d.rs", "");
    auto ws = open();
    // Written after the workspace was opened, so the "@" rows below show that the palette reads
    // the recents later than that, not once at start.
    set_recents({"/p/one", "/p/two"});
    ws->show_palette();
    struct Case {
        std::string text;
        // Counts selectable rows, not matches. In the recents mode the folder picker always takes
        // row 0, so "@two" has 1 + 1 = 2 rows, and "+" has its join row even without a code.
        std::size_t rows;
    };
    const Case cases[] = {
        {"", 3},       // every file
        {".rs", 3},    //
        {"+", 1},      // the join row, although "+" also matches a file name
        {"+code", 1},  //
        {"?plan", 1},  // the agent note
        {"@", 3},      // the picker and two recents
        {"@two", 2},   //
        {">zoom", 3},  // Reset Zoom, Zoom In, Zoom Out
        {">qqqq", 0},  //
        {" +d", 0},    // a file search for " +d": no name holds the blank
        {"zzz", 0},
    };
    for (const Case& c : cases) {
        type(*ws, c.text);
        EXPECT_EQ(ws->palette_row_count(), c.rows) << c.text;
        // Presses more often than there are rows, to push against the end. With the two rows of
        // "@two", four presses must stop at row 1; a selection that wrapped would be back at 0.
        for (std::size_t i = 0; i < c.rows + 2; ++i) ws->palette_down();
        // The empty list needs its own case: rows is unsigned, so 0 - 1 would become a huge number
        // instead of -1.
        EXPECT_EQ(ws->overlays().palette()->selected, c.rows == 0 ? 0 : c.rows - 1) << c.text;
        for (std::size_t i = 0; i < c.rows + 2; ++i) ws->palette_up();
        EXPECT_EQ(ws->overlays().palette()->selected, 0u) << c.text;
    }
    ws->overlays().close_palette();
    ws->palette_down();  // nothing while closed
    EXPECT_EQ(ws->palette_row_count(), 0u);
}

TEST_F(PaletteOps, AcceptingAFileAddsItsBlockAndClosesThePalette) {
    write_file("src/main.rs", "fn main() {}\n");
    // This name and "c++.txt" both contain "+", so if a lone "+" were treated as a file search,
    // the accept further down would find a file to add.
    write_file("notes a +abc.txt", "plus\n");
    write_file("c++.txt", "cpp\n");
    auto ws = open();
    ws->show_palette();
    type(*ws, "main");
    ws->palette_accept();
    EXPECT_FALSE(ws->overlays().palette());
    ASSERT_EQ(titles(*ws), std::vector<std::string>{"src/main.rs"});
    EXPECT_EQ(std::get<blocks::CodeBlock>(ws->canvas().blocks()[0].kind.value).source.str(), "fn main() {}\n");

    // A selection beyond the matches (typing shortened the list under it) takes the last row,
    // the one drawn selected.
    ws->show_palette();
    type(*ws, "main");
    // One file matches, so row 1 is past the end and the accept falls back to row 0. The same file
    // is added a second time: a file already on the canvas is not refused.
    ws->overlays().select_palette_row(1);
    ws->palette_accept();
    EXPECT_FALSE(ws->overlays().palette());
    EXPECT_EQ(titles(*ws), (std::vector<std::string>{"src/main.rs", "src/main.rs"}));

    // A blank before "+" searches files: the file whose name holds " +abc" is added, no party joined.
    ws->show_palette();
    type(*ws, " +abc");
    ws->palette_accept();
    EXPECT_FALSE(ws->party_session().party());
    EXPECT_EQ(titles(*ws), (std::vector<std::string>{"src/main.rs", "src/main.rs", "notes a +abc.txt"}));

    // "+" alone has no code to join and is not a file search either: Enter changes nothing.
    ws->show_palette();
    // The palette stays open after an accept that does nothing, so the second text can be typed
    // without another show_palette.
    type(*ws, "+");
    ws->palette_accept();
    type(*ws, "+   ");
    ws->palette_accept();
    EXPECT_TRUE(ws->overlays().palette());
    // The three blocks are those of the earlier accepts. Together with the picker check this
    // covers the other things Enter could have done.
    EXPECT_EQ(ws->canvas().blocks().size(), 3u);
    EXPECT_FALSE(close_picker());
}

TEST_F(PaletteOps, AcceptingACommandClosesThePaletteThenRunsIt) {
    auto ws = open();
    // Fixes the start zoom so the result can be computed: one step out divides by 1.2, and 1 / 1.2
    // = 0.8333.
    ws->canvas().set_viewport({{0, 0}, 1.0f});
    ws->show_palette();
    type(*ws, ">>zoom out");
    ws->palette_accept();
    EXPECT_FALSE(ws->overlays().palette());
    EXPECT_FLOAT_EQ(ws->canvas().viewport().zoom, 0.8333333f);

    // "Find File…" reopens a fresh palette after the old one closed.
    ws->show_palette();
    // This shows why the order matters: if the palette were closed after the command had run, the
    // one the command just opened would disappear. The match also ignores letter case.
    type(*ws, ">find file");
    ws->palette_accept();
    ASSERT_TRUE(ws->overlays().palette());
    EXPECT_EQ(ws->overlays().palette()->input->content, "");

    // No matching command: nothing.
    type(*ws, ">qqqq");
    ws->palette_accept();
    EXPECT_TRUE(ws->overlays().palette());
}

TEST_F(PaletteOps, AcceptingAJoinCodeStartsThePartyConnection) {
    auto ws = open();
    // "+" alone has no code: Enter keeps the palette and starts nothing.
    ws->show_palette();
    type(*ws, "+");
    ws->palette_accept();
    EXPECT_TRUE(ws->overlays().palette());
    EXPECT_FALSE(ws->party_session().party());

    // "+ ab12 " joins room "ab12" at the built-in relay as the saved display name.
    type(*ws, "+ ab12 ");
    ws->palette_accept();
    EXPECT_FALSE(ws->overlays().palette());
    ASSERT_TRUE(ws->party_session().party());
    EXPECT_EQ(ws->party_session().party()->room, "ab12");
    EXPECT_EQ(ws->party_session().party()->mode, app::state::PartyMode::Join);
    EXPECT_EQ(ws->party_session().party()->relay_url, std::string(app::state::kDefaultRelayUrl));
    EXPECT_TRUE(ws->party_session().party()->conn);
    // Let the connection attempt end (or the relay welcome us) before the workspace goes.
    EXPECT_TRUE(pump_until([&] {
        return ws->party_session().party()->reconnect_scheduled || !ws->party_session().party()->own_peer_id.empty();
    }));
    ws->leave_party();
    EXPECT_FALSE(ws->party_session().party());
}

TEST_F(PaletteOps, AcceptingRecentsOpensThePickerOrTheProject) {
    auto ws = open();
    const std::filesystem::path alpha = dir_.path() / "recent" / "Alpha", beta = dir_.path() / "recent" / "beta";
    // The folders must really exist, since accepting a recent project checks for its folder before
    // opening it.
    std::filesystem::create_directories(alpha);
    std::filesystem::create_directories(beta);
    set_recents({alpha.string(), beta.string()});
    ws->show_palette();

    type(*ws, "@@ BETA");
    // Row 0 is the picker, so row 1 is the first match. That is beta, although it comes second in
    // the stored list: rows count within the filtered recents.
    ws->overlays().select_palette_row(1);
    ws->palette_accept();
    EXPECT_FALSE(ws->overlays().palette());
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], std::make_pair(beta, false));

    // Beyond the listed recents: the last one, which is drawn selected.
    ws->show_palette();
    type(*ws, "@beta");
    // "@beta" has two rows, the picker and beta, with indices 0 and 1. Index 2 is past the end and
    // is taken as 1, not as the picker.
    ws->overlays().select_palette_row(2);
    ws->palette_accept();
    EXPECT_FALSE(ws->overlays().palette());
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[1], std::make_pair(beta, false));

    // A recent project whose folder is gone opens nothing, and the toast says so.
    std::filesystem::remove_all(beta);
    ws->show_palette();
    type(*ws, "@beta");
    ws->overlays().select_palette_row(1);
    ws->palette_accept();
    EXPECT_EQ(opened.size(), 2u);
    ASSERT_TRUE(ws->overlays().flash_message());
    EXPECT_EQ(ws->overlays().flash_message()->message.view(), beta.string() + " no longer exists");
    // Guards against an accept that creates the missing folder on its way to opening it.
    EXPECT_FALSE(std::filesystem::exists(beta));

    // Row 0, also when nothing matches, is the folder picker.
    ws->show_palette();
    type(*ws, "@nothing");
    ws->palette_accept();
    EXPECT_FALSE(ws->overlays().palette());
    // The picker must be closed here, or it would stay visible and be found by a later
    // close_picker.
    EXPECT_TRUE(close_picker());
    EXPECT_EQ(opened.size(), 2u);
}

TEST_F(PaletteOps, WithoutAProjectAFileSearchAcceptOpensThePicker) {
    auto ws = open(false, dir_.path());
    ws->show_palette();
    // Replaces the "@" that a palette without a project starts with, so this is the file mode with
    // no files to search.
    type(*ws, "main");
    ws->palette_accept();
    EXPECT_FALSE(ws->overlays().palette());
    EXPECT_TRUE(close_picker());
}

TEST_F(PaletteOps, ZoomCommandsKeepTheCentreAndClamp) {
    auto ws = open();
    struct Case {
        std::string_view action;
        // Zooming keeps the world point at the canvas centre, pan + half size / zoom, so the new
        // pan is that point minus half size / new zoom. From pan 0 and zoom 1 the centre is (700,
        // 450); at 1 / 1.2 the half size is (840, 540), which gives pan (-140, -90). The zoom
        // stays between 0.25 and 1.
        blocks::Viewport before, after;
    };
    // The canvas is 1400 × 900 until a render stores another size.
    const Case cases[] = {
        {actions::ZoomOut::NAME, {{0, 0}, 1.0f}, {{-140, -90}, 0.8333333f}},
        {actions::ZoomIn::NAME, {{10, 20}, 1.0f}, {{10, 20}, 1.0f}},  // already at the top
        {actions::ZoomOut::NAME,
         {{0, 0}, 0.3f},
         {{700 / 0.3f - 2800, 450 / 0.3f - 1800}, 0.25f}},  // raised to the bottom
        {actions::ZoomIn::NAME, {{0, 0}, 0.5f}, {{700 / 0.5f - 700 / 0.6f, 450 / 0.5f - 450 / 0.6f}, 0.6f}},
        {actions::ResetZoom::NAME, {{30, 40}, 0.5f}, {{30, 40}, 1.0f}},  // reset keeps the pan
    };
    for (const Case& c : cases) {
        ws->canvas().set_viewport(c.before);
        ws->run_command(c.action);
        EXPECT_NEAR(ws->canvas().viewport().zoom, c.after.zoom, 1e-5) << c.action;
        // The pan gets a wider tolerance than the zoom: it is a difference of values in the
        // thousands, such as 700 / 0.3 - 2800, where float rounding shows much more.
        EXPECT_NEAR(ws->canvas().viewport().pan.x, c.after.pan.x, 0.01) << c.action;
        EXPECT_NEAR(ws->canvas().viewport().pan.y, c.after.pan.y, 0.01) << c.action;
    }
}

TEST_F(PaletteOps, OpenRecentProjectCommandPutsTheAtIntoThePalette) {
    auto ws = open();
    ws->run_command(actions::OpenProject::NAME);
    ASSERT_TRUE(ws->overlays().palette());
    EXPECT_EQ(ws->overlays().palette()->input->content, "@");
    // Checks the second path, with the palette already open: the command replaces typed text
    // instead of adding the "@" to it.
    ws->overlays().palette()->input->set_text("main");
    ws->run_command(actions::OpenProject::NAME);
    EXPECT_EQ(ws->overlays().palette()->input->content, "@");
    // The cursor must stand behind the "@". Text typed in front of it would become the first byte,
    // and that byte decides the mode.
    EXPECT_EQ(ws->overlays().palette()->input->cursor_offset(), 1u);
}

// ---- Settings ----

TEST_F(PaletteOps, ThemeIsStoredAndFlashedOnlyWhenWritten) {
    auto ws = open();
    // Creates an agent input before the switch, so the test covers inputs that already exist and
    // have to be given the new theme. No block with id 5 is needed.
    ws->ensure_agent_input(5);
    ws->set_theme(true);
    EXPECT_TRUE(ws->look().is_light());
    EXPECT_EQ(ws->look().theme(), views::Theme::light());
    EXPECT_EQ(ws->agents().agent_inputs().at(5)->theme, views::Theme::light());
    EXPECT_EQ(ws->visible_flash(std::chrono::steady_clock::now()), "Theme: Light");
    EXPECT_EQ(persist::load_global_state().value().theme, persist::ThemeName::Light);

    ws->run_command(actions::ToggleTheme::NAME);
    EXPECT_FALSE(ws->look().is_light());
    EXPECT_EQ(persist::load_global_state().value().theme, persist::ThemeName::Dark);

    // Unreadable settings: the window switches, the file is left alone and the toast says so.
    break_settings();
    // The window is dark at this point, so the switch to light is a real change even though it
    // cannot be stored.
    ws->set_theme(true);
    EXPECT_TRUE(ws->look().is_light());
    EXPECT_EQ(settings_text(), "{ not json");
    const auto flash = ws->visible_flash(std::chrono::steady_clock::now());
    ASSERT_TRUE(flash);
    // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
    // reason behind it open.
    EXPECT_EQ(flash->rfind("Settings could not be saved: ", 0), 0u) << *flash;
}

TEST_F(PaletteOps, FontFamilyIsStoredAsGiven) {
    auto ws = open();
    // The outer blanks are part of the test: unlike the API key, the family name is not trimmed.
    // The toast therefore shows two blanks after "Font:", one its own and one from the name.
    ws->set_font_family(" Lilex ");
    EXPECT_EQ(persist::load_global_state().value().font_family, " Lilex ");
    EXPECT_EQ(ws->visible_flash(std::chrono::steady_clock::now()), "Font:  Lilex ");

    break_settings();
    ws->set_font_family("Ioskeley Mono");
    EXPECT_EQ(settings_text(), "{ not json");
    EXPECT_EQ(ws->visible_flash(std::chrono::steady_clock::now())->rfind("Settings could not be saved: ", 0), 0u);
}

TEST_F(PaletteOps, AgentApiKeyIsTrimmedStoredOrRemoved) {
    auto ws = open();
    ws->save_agent_api_key();  // no settings modal: nothing
    EXPECT_FALSE(ws->visible_flash(std::chrono::steady_clock::now()));

    ws->run_command(actions::SetAgentApiKey::NAME);
    // ASSERT, because both inputs are used through their pointers from here on.
    ASSERT_TRUE(ws->overlays().settings_open() && ws->overlays().settings_key_input() &&
                ws->overlays().settings_name_input());
    ws->overlays().settings_key_input()->set_text("  sk-123  ");
    ws->save_agent_api_key();
    EXPECT_EQ(ws->look().agent_api_key(), "sk-123");
    EXPECT_EQ(persist::load_global_state().value().agent_api_key, "sk-123");
    EXPECT_EQ(ws->visible_flash(std::chrono::steady_clock::now()), "Agent API key saved");
    // The load above did return the key, so it is stored somewhere other than state.json. Code
    // that reads or copies that file alone will not see it.
    EXPECT_EQ(settings_text().find("sk-123"), std::string::npos) << "the key is kept out of the file";

    // The field never shows the saved key: a blank one keeps it; removing is its own operation.
    ws->overlays().settings_key_input()->set_text("   ");
    ws->save_agent_api_key();
    EXPECT_EQ(ws->look().agent_api_key(), "sk-123");
    EXPECT_EQ(persist::load_global_state().value().agent_api_key, "sk-123");
    ws->remove_agent_api_key();
    EXPECT_EQ(ws->look().agent_api_key(), std::nullopt);
    EXPECT_EQ(persist::load_global_state().value().agent_api_key, std::nullopt);
    EXPECT_EQ(ws->visible_flash(std::chrono::steady_clock::now()), "Saved agent API key removed");

    // Unreadable settings: the key stays with this window and the toast says it was not saved.
    break_settings();
    // The modal and its inputs outlive each save, so the same field can be filled again without
    // reopening the settings.
    ws->overlays().settings_key_input()->set_text("sk-456");
    ws->save_agent_api_key();
    EXPECT_EQ(ws->look().agent_api_key(), "sk-456");
    EXPECT_EQ(settings_text(), "{ not json");
    EXPECT_EQ(ws->visible_flash(std::chrono::steady_clock::now())->rfind("Settings could not be saved: ", 0), 0u);
}

TEST_F(PaletteOps, SettingsModalKeepsItsFieldsWhenOpenedAgain) {
    auto ws = open();
    ws->open_settings_modal(false);
    ASSERT_TRUE(ws->overlays().settings_key_input());
    EXPECT_TRUE(ws->overlays().settings_key_input()->masked);
    ws->overlays().settings_key_input()->set_text("typed");
    ws->overlays().settings_name_input()->set_text("Ada");
    // Opening settings that are already open must not rebuild the inputs, or a half-typed key or
    // name would be lost. The palette behaves the other way: show_palette starts afresh each time.
    ws->run_command(actions::OpenSettings::NAME);
    EXPECT_EQ(ws->overlays().settings_key_input()->content, "typed");
    EXPECT_EQ(ws->overlays().settings_name_input()->content, "Ada");
    EXPECT_TRUE(ws->overlays().settings_open());
}

}  // namespace
}  // namespace zanfold::testing
