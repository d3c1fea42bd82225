// Where pi is found: the search over PATH, the pinned copy beside the executable and the home
// locations, and the pinned copy that the build tree provides, started the way agent blocks start it.
#include "agent/pi_launch.h"

#include "json/json.h"
#include "support/agent_test_support.h"
#include "support/scripted_model_server.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>

#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

namespace zanfold::agent_pi {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;
using testing::write_file;

// Makes each entry below root: an executable file "pi", or a folder where the name ends in "/".
void make_entries(const fs::path& root, const std::vector<std::string>& entries) {
    for (const std::string& entry : entries) {
        if (entry.ends_with('/')) {
            fs::create_directories(root / entry);
            continue;
        }
        write_file(root / entry, "#!/bin/sh\n");
        ::chmod((root / entry).c_str(), 0755);
    }
}

// "@" in a PATH value stands for the case's temporary folder.
std::string with_root(std::string value, const fs::path& root) {
    for (std::size_t at = value.find('@'); at != std::string::npos; at = value.find('@', at)) {
        value.replace(at, 1, root.string());
        at += root.string().size();
    }
    return value;
}

TEST(PiBinary, SearchOrder) {
    struct Case {
        const char* name;
        std::vector<std::string> entries;     // below the temporary folder
        std::optional<std::string> path;      // PATH
        std::optional<std::string> home;      // HOME, below the temporary folder
        std::optional<std::string> exe;       // the executable's folder, below the temporary folder
        std::optional<std::string> expected;  // below the temporary folder
    };
    const std::string bundled = "build/" + std::string(kBundledPi);
    const std::string installed = "prefix/libexec/zanfold/" + std::string(kBundledPi);
    // clang-format off
    const Case cases[] = {
        {"a folder named pi on PATH is passed over; the first file wins",
         {"dir-entry/pi/", "first/pi", "second/pi"}, "@/dir-entry:@/first:@/second", "home", std::nullopt,
         "first/pi"},
        {"relative and empty PATH entries are never searched",
         {"first/pi", "second/pi"}, "first::./second:@/nothing", std::nullopt, std::nullopt, std::nullopt},
        {"nothing on PATH: a Node version manager's bin folder",
         {"home/.nvm/versions/node/v20.1.0/bin/pi"}, std::nullopt, "home", std::nullopt,
         "home/.nvm/versions/node/v20.1.0/bin/pi"},
        {"the home's own bin before a version manager's",
         {"home/.nvm/versions/node/v20.1.0/bin/pi", "home/.local/bin/pi"}, std::nullopt, "home", std::nullopt,
         "home/.local/bin/pi"},
        {"without HOME the home places are not looked at",
         {"home/.local/bin/pi"}, "@/nothing", std::nullopt, std::nullopt, std::nullopt},
        {"no pi on PATH: the build tree's pinned copy beside the executable",
         {bundled}, "@/nothing", std::nullopt, "build", bundled},
        {"an installed tree's pinned copy before one beside the executable",
         {installed, "prefix/bin/" + std::string(kBundledPi)}, "@/nothing", std::nullopt, "prefix/bin",
         "prefix/bin/" + std::string(kInstalledPiRoot) + "/" + std::string(kBundledPi)},
        {"a pi on PATH wins over the pinned copy",
         {"mine/pi", bundled}, "@/mine", std::nullopt, "build", "mine/pi"},
        {"the pinned copy wins over the home places",
         {bundled, "home/.local/bin/pi"}, "@/nothing", "home", "build", bundled},
        {"a folder where the pinned copy belongs is passed over",
         {bundled + "/", "home/.local/bin/pi"}, "@/nothing", "home", "build", "home/.local/bin/pi"},
        {"an executable's folder without a copy adds nothing",
         {"build/"}, "@/nothing", std::nullopt, "build", std::nullopt},
    };
    // clang-format on
    const fs::path cwd = fs::current_path();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder tmp;
        make_entries(tmp.path(), c.entries);
        // Relative PATH entries would find the files from here if they were searched.
        fs::current_path(tmp.path());
        PiSearchInputs inputs;
        if (c.path) inputs.path = with_root(*c.path, tmp.path());
        if (c.home) inputs.home = (tmp / *c.home).string();
        if (c.exe) inputs.executable_dir = tmp / *c.exe;
        const std::optional<fs::path> found = find_pi(inputs);
        fs::current_path(cwd);
        if (c.expected) {
            EXPECT_EQ(found, tmp / *c.expected);
        } else {
            EXPECT_EQ(found, std::nullopt);
        }
    }
}

// The version the lock file pins.
std::string pinned_version() {
    const std::string manifest = testing::read_file(ZANFOLD_SOURCE_DIR "/vendor/pi/package.json");
    auto value = json::parse_value(manifest);
    if (!value) return "";
    const json::Value* dependencies = value->find("dependencies");
    const json::Value* version = dependencies ? dependencies->find("@mariozechner/pi-coding-agent") : nullptr;
    return version && version->is_string() ? version->as_string() : "";
}

// What the build provides: with no pi on PATH, the search finds the pinned copy beside the test
// executables of the build tree, and it starts and names the pinned version.
TEST(PiBinary, TheBuildTreeHoldsTheRunnablePinnedPi) {
    if (QStandardPaths::findExecutable("npm").isEmpty())
        GTEST_SKIP() << "npm is not installed, so scripts/install-deps could not install the pinned pi";
    const std::optional<fs::path> node = testing::find_node();
    ASSERT_TRUE(node) << "npm is installed but node is not on PATH";
    const std::string version = pinned_version();
    ASSERT_FALSE(version.empty()) << "vendor/pi/package.json names no pinned pi";

    TempFolder tmp;
    PiSearchInputs inputs;
    inputs.path = (tmp / "nothing").string();
    inputs.executable_dir = executable_dir();
    const std::optional<fs::path> found = find_pi(inputs);
    ASSERT_EQ(found, fs::path(ZANFOLD_BINARY_DIR) / kBundledPi)
        << "the build tree holds no pinned pi: run scripts/install-deps (npm ci in vendor/pi)";

    // Started as an agent block starts it: node on PATH, nothing of the user's home.
    testing::test_app();
    const PiSpawnOptions options;
    Environment environment = {{"PATH", node->parent_path().string() + ":/usr/bin:/bin"},
                               {"HOME", (tmp / "home").string()}};
    environment = pi_environment(std::move(environment), options, *found);
    auto executable = executable_for(*found);
    ASSERT_TRUE(executable) << executable.error();
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    set_child_command(child, *executable, {"--version"}, environment);
    child.setStandardInputFile(QProcess::nullDevice());
    child.start(QIODevice::ReadOnly);
    ASSERT_TRUE(child.waitForStarted(-1)) << child.errorString().toStdString();
    ASSERT_TRUE(child.waitForFinished(120000)) << "pi --version did not finish";
    const std::string output = child.readAll().toStdString();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << output;
    EXPECT_NE(output.find(version), std::string::npos) << output;
}

}  // namespace
}  // namespace zanfold::agent_pi
