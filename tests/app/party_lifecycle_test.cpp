// The helpers every way of starting a party shares: room names, host tokens, the default name.
#include "support/app_test_support.h"
#include "support/scoped_env.h"
#include "app/party_lifecycle.h"
#include "model/global_state.h"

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
