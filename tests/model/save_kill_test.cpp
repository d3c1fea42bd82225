// Saves killed at random moments: a helper process saves in a loop and is killed with SIGKILL; each
// time the file must load as one whole saved state, and the next load or save must leave no
// temporary file of ours behind, while other files stay.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <thread>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "model/canvas_file.h"
#include "model/global_state.h"
#include "model/secret_store.h"
#include "save_states.h"
#include "support/temp_dir.h"

extern char** environ;

namespace zanfold::persist {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Rounds per kind of file: ZANFOLD_KILL_ROUNDS, 20 by default (`make fuzz` asks for more).
int kill_rounds() {
    const char* text = std::getenv("ZANFOLD_KILL_ROUNDS");
    const int rounds = text ? std::atoi(text) : 0;
    return rounds > 0 ? rounds : 20;
}

// The folder's entries by name.
std::set<std::string> entries(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

// A process id that no process has: a child that has exited and been reaped.
pid_t finished_pid() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

// Files that look like ours but are not leftovers of this file, or not ours at all: they must stay.
// Process 1 always runs, so its temporary file belongs to a write in progress.
std::set<std::string> plant_foreign_files(const fs::path& dir, const std::string& base) {
    const std::set<std::string> names = {
        "notes.txt",
        "." + base + ".1.0.tmp",
        "." + base + ".x.0.tmp",
        "." + base + ".12.tmp",
        ".other." + base + "." + std::to_string(finished_pid()) + ".0.tmp",
        base + "." + std::to_string(finished_pid()) + ".0.tmp",
    };
    for (const auto& name : names) std::ofstream(dir / name) << "not ours to remove";
    return names;
}

// Starts the save-loop helper and waits for its "ready" line; its id, or -1.
pid_t start_saver(const char* kind, const fs::path& target) {
    int out[2];
    if (::pipe(out) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string path = target.string();
    char* argv[] = {const_cast<char*>(ZANFOLD_SAVE_LOOP_EXE), const_cast<char*>(kind), const_cast<char*>(path.c_str()),
                    nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, ZANFOLD_SAVE_LOOP_EXE, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        return -1;
    }
    char line[6] = {};
    std::size_t got = 0;
    while (got < sizeof line) {
        const ssize_t n = ::read(out[0], line + got, sizeof line - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(out[0]);
    return got == sizeof line ? pid : -1;
}

struct KillCounts {
    int rounds = 0;
    int left_a_temp = 0;  // rounds whose kill left a temporary file behind
    std::set<std::uint32_t> states;
};

// Runs the kill rounds for one kind of file. `read_state` reads the file without cleaning up and
// gives the state number; `clean_by_load` / `clean_by_save` are the calls that must remove leftovers.
template <typename ReadState, typename Load, typename Save>
KillCounts run_kill_rounds(const char* kind, const fs::path& dir, const fs::path& file, const fs::path& helper_target,
                           ReadState read_state, Load clean_by_load, Save clean_by_save) {
    KillCounts counts;
    const std::set<std::string> foreign = plant_foreign_files(dir, file.filename().string());
    std::set<std::string> expected = foreign;
    expected.insert(file.filename().string());
    std::mt19937 random(std::random_device{}());
    // The helper is killed at a random moment within a few of its saves.
    std::uniform_int_distribution<int> delay_us(0, 60000);
    for (int round = 0; round < kill_rounds(); ++round) {
        const pid_t saver = start_saver(kind, helper_target);
        EXPECT_GT(saver, 0) << "the save-loop helper did not start";
        if (saver <= 0) break;
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
        ::kill(saver, SIGKILL);
        ::waitpid(saver, nullptr, 0);
        ++counts.rounds;
        if (entries(dir).size() > expected.size()) ++counts.left_a_temp;

        const auto state = read_state();
        EXPECT_TRUE(state.has_value()) << "round " << round << ": the file is not one whole saved state";
        if (state) counts.states.insert(*state);
        // Even rounds clean up by loading, odd ones by saving.
        if (round % 2 == 0) {
            EXPECT_TRUE(clean_by_load()) << "round " << round;
        } else {
            EXPECT_TRUE(clean_by_save()) << "round " << round;
        }
        EXPECT_EQ(entries(dir), expected) << "round " << round;
    }
    return counts;
}

TEST(KilledSaves, CanvasLoadsWholeAndLeftoversGoAtTheNextLoadOrSave) {
    TempDir tmp;
    const fs::path file = tmp / "canvas.zanfold";
    const auto first = testing::canvas_state(0);
    ASSERT_TRUE(save(file, first.viewport, first.blocks).has_value());
    const auto counts = run_kill_rounds(
        "canvas", tmp.path(), file, file,
        [&]() -> std::optional<std::uint32_t> {
            auto parsed = json::from_text<CanvasFile>(testing::read_file(file));
            if (!parsed) return std::nullopt;
            return testing::canvas_state_number(parsed.value());
        },
        [&] { return load(file).has_value(); }, [&] { return save(file, first.viewport, first.blocks).has_value(); });
    EXPECT_EQ(counts.rounds, kill_rounds());
    std::printf("canvas: %d kills, %d left a temporary file, %zu distinct states loaded\n", counts.rounds,
                counts.left_a_temp, counts.states.size());
}

TEST(KilledSaves, SettingsLoadWholeAndLeftoversGoAtTheNextLoadOrSave) {
    TempDir tmp;
    const fs::path file = tmp / "state.json";
    secrets::SecretCache cache(std::make_shared<secrets::MemoryStore>());
    ASSERT_TRUE(save_global_state_to(tmp.path(), testing::settings_state(0), cache).has_value());
    const auto counts = run_kill_rounds(
        "settings", tmp.path(), file, tmp.path(),
        [&]() -> std::optional<std::uint32_t> {
            auto parsed = json::from_text<GlobalState>(testing::read_file(file));
            if (!parsed) return std::nullopt;
            return testing::settings_state_number(parsed.value());
        },
        [&] { return load_global_state_from(tmp.path(), cache).has_value(); },
        [&] { return save_global_state_to(tmp.path(), testing::settings_state(0), cache).has_value(); });
    EXPECT_EQ(counts.rounds, kill_rounds());
    std::printf("settings: %d kills, %d left a temporary file, %zu distinct states loaded\n", counts.rounds,
                counts.left_a_temp, counts.states.size());
}

// Which names beside a file the cleanup takes for leftovers.
TEST(StaleTempFiles, OnlyOurPatternWithAFinishedWriterIsRemoved) {
    TempDir tmp;
    const fs::path file = tmp / "c.zanfold";
    std::ofstream(file) << "{}";
    const std::string dead = std::to_string(finished_pid());
    const std::string self = std::to_string(::getpid());
    struct Case {
        std::string name;
        bool removed;
    } cases[] = {
        {".c.zanfold." + dead + ".0.tmp", true},
        {".c.zanfold." + dead + ".17.tmp", true},
        {".c.zanfold." + self + ".3.tmp", true},  // this process is writing nothing now
        {".c.zanfold.1.0.tmp", false},            // its writer runs
        {".c.zanfold." + dead + ".tmp", false},
        {".c.zanfold." + dead + ".0.tmp.bak", false},
        {".c.zanfold." + dead + ".0x.tmp", false},
        {".c.zanfold.-" + dead + ".0.tmp", false},
        {".d.zanfold." + dead + ".0.tmp", false},  // another file's
        {".c.zanfold.5." + dead + ".0.tmp", false},
        {"c.zanfold." + dead + ".0.tmp", false},
    };
    for (const auto& c : cases) std::ofstream(tmp / c.name) << "x";
    // A folder of our pattern is not a file we wrote.
    fs::create_directory(tmp / (".c.zanfold." + dead + ".9.tmp"));
    const std::size_t expected_removed =
        std::count_if(std::begin(cases), std::end(cases), [](const Case& c) { return c.removed; });
    EXPECT_EQ(remove_stale_temp_files(file), expected_removed);
    for (const auto& c : cases) EXPECT_EQ(fs::exists(tmp / c.name), !c.removed) << c.name;
    EXPECT_TRUE(fs::is_directory(tmp / (".c.zanfold." + dead + ".9.tmp")));
    EXPECT_TRUE(fs::exists(file));
}

}  // namespace
}  // namespace zanfold::persist
