// The temporary-folder rule shared by every module that picks a temporary folder.
#include "base/env.h"

#include "support/scoped_env.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using zanfold::testing::ScopedEnv;

// Each case checks the same rule twice: first with the value passed in, so the environment plays
// no part, then with the argument left out while TMPDIR holds that value. The bytes beyond UTF-8
// must come back unchanged, as a path need not be text.
TEST(TmpDir, TmpdirWhenSetAndNonEmptyElseSlashTmp) {
    struct Case {
        const char* name;
        std::optional<std::string> tmpdir;
        std::string folder;
    };
    const Case cases[] = {
        {"unset", std::nullopt, "/tmp"},
        {"empty", "", "/tmp"},
        {"set", "/var/tmp", "/var/tmp"},
        {"bytes that are not UTF-8", "/scratch/\xFF", "/scratch/\xFF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(zanfold::env::tmp_dir(c.tmpdir), c.folder);
        ScopedEnv tmpdir("TMPDIR", c.tmpdir);
        EXPECT_EQ(zanfold::env::tmp_dir(), c.folder);
    }
}

}  // namespace
