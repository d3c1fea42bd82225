// The helpers every way of starting a party shares: room names, host tokens, the default name.
#include "support/app_test_support.h"
#include "support/scoped_env.h"
#include "support/render_test_support.h"
#include "app/party_lifecycle.h"
#include "app/workspace.h"
#include "model/canvas_file.h"
#include "model/global_state.h"
#include "model/secret_store.h"
#include "support/relay_process.h"
#include "ui/app.h"

#include <fmt/format.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <set>
#include <string>

namespace zanfold::app::party_lifecycle {
namespace {

TEST(SanitizeRoom, KeepsLettersDigitsAndUnderscoresJoinedByOneHyphen) {
    const struct {
        std::string typed;
        std::optional<std::string> room;
    } cases[] = {
        {"  My Team!! Room", "my-team-room"},
        {"My Room", "my-room"},
        {"---", std::nullopt},
        {"!!!", std::nullopt},
        {"", std::nullopt},
        {"\xC3\x9C"
         "ber_Team",
         "ber_team"},  // a non-ASCII letter is a separator
        {"a--b  c", "a-b-c"},
        {std::string(50, 'x'), std::string(40, 'x')},
        {std::string(39, 'x') + " yy", std::string(39, 'x')},  // cut at 40, then no trailing "-"
        {"bad\xFF"
         "byte",
         "bad-byte"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(sanitize_room(c.typed), c.room);
    }
}

TEST(RandomToken, IsTwentyFourLowerCaseLettersOrDigitsAndFreshEachTime) {
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        const std::string token = random_token();
        ASSERT_EQ(token.size(), 24u);
        for (char c : token) EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) << token;
        seen.insert(token);
    }
    EXPECT_EQ(seen.size(), 20u);
}

// USER and USERNAME are unset for each test; a test sets them with scoped changes of its own.
class DisplayName : public testing::WorkspaceFixture {
protected:
    void save_name(std::optional<std::string> name) {
        auto settings = persist::load_global_state();
        ASSERT_TRUE(settings);
        settings.value().display_name = std::move(name);
        ASSERT_TRUE(persist::save_global_state(settings.value()));
    }
    testing::ScopedEnv no_user_{"USER", std::nullopt};
    testing::ScopedEnv no_username_{"USERNAME", std::nullopt};
};

TEST_F(DisplayName, SavedNameThenUserThenUsernameThenGuest) {
    std::optional<testing::ScopedEnv> user, username;
    user.emplace("USER", "");
    username.emplace("USERNAME", "win");
    save_name(" Ann ");
    EXPECT_EQ(saved_display_name(), " Ann ");  // as stored, untrimmed
    save_name("   ");
    EXPECT_EQ(saved_display_name(), "");  // USER set, even empty
    user.reset();                         // unset again
    EXPECT_EQ(saved_display_name(), "win");
    username.reset();
    EXPECT_EQ(saved_display_name(), "guest");
}

TEST_F(DisplayName, AVariableThatIsNotUtf8CountsAsUnsetAsAtStartUp) {
    save_name(std::nullopt);
    ::setenv("USER", "\xff\xfe", 1);
    ::setenv("USERNAME", "win", 1);
    EXPECT_EQ(saved_display_name(), "win");
    EXPECT_EQ(saved_display_name(), display_name_fallback(persist::load_global_state()));
    ::setenv("USERNAME", "\xc3", 1);
    EXPECT_EQ(saved_display_name(), "guest");
}

}  // namespace
}  // namespace zanfold::app::party_lifecycle

