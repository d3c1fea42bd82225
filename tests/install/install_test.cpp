// The installed tree: `cmake --install` into a temporary prefix puts the programs, the desktop
// entry, the icons and the relay's unit at their places, and what it installed runs from there.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "support/outside_tool.h"

namespace zanfold {
namespace {

namespace fs = std::filesystem;

struct ProcessRun {
    bool finished = false;
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Runs `program` to its end with `environment` (the system's when empty) in `work_dir`.
ProcessRun run_to_end(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment = {},
                      const QString& work_dir = {}, int timeout_ms = 120000) {
    QProcess process;
    if (!environment.isEmpty()) process.setProcessEnvironment(environment);
    if (!work_dir.isEmpty()) process.setWorkingDirectory(work_dir);
    process.start(program, arguments);
    ProcessRun result;
    result.finished = process.waitForFinished(timeout_ms) && process.exitStatus() == QProcess::NormalExit;
    result.exit_code = process.exitCode();
    result.out = process.readAllStandardOutput().toStdString();
    result.err = process.readAllStandardError().toStdString();
    return result;
}

std::string read_file(const fs::path& path) {
    QFile file(QString::fromStdString(path.string()));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll().toStdString();
}

// `cmake --install` of one component of the build into a temporary prefix, removed with the object.
struct Installed {
    QTemporaryDir dir;
    fs::path prefix;
    ProcessRun install;

    explicit Installed(const char* component) : prefix(fs::path(dir.path().toStdString()) / "usr") {
        install = run_to_end(ZANFOLD_CMAKE, {"--install", ZANFOLD_BINARY_DIR, "--component", component, "--prefix",
                                             QString::fromStdString(prefix.string())});
    }
    fs::path at(const char* relative) const { return prefix / relative; }
};

// Everything but the pinned agent (its many small files have their own test).
class InstalledTree : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tree_.install.finished && tree_.install.exit_code == 0) << tree_.install.out << tree_.install.err;
    }
    fs::path at(const char* relative) const { return tree_.at(relative); }

