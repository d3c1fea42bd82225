// The helpers every way of starting a party shares: room names, host tokens, the default name.
#include "support/app_test_support.h"
#include "app/party_lifecycle.h"
#include "model/global_state.h"

#include <gtest/gtest.h>

#include <cstdlib>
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
      {"\xC3\x9C" "ber_Team", "ber_team"},  // a non-ASCII letter is a separator
      {"a--b  c", "a-b-c"},
      {std::string(50, 'x'), std::string(40, 'x')},
      {std::string(39, 'x') + " yy", std::string(39, 'x')},  // cut at 40, then no trailing "-"
      {"bad\xFF" "byte", "bad-byte"},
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

class DisplayName : public testing::WorkspaceFixture {
 protected:
  void SetUp() override {
    WorkspaceFixture::SetUp();
    for (const char* name : {"USER", "USERNAME"}) {
      if (const char* value = std::getenv(name)) saved_[name] = value;
    }
  }
  void TearDown() override {
    for (const char* name : {"USER", "USERNAME"}) {
      if (saved_.count(name)) ::setenv(name, saved_[name].c_str(), 1);
      else ::unsetenv(name);
    }
    WorkspaceFixture::TearDown();
  }
  void save_name(std::optional<std::string> name) {
    auto settings = persist::load_global_state();
    ASSERT_TRUE(settings);
    settings.value().display_name = std::move(name);
    ASSERT_TRUE(persist::save_global_state(settings.value()));
  }
  std::map<std::string, std::string> saved_;
};

TEST_F(DisplayName, SavedNameThenUserThenUsernameThenGuest) {
  ::setenv("USER", "", 1);
  ::setenv("USERNAME", "win", 1);
  save_name(" Ann ");
  EXPECT_EQ(saved_display_name(), " Ann ");  // as stored, untrimmed
  save_name("   ");
  EXPECT_EQ(saved_display_name(), "");  // USER set, even empty
  ::unsetenv("USER");
  EXPECT_EQ(saved_display_name(), "win");
  ::unsetenv("USERNAME");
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
