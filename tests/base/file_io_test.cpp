/*
 * Checks how private folder chains are made on the real file system, inside a temporary folder
 * made for each test. The first test compares mode bits read back with stat, the second the error
 * given when a plain file blocks the path.
 */
#include "base/file_io.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace zanfold::file_io {
namespace {

namespace fs = std::filesystem;

// Gives 0 when stat fails, so a folder that was never made fails the comparison with 0700.
unsigned mode_of(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 0;
}

TEST(PrivateDirs, EveryMissingFolderIsMadePrivateAndExistingOnesKeepTheirMode) {
    testing::TempDir dir;
    // A permissive umask must not widen what is made.
    const mode_t old_umask = ::umask(0);
    // With the umask at 0, mkdir gives exactly 0755, which differs from 0700, so a changed mode on
    // this existing folder would show.
    const fs::path open_folder = dir / "open";
    ASSERT_EQ(::mkdir(open_folder.c_str(), 0755), 0);
    const fs::path deep = open_folder / "a" / "b" / "c";
    const auto made = make_private_dirs(deep);
    ::umask(old_umask);
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(mode_of(open_folder), 0755u);
    for (const fs::path& level : {open_folder / "a", open_folder / "a" / "b", deep})
        EXPECT_EQ(mode_of(level), 0700u) << level;

    // Again, and with the trailing separator: nothing to do, no error.
    EXPECT_TRUE(make_private_dirs(deep));
    EXPECT_TRUE(make_private_dirs(deep.string() + "/"));
    EXPECT_TRUE(make_private_dirs(""));
}

TEST(PrivateDirs, AFileInTheWayIsTheSystemsError) {
    testing::TempDir dir;
    testing::write_file(dir / "file", "x");
    // The file stands once as the wanted folder itself and once as a parent of it.
    for (const fs::path& wanted : {dir / "file", dir / "file" / "below"}) {
        const auto made = make_private_dirs(wanted);
        ASSERT_FALSE(made) << wanted;
        EXPECT_NE(made.error().find("(os error "), std::string::npos) << made.error();
    }
}

}  // namespace
}  // namespace zanfold::file_io