    Installed tree_{"Unspecified"};
};

TEST_F(InstalledTree, HoldsEveryFileAtItsPlace) {
    struct Place {
        const char* path;
        bool executable;
    };
    const Place places[] = {
        {"bin/zanfold", true},
        {"bin/zanfold-mcp", true},
        {"bin/zanfold-relay", true},
        {"share/applications/zanfold.desktop", false},
        {"share/icons/hicolor/scalable/apps/zanfold.svg", false},
        {"share/icons/hicolor/256x256/apps/zanfold.png", false},
        {"lib/systemd/system/zanfold-relay.service", false},
        {"share/zanfold/examples/zanfold-relay-haproxy.cfg", false},
        {"share/zanfold/pi-extensions/zanfold-tools.ts", false},
    };
    for (const Place& place : places) {
        std::error_code ec;
        const fs::file_status status = fs::status(at(place.path), ec);
        EXPECT_TRUE(fs::is_regular_file(status)) << place.path;
        if (place.executable) {
            EXPECT_NE(status.permissions() & fs::perms::owner_exec, fs::perms::none) << place.path;
        }
    }
    // The PNG is a real 256 by 256 image: its header gives the size.
    const std::string png = read_file(at("share/icons/hicolor/256x256/apps/zanfold.png"));
    ASSERT_GE(png.size(), 24u);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    const auto be32 = [&](std::size_t at) {
        return (static_cast<unsigned char>(png[at]) << 24) | (static_cast<unsigned char>(png[at + 1]) << 16) |
               (static_cast<unsigned char>(png[at + 2]) << 8) | static_cast<unsigned char>(png[at + 3]);
    };
    EXPECT_EQ(be32(16), 256u);
    EXPECT_EQ(be32(20), 256u);
}

TEST_F(InstalledTree, TheDesktopEntryOpensAFolderAndValidates) {
    const fs::path entry = at("share/applications/zanfold.desktop");
    const std::string text = read_file(entry);
    for (const char* line :
         {"Exec=zanfold %f\n", "Icon=zanfold\n", "MimeType=inode/directory;\n", "Type=Application\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line;
    }
    const QString validate = testing::find_tool("desktop-file-validate");
    if (validate.isEmpty()) GTEST_SKIP() << "desktop-file-validate (desktop-file-utils) is not installed";
    const ProcessRun checked = run_to_end(validate, {QString::fromStdString(entry.string())});
    ASSERT_TRUE(checked.finished);
    EXPECT_EQ(checked.exit_code, 0) << checked.out << checked.err;
    EXPECT_EQ(checked.out + checked.err, "") << "desktop-file-validate warns";
}

TEST_F(InstalledTree, TheInstalledProgramsRunFromThere) {
    // --version needs no display and writes nothing where it runs.
    const QTemporaryDir work;
    QProcessEnvironment bare;
    bare.insert("PATH", "/usr/bin:/bin");
    bare.insert("HOME", work.path());
    const ProcessRun version =
        run_to_end(QString::fromStdString(at("bin/zanfold").string()), {"--version"}, bare, work.path());
    ASSERT_TRUE(version.finished) << version.err;
    EXPECT_EQ(version.exit_code, 0) << version.err;
    EXPECT_EQ(version.out, "zanfold " ZANFOLD_VERSION "\n");
    EXPECT_TRUE(fs::is_empty(work.path().toStdString())) << "--version left files behind";

    // The installed relay starts and listens.
    QProcess relay;
    relay.start(QString::fromStdString(at("bin/zanfold-relay").string()),
                {"--port", "0", "--state", work.filePath("state/state.json")});
    ASSERT_TRUE(relay.waitForStarted(10000));
    QByteArray line;
    while (!line.endsWith('\n') && relay.waitForReadyRead(10000)) line += relay.readLine();
    EXPECT_TRUE(line.startsWith("listening on ws://127.0.0.1:")) << line.toStdString();
    relay.terminate();
    EXPECT_TRUE(relay.waitForFinished(10000));
}

TEST_F(InstalledTree, TheRelayUnitRunsTheInstalledRelayAsADynamicUserAndVerifies) {
    const fs::path unit = at("lib/systemd/system/zanfold-relay.service");
    const std::string text = read_file(unit);
    const std::string exec = "ExecStart=" + at("bin/zanfold-relay").string() + " ";
    EXPECT_NE(text.find(exec), std::string::npos) << text;
    for (const char* line : {"DynamicUser=yes\n", "StateDirectory=zanfold-relay\n", "NoNewPrivileges=yes\n",
                             "ProtectSystem=strict\n", "--state ${STATE_DIRECTORY}/state.json\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line;
    }
    EXPECT_EQ(text.find("@ZANFOLD"), std::string::npos) << "a placeholder was left in the unit";

    const QString analyze = testing::find_tool("systemd-analyze");
    if (analyze.isEmpty()) GTEST_SKIP() << "systemd-analyze is not installed";
    const ProcessRun verified = run_to_end(analyze, {"verify", QString::fromStdString(unit.string())});
    ASSERT_TRUE(verified.finished);
    EXPECT_EQ(verified.exit_code, 0) << verified.out << verified.err;
}

TEST(InstalledAgent, ThePinnedPiGoesWhereTheInstalledProgramLooks) {
    if (!fs::exists(fs::path(ZANFOLD_SOURCE_DIR) / "vendor/pi/node_modules/.bin/pi")) {
        GTEST_SKIP() << "the pinned pi is not installed in vendor/pi (scripts/install-deps)";
    }
    const Installed agent("agent");
    ASSERT_TRUE(agent.install.finished && agent.install.exit_code == 0) << agent.install.out << agent.install.err;
    // bin/../libexec/zanfold/pi/node_modules/.bin/pi, its link resolving inside the installed tree.
    const fs::path pi = agent.at("libexec/zanfold/pi/node_modules/.bin/pi");
    EXPECT_TRUE(fs::is_symlink(pi));
    std::error_code ec;
    const fs::path target = fs::canonical(pi, ec);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_TRUE(fs::is_regular_file(target));
    EXPECT_EQ(target.string().rfind(fs::canonical(agent.prefix).string(), 0), 0u) << target;
    EXPECT_FALSE(fs::exists(agent.at("libexec/zanfold/pi/node_modules/.zanfold-lock")));
}

}  // namespace
}  // namespace zanfold