namespace zanfold::app {
namespace {

// A window starting and leaving parties; its connection points at a port nobody listens on, as
// what is checked here happens before and after any network traffic.
class PartyStart : public testing::WorkspaceFixture {
protected:
    static constexpr const char* kDeadRelay = "ws://127.0.0.1:9";
    void SetUp() override {
        WorkspaceFixture::SetUp();
        ws = open_with_clipboard();
    }
    std::shared_ptr<Workspace> open_with_clipboard() {
        WorkspaceHost host;
        host.clipboard = &clipboard;
        return Workspace::create(project_, true, std::move(host));
    }
    // Confirms the dialog; the toast it left, before the connection's failure replaces it.
    std::string confirm(bool join, std::string room, std::string relay = kDeadRelay) {
        ws->open_party_modal(join);
        ws->overlays().party_modal()->room->set_text(room);
        ws->overlays().party_modal()->relay->set_text(relay);
        ws->confirm_party_modal();
        std::string shown = flash_text();
        settle();
        return shown;
    }
    // The connection attempt to the dead relay has ended (its failure reached the pump), so no
    // connection is still starting when the test ends.
    void settle() {
        if (ws->party_session().party())
            EXPECT_TRUE(testing::pump_until([&] { return ws->party_session().party()->reconnect_scheduled; }));
    }
    void TearDown() override {
        if (ws) ws->leave_party();
        ws.reset();
        WorkspaceFixture::TearDown();
    }
    std::string flash_text() const {
        return ws->overlays().flash_message() ? std::string(ws->overlays().flash_message()->message.view())
                                              : std::string();
    }
    ui::MemoryClipboard clipboard;
    std::shared_ptr<Workspace> ws;
};

TEST_F(PartyStart, TheDialogStartsTheRoomItDescribes) {
    struct Case {
        const char* name;
        bool join;
        std::string room, relay;
        std::optional<std::string> started;  // none: refused
        std::optional<std::string> flash;
        std::optional<std::string> invite;  // on the clipboard
    };
    const Case cases[] = {
        {"host a typed room", false, "  My Room ", kDeadRelay, "my-room",
         "Hosting room my-room \u2014 invite +my-room copied", "+my-room"},
        {"join trims", true, "  abc  ", kDeadRelay, "abc", "Joining room abc", std::nullopt},
        {"join without a room", true, "", kDeadRelay, std::nullopt, "Room and relay URL required", std::nullopt},
        {"host without a relay copies nothing", false, "team", "  ", std::nullopt, "Room and relay URL required",
         std::nullopt},
    };
    for (const Case& c : cases) {
        ws->leave_party();
        clipboard.write_text("untouched");
        const std::string shown = confirm(c.join, c.room, c.relay);
        EXPECT_FALSE(ws->overlays().party_modal()) << c.name;
        ASSERT_EQ(ws->party_session().party().has_value(), c.started.has_value()) << c.name;
        if (c.started) EXPECT_EQ(ws->party_session().party()->room, *c.started) << c.name;
        EXPECT_EQ(shown, c.flash) << c.name;
        EXPECT_EQ(clipboard.read_text(), c.invite.value_or("untouched")) << c.name;
    }

    // A room of punctuation only hosts under a fresh code.
    ws->leave_party();
    confirm(false, "!!!");
    ASSERT_TRUE(ws->party_session().party());
    EXPECT_EQ(ws->party_session().party()->room.size(), 6u);
    EXPECT_EQ(clipboard.read_text(), "+" + ws->party_session().party()->room);
    EXPECT_TRUE(ws->party_session().party()->host_state);
    EXPECT_EQ(ws->party_session().party()->host_token->size(), party_lifecycle::kHostTokenChars);
}

TEST_F(PartyStart, HostingSavesTheSessionAndLeavingClearsIt) {
    ws->start_party_with(false, "team", kDeadRelay, "Hana", std::nullopt);
    ASSERT_TRUE(ws->party_session().party());
    EXPECT_EQ(flash_text(), "Hosting room team");
    EXPECT_TRUE(ws->party_session().party_pump_timer().active());
    settle();
    const auto settings = persist::load_global_state();
    ASSERT_TRUE(settings && settings.value().party_session);
    EXPECT_EQ(settings.value().party_session->room, "team");
    EXPECT_EQ(settings.value().party_session->role, "host");
    EXPECT_EQ(settings.value().party_session->host_token, ws->party_session().party()->host_token);
    EXPECT_EQ(settings.value().display_name, "Hana");

    ws->leave_party();
    EXPECT_EQ(flash_text(), "Left party");
    EXPECT_FALSE(ws->party_session().party_pump_timer().active());
    EXPECT_FALSE(persist::load_global_state().value().party_session);
}

// On a machine without a Secret Service the host token lives beside the saved party session, so
// the app hosts its room again after a restart instead of being refused by the relay's binding.
TEST_F(PartyStart, WithoutAKeyringARestartedHostHostsItsRoomAgain) {
    secrets::use_process_store(std::make_shared<secrets::MemoryStore>(secrets::Lifetime::SessionOnly));
    std::string error;
    auto relay = testing::RelayProcess::start({}, &error);
    ASSERT_TRUE(relay) << error;
    const auto hosting = [&] { return ws->party_session().party() && ws->party_session().party()->is_host(); };
    ws->start_party_with(false, "team", relay->url(), "Hana", std::nullopt);
    ASSERT_TRUE(testing::pump_until(hosting));
    const std::optional<std::string> token = ws->party_session().party()->host_token;
    ASSERT_TRUE(token);

    // The app ends: its window and what this process kept in memory are gone.
    ws.reset();
    secrets::use_process_store(std::make_shared<secrets::MemoryStore>(secrets::Lifetime::SessionOnly));
    const auto settings = persist::load_global_state();
    ASSERT_TRUE(settings && settings.value().party_session);
    EXPECT_EQ(settings.value().party_session->host_token, token);

    // The next start resumes the saved party as the shell does, with the saved token.
    ws = open_with_clipboard();
    ws->start_party_with(false, "team", relay->url(), "Hana", settings.value().party_session->host_token);
    ASSERT_TRUE(testing::pump_until(hosting));
    EXPECT_FALSE(ws->party_session().party()->stopped_reason);
}

TEST_F(PartyStart, LeavingAJoinedPartyGoesBackToTheProjectsOwnCanvas) {
    std::vector<blocks::Block> own = {testing::code_at(4, {{0, 0}, 300, 200}, "own\n")};
    ASSERT_TRUE(persist::save(canvas_file(), {{0, 0}, 1.0f}, own));
    ws = open_with_clipboard();
    ASSERT_EQ(ws->canvas().blocks(), own);

    ws->start_party_with(true, "room", kDeadRelay, "me", std::nullopt);
    settle();
    EXPECT_TRUE(ws->party_session().shows_host_canvas());
    ws->canvas().mutable_blocks() = {testing::code_at(30, {{0, 0}, 300, 200}, "the host's\n")};
    ws->canvas().set_next_id(30);
    ws->leave_party();
    EXPECT_FALSE(ws->party_session().shows_host_canvas());
    // The host's blocks go at once; the own canvas comes in once its file is read.
    EXPECT_TRUE(ws->canvas().blocks().empty());
    ASSERT_TRUE(testing::pump_until([&] { return !ws->canvas_loading(); }));
    EXPECT_EQ(ws->canvas().blocks(), own);
    EXPECT_EQ(ws->canvas().next_id(), 30u);  // ids seen meanwhile are not handed out again
    // The autosave writes the project's own blocks again.
    ws->canvas().mutable_blocks().push_back(testing::code_at(31, {{400, 0}, 300, 200}, "mine\n"));
    ASSERT_TRUE(ws->autosave_tick());
    ASSERT_TRUE(testing::wait_for_canvas_writes(*ws));
    const auto saved = persist::load(canvas_file());
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved.value().blocks.size(), 2u);
}

}  // namespace
}  // namespace zanfold::app
