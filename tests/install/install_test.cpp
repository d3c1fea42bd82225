// The installed tree: `cmake --install --strip` staged with DESTDIR under a temporary folder puts
// exactly the expected files at their places, the programs stripped, the validators accept what
// the desktop reads, and what it installed runs from there. The pinned agent is installed on its
// own and keeps only the prebuilt modules of this machine.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "support/outside_tool.h"

namespace zanfold {
namespace {

namespace fs = std::filesystem;

// Outcome of one child process. exit_code tells something just when finished is true: a program
// that could not start, ran past the limit or crashed leaves finished false, which is why the
// tests assert finished before they compare the code.
struct ProcessRun {
    bool finished = false;
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Runs `program` to its end with `environment` (the system's when empty) in `work_dir`.
ProcessRun run_to_end(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment = {},
                      const QString& work_dir = {}, int timeout_ms = 120000) {
    // The process is a local object, so a child still running after the time limit is killed by
    // the QProcess destructor when the function returns and cannot outlive the test that started
    // it.
    QProcess process;
    if (!environment.isEmpty()) process.setProcessEnvironment(environment);
    if (!work_dir.isEmpty()) process.setWorkingDirectory(work_dir);
    process.start(program, arguments);
    ProcessRun result;
    // waitForFinished gives false on a timeout and also when the program could not be started; the
    // exit status then sorts out a child ended by a signal. While it waits, QProcess takes in the
    // child's output, so a talkative child does not block on a full pipe and both streams can be
    // read afterwards.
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

QString q(const fs::path& path) { return QString::fromStdString(path.string()); }

// The files (and links) below `root`, as paths relative to it.
std::set<std::string> files_below(const fs::path& root) {
    std::set<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        // is_directory follows links, so a link to a directory needs the second test to be listed.
        // The walk does not descend into such a link, and an empty real directory is not reported
        // at all.
        if (!entry.is_directory() || entry.is_symlink()) found.insert(fs::relative(entry.path(), root).string());
    }
    return found;
}

// ---- ELF headers ------------------------------------------------------------------------------------

// What an ELF file's headers say: for whom it was built, and the names of its sections.
struct ElfFacts {
    bool elf = false;
    unsigned char word_class = 0;  // 1: 32-bit, 2: 64-bit
    unsigned char os_abi = 0;      // 0 System V, 3 Linux, 9 FreeBSD, 12 OpenBSD, …
    std::uint16_t machine = 0;
    // Left empty when the names could not be read, which looks the same as a file without
    // sections. A test for the absence of a section has to rule out an empty list first.
    std::vector<std::string> sections;
};

// Copies a number out of raw bytes at a possibly unaligned offset, in the byte order of the
// machine running the test. A read that would pass the end gives zero instead of reaching outside
// the buffer.
template <typename T>
T at_offset(const std::string& bytes, std::size_t offset) {
    T value{};
    if (offset + sizeof(T) <= bytes.size()) std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

// Reads the header and, for a 64-bit little-endian file, the section names.
ElfFacts elf_facts(const fs::path& path) {
    ElfFacts facts;
    std::ifstream in(path, std::ios::binary);
    std::string header(64, '\0');
    // The magic is written as two literals because E is a hexadecimal digit: in one literal the
    // escape would swallow it and no longer stand for the byte 0x7f.
    if (!in.read(header.data(), 64) || header.compare(0, 4,
                                                      "\x7f"
                                                      "ELF") != 0)
        return facts;
    facts.elf = true;
    facts.word_class = static_cast<unsigned char>(header[4]);
    facts.os_abi = static_cast<unsigned char>(header[7]);
    facts.machine = at_offset<std::uint16_t>(header, 18);
    // Everything below uses offsets of the 64-bit layout and needs little-endian numbers. Another
    // kind of file returns here with its class, ABI and machine filled in and no section names.
    if (facts.word_class != 2 || header[5] != 1) return facts;
    const auto section_offset = at_offset<std::uint64_t>(header, 40);
    const auto entry_size = at_offset<std::uint16_t>(header, 58);
    const auto count = at_offset<std::uint16_t>(header, 60);
    const auto names_index = at_offset<std::uint16_t>(header, 62);
    std::string table(static_cast<std::size_t>(entry_size) * count, '\0');
    in.seekg(static_cast<std::streamoff>(section_offset));
    // names_index below count also rules out a count of zero. Together with the minimum entry size
    // this keeps the header fields read below inside the table.
    if (entry_size < 64 || names_index >= count || !in.read(table.data(), static_cast<std::streamsize>(table.size())))
        return facts;
    // One of the sections holds the names of the sections. Its header gives the size at offset 32
    // and the file position at offset 24; both are needed to load that string table.
    const std::size_t names_entry = static_cast<std::size_t>(names_index) * entry_size;
    std::string names(at_offset<std::uint64_t>(table, names_entry + 32), '\0');
    in.seekg(static_cast<std::streamoff>(at_offset<std::uint64_t>(table, names_entry + 24)));
    if (!in.read(names.data(), static_cast<std::streamsize>(names.size()))) return facts;
    for (std::size_t i = 0; i < count; ++i) {
        // A header starts with the offset of its name in the string table. The name runs from
        // there to the next zero byte, so an offset may point into the middle of a longer name:
        // .text can be the tail of .rela.text.
        const auto name_at = at_offset<std::uint32_t>(table, i * entry_size);
        if (name_at < names.size()) facts.sections.emplace_back(names.c_str() + name_at);
    }
    return facts;
}

// ---- One staged install ----------------------------------------------------------------------------

// `cmake --install` of one component into DESTDIR=<temporary>/stage with the prefix /usr.
struct Staged {
    // Declared before stage because members are initialised in this order and stage is built from
    // the path of dir. Its destructor deletes the folder, so the installed files live as long as
    // the Staged object.
    QTemporaryDir dir;
    fs::path stage;
    ProcessRun install;

    Staged(const char* component, bool strip) : stage(fs::path(dir.path().toStdString()) / "stage") {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // CMake puts DESTDIR in front of the absolute prefix, so a file meant for /usr/bin lands
        // in stage/usr/bin and the real /usr is not touched.
        environment.insert("DESTDIR", q(stage));
        QStringList arguments{"--install", ZANFOLD_BINARY_DIR, "--component", component, "--prefix", "/usr"};
        if (strip) arguments << "--strip";
        install = run_to_end(ZANFOLD_CMAKE, arguments, environment);
    }
    fs::path usr() const { return stage / "usr"; }
    fs::path at(const char* relative) const { return usr() / relative; }
};

// Everything but the pinned agent (its many small files have their own test), installed once for
// the suite as `make install` does it: stripped.
class InstalledTree : public ::testing::Test {
protected:
    // Unspecified is the component CMake gives to install rules that name none, so this picks up
    // what is not assigned to a component such as agent. The tests of the suite share this one
    // tree and must leave it as they found it.
    static void SetUpTestSuite() { tree_ = new Staged("Unspecified", true); }
    static void TearDownTestSuite() {
        delete tree_;
        tree_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(tree_->install.finished && tree_->install.exit_code == 0)
            << tree_->install.out << tree_->install.err;
    }
    static fs::path at(const char* relative) { return tree_->at(relative); }

    static Staged* tree_;
};
Staged* InstalledTree::tree_ = nullptr;

constexpr const char* kPrograms[] = {"bin/zanfold", "bin/zanfold-mcp", "bin/zanfold-relay"};
constexpr int kIconSizes[] = {16, 24, 32, 48, 64, 128, 256};

TEST_F(InstalledTree, HoldsExactlyTheExpectedFilesAndSaysItsSize) {
    std::set<std::string> expected = {
        "bin/zanfold",
        "bin/zanfold-mcp",
        "bin/zanfold-relay",
        "lib/systemd/system/zanfold-relay.service",
        "share/applications/zanfold.desktop",
        "share/doc/zanfold/IoskeleyMono-LICENSE.txt",
        "share/doc/zanfold/LICENSE",
        "share/doc/zanfold/Lilex-OFL.txt",
        "share/icons/hicolor/scalable/apps/zanfold.svg",
        "share/man/man1/zanfold-mcp.1",
        "share/man/man1/zanfold-relay.1",
        "share/man/man1/zanfold.1",
        "share/metainfo/zanfold.metainfo.xml",
        "share/systemd/user/zanfold-relay.service",
        "share/zanfold/examples/zanfold-relay-haproxy.cfg",
        "share/zanfold/pi-extensions/zanfold-tools.ts",
    };
    for (const int size : kIconSizes) {
        expected.insert("share/icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size) +
                        "/apps/zanfold.png");
    }
    // Nothing outside the prefix, nothing more, nothing less.
    std::set<std::string> staged;
    for (const std::string& path : expected) staged.insert("usr/" + path);
    // The comparison starts at the staging folder, not at usr, so a file installed to an absolute
    // place such as /etc shows up as an extra entry.
    EXPECT_EQ(files_below(tree_->stage), staged);
    // The install reports its own file count, which has to agree with the list: sixteen names and
    // seven icon sizes make 23, so the text searched for is "Installed 23 files, ".
    EXPECT_NE(tree_->install.out.find("Installed " + std::to_string(expected.size()) + " files, "), std::string::npos)
        << tree_->install.out;

    for (const char* program : kPrograms) {
        const fs::file_status status = fs::status(at(program));
        EXPECT_NE(status.permissions() & fs::perms::owner_exec, fs::perms::none) << program;
    }
    EXPECT_EQ(read_file(at("share/doc/zanfold/LICENSE")), read_file(fs::path(ZANFOLD_SOURCE_DIR) / "LICENSE"));
    EXPECT_NE(read_file(at("share/doc/zanfold/LICENSE")).find("Copyright (c) 2026 the Zanfold authors"),
              std::string::npos);
    for (const char* font_licence : {"share/doc/zanfold/IoskeleyMono-LICENSE.txt", "share/doc/zanfold/Lilex-OFL.txt"}) {
        EXPECT_NE(read_file(at(font_licence)).find("SIL Open Font License, Version 1.1"), std::string::npos)
            << font_licence;
    }
}

TEST_F(InstalledTree, TheIconsAreRealPngsOfTheirSize) {
    for (const int size : kIconSizes) {
        const std::string png = read_file(
            tree_->at(("share/icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size) + "/apps/zanfold.png")
                          .c_str()));
        SCOPED_TRACE(size);
        // 24 bytes cover the 8-byte signature, the length and type of the first chunk, and then
        // its width at offset 16 and height at offset 20. The assertion has to come first, since
        // be32(20) reads up to byte 23.
        ASSERT_GE(png.size(), 24u);
        EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
        const auto be32 = [&](std::size_t at) {
            return (static_cast<unsigned char>(png[at]) << 24) | (static_cast<unsigned char>(png[at + 1]) << 16) |
                   (static_cast<unsigned char>(png[at + 2]) << 8) | static_cast<unsigned char>(png[at + 3]);
        };
        EXPECT_EQ(be32(16), static_cast<unsigned>(size));
        EXPECT_EQ(be32(20), static_cast<unsigned>(size));
    }
}

TEST_F(InstalledTree, TheProgramsAreStripped) {
    for (const char* program : kPrograms) {
        const ElfFacts facts = elf_facts(at(program));
        ASSERT_TRUE(facts.elf) << program;
        // Without this the loop below would run zero times and pass for a file whose sections
        // could not be read.
        ASSERT_FALSE(facts.sections.empty()) << program;
        for (const std::string& section : facts.sections) {
            EXPECT_NE(section, ".symtab") << program;
            EXPECT_NE(section.rfind(".debug", 0), 0u) << program << " keeps " << section;
        }
    }
    // The build tree's own program is not: the check can see symbols where they are.
    const ElfFacts built = elf_facts(fs::path(ZANFOLD_BINARY_DIR) / "zanfold-relay");
    EXPECT_NE(std::find(built.sections.begin(), built.sections.end(), ".symtab"), built.sections.end());
}

TEST_F(InstalledTree, TheDesktopEntryAndTheMetainfoValidate) {
    const fs::path entry = at("share/applications/zanfold.desktop");
    const std::string text = read_file(entry);
    for (const char* line :
         {"Exec=zanfold %f\n", "Icon=zanfold\n", "MimeType=inode/directory;\n", "Type=Application\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line;
    }
    const fs::path metainfo = at("share/metainfo/zanfold.metainfo.xml");
    const std::string info = read_file(metainfo);
    EXPECT_NE(info.find("<launchable type=\"desktop-id\">zanfold.desktop</launchable>"), std::string::npos);
    // A new version needs its release in the metainfo.
    EXPECT_NE(info.find("<release version=\"" ZANFOLD_VERSION "\""), std::string::npos) << info;

    struct Check {
        const char* tool;
        QStringList arguments;
        const char* package;
    };
    const Check checks[] = {
        {"desktop-file-validate", {q(entry)}, "desktop-file-utils"},
        {"appstreamcli", {"validate", "--no-net", "--pedantic", q(metainfo)}, "appstream"},
    };
    for (const Check& check : checks) {
        const QString tool = testing::find_tool(check.tool);
        if (tool.isEmpty()) {
            // A missing validator is printed and passed over instead of skipping the test, because
            // GTEST_SKIP would return at once and the other tool would not run.
            std::printf("%s (%s) is not installed: not run\n", check.tool, check.package);
            continue;
        }
        const ProcessRun checked = run_to_end(tool, check.arguments);
        ASSERT_TRUE(checked.finished) << check.tool;
        EXPECT_EQ(checked.exit_code, 0) << check.tool << ": " << checked.out << checked.err;
        // The two tools show success differently: the first has to stay silent, so a mere warning
        // fails the test, while the second has to print its success message.
        if (std::string(check.tool) == "desktop-file-validate") {
            EXPECT_EQ(checked.out + checked.err, "") << "desktop-file-validate warns";
        } else {
            EXPECT_NE(checked.out.find("Validation was successful."), std::string::npos) << checked.out;
        }
    }
}

TEST_F(InstalledTree, TheManualPagesRender) {
    const QString man = testing::find_tool("man");
    if (man.isEmpty()) GTEST_SKIP() << "man (man-db) is not installed";
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // A fixed width keeps the line breaks the same wherever the test runs. The empty
    // MAN_KEEP_FORMATTING overrides an inherited setting that would keep bold and underline codes
    // in the output, where "NAME" could no longer be found as plain text.
    environment.insert("MANWIDTH", "80");
    environment.insert("MAN_KEEP_FORMATTING", "");
    for (const char* page : {"zanfold", "zanfold-mcp", "zanfold-relay"}) {
        SCOPED_TRACE(page);
        const fs::path file = tree_->at((std::string("share/man/man1/") + page + ".1").c_str());
        const ProcessRun shown = run_to_end(man, {"--warnings", "-l", q(file)}, environment);
        ASSERT_TRUE(shown.finished);
        EXPECT_EQ(shown.exit_code, 0) << shown.err;
        EXPECT_EQ(shown.err, "") << "the page warns";
        EXPECT_NE(shown.out.find("NAME"), std::string::npos) << shown.out;
        EXPECT_NE(shown.out.find(std::string(page) + " - "), std::string::npos) << shown.out;
        EXPECT_NE(shown.out.find("Zanfold " ZANFOLD_VERSION), std::string::npos) << shown.out;
    }
}

TEST_F(InstalledTree, TheProgramsAnswerHelpAndVersionWithoutADisplay) {
    // No display, a bare environment: an attempt to open a window would fail.
    const QTemporaryDir work;
    // Starts empty and so replaces the inherited environment: variables such as DISPLAY and
    // WAYLAND_DISPLAY do not reach the programs. HOME and the working directory are both the
    // temporary folder, where the last check looks for leftovers.
    QProcessEnvironment bare;
    bare.insert("PATH", "/usr/bin:/bin");
    bare.insert("HOME", work.path());
    struct Ask {
        const char* program;
        const char* argument;
        std::string starts_with;
    };
    const Ask asks[] = {
        {"bin/zanfold", "--version", "zanfold " ZANFOLD_VERSION "\n"},
        {"bin/zanfold", "--help", "Usage: zanfold [FOLDER]\n"},
        {"bin/zanfold", "-h", "Usage: zanfold [FOLDER]\n"},
        {"bin/zanfold-relay", "--version", "zanfold-relay " ZANFOLD_VERSION "\n"},
        {"bin/zanfold-relay", "--help", "Usage: "},
        {"bin/zanfold-mcp", "--version", "zanfold-mcp " ZANFOLD_VERSION "\n"},
        {"bin/zanfold-mcp", "--help", "Usage: zanfold-mcp\n"},
    };
    for (const Ask& ask : asks) {
        SCOPED_TRACE(std::string(ask.program) + " " + ask.argument);
        const ProcessRun run = run_to_end(q(at(ask.program)), {ask.argument}, bare, work.path());
        ASSERT_TRUE(run.finished) << run.err;
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.out.rfind(ask.starts_with, 0), 0u) << run.out;
        EXPECT_EQ(run.err, "");
    }
    // The usages name every option.
    const ProcessRun help = run_to_end(q(at("bin/zanfold")), {"--help"}, bare, work.path());
    for (const char* option :
         {"--host-party ROOM", "--join-party ROOM", "--party-name NAME", "--party-relay URL", "--help", "--version"}) {
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    }
    const ProcessRun relay_help = run_to_end(q(at("bin/zanfold-relay")), {"--help"}, bare, work.path());
    for (const char* option : {"--port", "--state", "--cert", "--help", "--version"}) {
        EXPECT_NE(relay_help.out.find(option), std::string::npos) << option;
    }
    EXPECT_TRUE(fs::is_empty(work.path().toStdString())) << "--help or --version left files behind";
}

TEST_F(InstalledTree, TheInstalledRelayListens) {
    const QTemporaryDir work;
    QProcess relay;
    // Port 0 lets the system choose a free port, so the test does not clash with a relay already
    // running. The port is therefore unknown and the expected line stops before it.
    relay.start(q(at("bin/zanfold-relay")), {"--port", "0", "--state", work.filePath("state/state.json")});
    ASSERT_TRUE(relay.waitForStarted(10000));
    // Collects output until a full line has come, since one read may give a part of it. Each wait
    // is limited to ten seconds, so a silent relay ends the loop and fails the next check.
    QByteArray line;
    while (!line.endsWith('\n') && relay.waitForReadyRead(10000)) line += relay.readLine();
    EXPECT_TRUE(line.startsWith("listening on ws://127.0.0.1:")) << line.toStdString();
    relay.terminate();
    EXPECT_TRUE(relay.waitForFinished(10000));
}

// The units run the relay where it is installed (the prefix, not the staging folder). They are
// verified as they will be on the machine: with ExecStart naming the staged program.
TEST_F(InstalledTree, TheRelayUnitsRunTheInstalledRelayAndVerify) {
    struct Unit {
        const char* path;
        bool user;
        std::vector<const char*> lines;
    };
    const Unit units[] = {
        {"lib/systemd/system/zanfold-relay.service",
         false,
         {"DynamicUser=yes\n", "StateDirectory=zanfold-relay\n", "NoNewPrivileges=yes\n", "ProtectSystem=strict\n",
          "WantedBy=multi-user.target\n"}},
        {"share/systemd/user/zanfold-relay.service",
         true,
         {"StateDirectory=zanfold-relay\n", "NoNewPrivileges=yes\n", "WantedBy=default.target\n"}},
    };
    const QString analyze = testing::find_tool("systemd-analyze");
    const QTemporaryDir scratch;
    for (const Unit& unit : units) {
        SCOPED_TRACE(unit.path);
        std::string text = read_file(at(unit.path));
        const std::string exec = "ExecStart=/usr/bin/zanfold-relay ";
        const std::size_t exec_at = text.find(exec);
        ASSERT_NE(exec_at, std::string::npos) << text;
        EXPECT_NE(text.find("--state ${STATE_DIRECTORY}/state.json\n"), std::string::npos);
        for (const char* line : unit.lines) EXPECT_NE(text.find(line), std::string::npos) << line;
        EXPECT_EQ(text.find("@ZANFOLD"), std::string::npos) << "a placeholder was left in the unit";
        EXPECT_EQ(unit.user, text.find("DynamicUser") == std::string::npos) << "a user manager has no dynamic users";
        if (analyze.isEmpty()) continue;

        text.replace(exec_at, exec.size(), "ExecStart=" + at("bin/zanfold-relay").string() + " ");
        // Both units have the same file name, so each gets a folder of its own.
        const fs::path folder = fs::path(scratch.path().toStdString()) / (unit.user ? "user" : "system");
        fs::create_directories(folder / "run");
        std::ofstream(folder / "zanfold-relay.service") << text;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_RUNTIME_DIR", q(folder / "run"));
        QStringList arguments{"verify", q(folder / "zanfold-relay.service")};
        if (unit.user) arguments.prepend("--user");
        const ProcessRun verified = run_to_end(analyze, arguments, environment);
        ASSERT_TRUE(verified.finished);
        EXPECT_EQ(verified.exit_code, 0) << verified.out << verified.err;
    }
    if (analyze.isEmpty()) GTEST_SKIP() << "systemd-analyze is not installed: the units were not verified";

    // With PREFIX=$HOME/.local the user unit lands where that user's systemd looks.
    QProcessEnvironment home = QProcessEnvironment::systemEnvironment();
    home.insert("HOME", scratch.path());
    home.remove("XDG_CONFIG_HOME");
    // An inherited XDG_DATA_HOME would decide the data folder; with it gone systemd derives
    // .local/share from the temporary HOME, which is what the check below expects.
    home.remove("XDG_DATA_HOME");
    home.insert("XDG_RUNTIME_DIR", scratch.path());
    const ProcessRun paths = run_to_end(analyze, {"--user", "unit-paths"}, home);
    ASSERT_TRUE(paths.finished);
    EXPECT_NE(paths.out.find(scratch.path().toStdString() + "/.local/share/systemd/user\n"), std::string::npos)
        << paths.out;
}

// ---- The pinned agent -------------------------------------------------------------------------------

TEST(InstalledAgent, ThePinnedPiGoesWhereTheInstalledProgramLooksWithThisMachinesModulesOnly) {
    if (!fs::exists(fs::path(ZANFOLD_SOURCE_DIR) / "vendor/pi/node_modules/.bin/pi")) {
        GTEST_SKIP() << "the pinned pi is not installed in vendor/pi (scripts/install-deps)";
    }
    const Staged agent("agent", true);
    ASSERT_TRUE(agent.install.finished && agent.install.exit_code == 0) << agent.install.out << agent.install.err;
    // bin/../libexec/zanfold/pi/node_modules/.bin/pi, its link resolving inside the installed tree.
    const fs::path pi = agent.at("libexec/zanfold/pi/node_modules/.bin/pi");
    EXPECT_TRUE(fs::is_symlink(pi));
    std::error_code ec;
    const fs::path target = fs::canonical(pi, ec);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_TRUE(fs::is_regular_file(target));
    // Both sides are made canonical, because the temporary folder may itself be reached through a
    // link. The target must begin with the installed prefix, so a link back into the source tree
    // fails.
    EXPECT_EQ(target.string().rfind(fs::canonical(agent.usr()).string(), 0), 0u) << target;
    EXPECT_FALSE(fs::exists(agent.at("libexec/zanfold/pi/node_modules/.zanfold-lock")));
    EXPECT_NE(agent.install.out.find("Installed "), std::string::npos) << "the install does not say its size";

    // Every native module is an ELF file for this very machine, as this test program is.
    const ElfFacts self = elf_facts("/proc/self/exe");
    ASSERT_TRUE(self.elf);
    // Counts what the loop examined, so that a tree without a single .node file fails instead of
    // passing with nothing checked.
    int modules = 0;
    for (const auto& entry : fs::recursive_directory_iterator(agent.usr())) {
        if (entry.is_symlink() || !entry.is_regular_file() || entry.path().extension() != ".node") continue;
        ++modules;
        const ElfFacts facts = elf_facts(entry.path());
        const std::string where = fs::relative(entry.path(), agent.usr()).string();
        EXPECT_TRUE(facts.elf) << where << " is not an ELF file";
        EXPECT_EQ(facts.word_class, self.word_class) << where;
        EXPECT_EQ(facts.machine, self.machine) << where;
        EXPECT_TRUE(facts.os_abi == 0 || facts.os_abi == 3) << where << " is built for OS ABI " << int(facts.os_abi);
        EXPECT_EQ(where.find("musl"), std::string::npos) << where << " is built for musl";
    }
    EXPECT_GT(modules, 0) << "no native module was installed";
    // koffi's builds: the one of this machine alone.
    const fs::path koffi = agent.at("libexec/zanfold/pi/node_modules/koffi/build/koffi");
    // Asks the source tree, not the installed one: when koffi's builds exist there, the installed
    // folder must exist too, and a missing one makes directory_iterator throw.
    if (fs::exists(fs::path(ZANFOLD_SOURCE_DIR) / "vendor/pi/node_modules/koffi/build/koffi")) {
        std::vector<std::string> builds;
        for (const auto& entry : fs::directory_iterator(koffi)) builds.push_back(entry.path().filename().string());
        EXPECT_EQ(builds.size(), 1u);
    }
}

}  // namespace
}  // namespace zanfold
