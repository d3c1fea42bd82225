/*
 * Checks the logger from the outside, from pure functions up to a fully installed process. Filter
 * text is parsed into per-target levels, an event is rendered as a JSON or text line, lines pass
 * through a bounded queue, and a log folder is picked from an ordered candidate list. Those pieces
 * are tested in-process with literal inputs and exact expected output. Installation happens once
 * per process and reads the environment, so its tests run in a child process, and the parent then
 * inspects the stderr text and the files left in a temporary folder.
 */
#include "base/logging.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "support/scoped_env.h"
#include "json/json.h"
#include "support/temp_dir.h"

namespace zanfold::log {
namespace {

namespace fs = std::filesystem;
using zanfold::testing::read_file;
using zanfold::testing::ScopedEnv;
using zanfold::testing::TempDir;
using zanfold::testing::write_file;

// One row: the filter text, then the level and target of an event, and whether the parsed filter
// must let that event through.
struct FilterCase {
    const char* filter;
    Level level;
    const char* target;
    bool allowed;
};

// A directive covers its own target and the children below it after "::", which is why "zanfolder"
// falls back to the bare level. With "warn,zanfold=debug,zanfold::app=error", the target
// "zanfold::app::input" matches both named directives; the longer one sets the limit to error, so
// a Warn event is refused although "zanfold=debug" alone would pass it.
TEST(LogFilter, DirectivesDecideByLongestTarget) {
    const FilterCase cases[] = {
        // The default: info for everything, debug for the application's own modules.
        {"info,zanfold=debug", Level::Debug, "zanfold::app::input", true},
        {"info,zanfold=debug", Level::Debug, "zanfold", true},
        {"info,zanfold=debug", Level::Trace, "zanfold::app", false},
        {"info,zanfold=debug", Level::Debug, "other", false},
        {"info,zanfold=debug", Level::Info, "perf", true},
        {"info,zanfold=debug", Level::Debug, "zanfolder", false},  // not a child of "zanfold"
        // Longer targets win over shorter ones and over the bare level.
        {"warn,zanfold=debug,zanfold::app=error", Level::Warn, "zanfold::app::input", false},
        {"warn,zanfold=debug,zanfold::app=error", Level::Debug, "zanfold::session", true},
        {"warn,zanfold=debug,zanfold::app=error", Level::Info, "perf", false},
        // A target without a level means trace; "off" silences; levels in any case.
        {"zanfold::fonts", Level::Trace, "zanfold::fonts", true},
        {"zanfold::fonts", Level::Error, "zanfold::app", false},  // no bare level: other targets off
        {"info,perf=off", Level::Error, "perf", false},
        {"WARN", Level::Warn, "anything", true},
        {"Debug", Level::Debug, "anything", true},
        {" info , zanfold = trace ,", Level::Trace, "zanfold::x", true},
        // The later of two directives for one target wins.
        {"zanfold=error,zanfold=debug", Level::Debug, "zanfold", true},
    };
    for (const auto& c : cases) {
        const auto filter = Filter::parse(c.filter);
        // The assertion stops the test here, because the next line dereferences the optional.
        ASSERT_TRUE(filter.has_value()) << c.filter;
        EXPECT_EQ(filter->allows(c.level, c.target), c.allowed)
            << c.filter << " / " << level_name(c.level) << " " << c.target;
    }
}

// Parsing reports bad text as an empty optional, while from_env_value turns the same text into the
// default filter. One bad directive or a text without directives is enough for the fallback.
TEST(LogFilter, InvalidOrEmptyFallsBackToDefault) {
    for (const char* text :
         {"zanfold=verbose", "zanfold=loud", "=debug", "a b", "zanfold[span]=debug", ",", "", "   "}) {
        EXPECT_FALSE(Filter::parse(text).has_value()) << text;
        const Filter filter = Filter::from_env_value(std::string_view(text));
        // These three probes together tell the default "info,zanfold=debug" apart from a plain
        // info or debug filter: debug passes for own modules, fails for others, and info passes
        // for others.
        EXPECT_TRUE(filter.allows(Level::Debug, "zanfold::x")) << text;
        EXPECT_FALSE(filter.allows(Level::Debug, "other")) << text;
        EXPECT_TRUE(filter.allows(Level::Info, "other")) << text;
    }
    // An unset variable arrives as nullopt, a different input from the empty string in the list
    // above, and must give the same default.
    const Filter unset = Filter::from_env_value(std::nullopt);
    EXPECT_TRUE(unset.allows(Level::Debug, "zanfold::x"));
    EXPECT_FALSE(unset.allows(Level::Debug, "other"));
    // A valid value replaces the default entirely.
    EXPECT_FALSE(Filter::from_env_value(std::string_view("error")).allows(Level::Debug, "zanfold::x"));
}

// Shared input of the format tests, whose expected strings spell out each value here, so a change
// to it must be repeated in them. The fields cover a string, an unsigned and a signed integer, a
// bool and a double, and the message holds quotes and a newline to exercise escaping.
Event sample_event() {
    // 2026-01-02T03:04:05.000678Z
    const auto time =
        std::chrono::system_clock::time_point(std::chrono::seconds(1767323045)) + std::chrono::microseconds(678);
    return Event{
        time, Level::Warn, "zanfold::session", "failed \"to\" persist\n",
        Fields{
            {"error", "disk full"}, {"block_id", std::uint64_t{7}}, {"delta", -3}, {"menu_open", false}, {"ms", 1.5}}};
}

// The key order is part of the expected text: the message comes first inside "fields", the event's
// own fields follow in the order they were given, and the target stands last, outside "fields".
// Numbers and bools are written without quotes.
TEST(LogFormat, JsonLineShape) {
    EXPECT_EQ(
        format_json_line(sample_event()),
        R"({"timestamp":"2026-01-02T03:04:05.000678Z","level":"WARN","fields":{"message":"failed \"to\" persist\n",)"
        R"("error":"disk full","block_id":7,"delta":-3,"menu_open":false,"ms":1.5},"target":"zanfold::session"})");
}

// Paths and outside texts need not be UTF-8; the line must still be JSON that reads back.
TEST(LogFormat, JsonLineWithInvalidUtf8ParsesAsJson) {
    Event event = sample_event();
    // These two bytes are an overlong encoding, which UTF-8 forbids, so the pair is invalid even
    // though it has the shape of a two-byte sequence.
    event.message = "opened \xC0\xAF";
    event.fields = Fields{{"path", fs::path("/home/u/\xFF\xFEproj\n")}, {"count", 2}};
    const std::string line = format_json_line(event);
    auto parsed = json::parse_value(line);
    // Each assertion in this group guards a later dereference; the failing line is printed so that
    // the broken JSON can be seen.
    ASSERT_TRUE(parsed) << parsed.error() << " in " << line;
    const json::Value* fields = parsed.value().find("fields");
    ASSERT_NE(fields, nullptr) << line;
    ASSERT_NE(fields->find("path"), nullptr) << line;
    // Each invalid byte becomes its own replacement character, EF BF BD, so FF FE yields two of
    // them. The valid text around them and the trailing newline come back unchanged after
    // unescaping.
    EXPECT_EQ(fields->find("path")->as_string(), "/home/u/\xEF\xBF\xBD\xEF\xBF\xBDproj\n");
    EXPECT_EQ(fields->find("message")->as_string(), "opened \xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(parsed.value().find("target")->as_string(), "zanfold::session");
}

// Unlike the JSON line, the text line writes the message raw, so its quotes and newline appear
// unescaped, and the fields follow as key=value pairs without quotes. The two spaces before WARN
// belong to the expected layout.
TEST(LogFormat, TextLinePlainAndColoured) {
    const Event event = sample_event();
    EXPECT_EQ(format_text_line(event, false),
              "2026-01-02T03:04:05.000678Z  WARN zanfold::session: failed \"to\" persist\n "
              "error=disk full block_id=7 delta=-3 menu_open=false ms=1.5");
    const std::string coloured = format_text_line(event, true);
    // Only the start of an escape sequence is looked for, so the choice of colours can change
    // without breaking the test.
    EXPECT_NE(coloured.find("\x1b["), std::string::npos);
    EXPECT_EQ(format_text_line(event, false).find("\x1b["), std::string::npos);
}

// The date in the name is the UTC date. The sample is 03:04:05 UTC on 2 January, which is still 1
// January in zones far enough west, so a name built from local time would differ there.
TEST(LogFormat, DailyFileName) {
    EXPECT_EQ(log_file_name(sample_event().time), "log.jsonl.2026-01-02");
    // The fraction keeps six digits even when it is zero.
    EXPECT_EQ(format_timestamp(std::chrono::system_clock::time_point{}), "1970-01-01T00:00:00.000000Z");
}

TEST(LogCapture, SeesEventsWithFieldsAndFormattedMessages) {
    // The capture has to exist before the events are logged, since it is what collects them.
    ScopedCapture capture;
    // A braced list after the message gives structured fields; in the next call, plain arguments
    // are formatted into the message instead, so 1.234 with {:.2f} reads 1.23.
    warn("zanfold::session", "failed to persist agent session", {{"error", std::string("No space left")}});
    info("perf", "render(): built tree in {:.2f}ms, {}/{} blocks visible", 1.234, 2, 5);
    const auto events = capture.events();
    // A wrong count must end the test, because the lines below index both events.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].level, Level::Warn);
    EXPECT_EQ(events[0].target, "zanfold::session");
    ASSERT_NE(events[0].field("error"), nullptr);
    EXPECT_EQ(events[0].field("error")->to_text(), "No space left");
    EXPECT_EQ(events[1].message, "render(): built tree in 1.23ms, 2/5 blocks visible");
    EXPECT_EQ(capture.with_message("failed to persist agent session").size(), 1u);
}

// A push into a full queue reports false and leaves the queued lines as they were, so the newest
// line is lost and not the oldest. Taking the lines out returns them in order and makes room
// again, which is why "e" is accepted after "d" was refused.
TEST(LogQueue, DropsLinesWhenFullAndNeverBlocks) {
    LineQueue queue(3);
    EXPECT_TRUE(queue.push("a"));
    EXPECT_TRUE(queue.push("b"));
    EXPECT_TRUE(queue.push("c"));
    EXPECT_FALSE(queue.push("d"));  // full: dropped, returns at once
    EXPECT_EQ(queue.size(), 3u);
    EXPECT_EQ(queue.pop_all(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(queue.push("e"));
    // Closing refuses new lines but keeps those already queued, so "e" can still be taken out
    // afterwards.
    queue.close();
    EXPECT_FALSE(queue.push("f"));
    EXPECT_EQ(queue.pop_all(), (std::vector<std::string>{"e"}));
    EXPECT_TRUE(queue.pop_all().empty());  // closed and drained
}

// An unset variable (nullopt) and an empty one ("") are separate inputs here. The candidates are
// listed in order of preference.
struct LogDirCase {
    std::optional<std::string_view> xdg_state_home;
    std::optional<std::string_view> home;
    std::vector<fs::path> candidates;
};

// An absolute XDG_STATE_HOME replaces the folder under HOME; an empty or relative one counts as
// unset. An unset or empty HOME gives no candidate. The start folder "/p" always supplies the last
// one, so the list is never empty in these rows.
TEST(LogDir, CandidatesAreTheUserStateFolderThenTheStartFolder) {
    const LogDirCase cases[] = {
        {std::nullopt, "/home/u", {"/home/u/.local/state/zanfold", "/p/.zanfold"}},
        {"/xdg/state", "/home/u", {"/xdg/state/zanfold", "/p/.zanfold"}},
        {"/xdg/state", std::nullopt, {"/xdg/state/zanfold", "/p/.zanfold"}},
        {"relative/state", "/home/u", {"/home/u/.local/state/zanfold", "/p/.zanfold"}},  // invalid: ignored
        {"", "/home/u", {"/home/u/.local/state/zanfold", "/p/.zanfold"}},
        {std::nullopt, std::nullopt, {"/p/.zanfold"}},
        {std::nullopt, "", {"/p/.zanfold"}},
        {"relative/state", std::nullopt, {"/p/.zanfold"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(log_dir_candidates(c.xdg_state_home, c.home, "/p"), c.candidates)
            << c.xdg_state_home.value_or("(unset)") << " / " << c.home.value_or("(unset)");
    }
}

// Returns the permission bits alone, without the file type. A failed stat gives 0, which equals
// neither 0700 nor 0600, so a missing path fails the comparisons made with this helper.
mode_t mode_of(const fs::path& path) {
    struct stat metadata {};
    if (::stat(path.c_str(), &metadata) != 0) return 0;
    return metadata.st_mode & 0777;
}

TEST(LogDir, FirstUsableCandidateWinsAndNoProbeRemains) {
    TempDir tmp;
    // A regular file in the middle of the path makes creating the folder fail even for root, which
    // permission bits would not do.
    write_file(tmp / "blocked", "a file where a folder should be");
    const fs::path blocked = tmp / "blocked" / "logs";
    const fs::path good = tmp / "start" / ".zanfold";

    EXPECT_EQ(choose_log_dir({blocked, good}), good);
    EXPECT_FALSE(fs::exists(good / ".write_probe"));
    EXPECT_EQ(choose_log_dir({tmp / "a" / "b", good}), tmp / "a" / "b");  // missing ancestors are created
    // When no candidate can be used the result is nullopt, and the caller has to cope with having
    // no folder.
    EXPECT_EQ(choose_log_dir({blocked}), std::nullopt);
    // Every folder created for the log is the user's alone.
    for (const fs::path& dir : {good.parent_path(), good, tmp / "a", tmp / "a" / "b"}) {
        // The parents count too: both "start" and "a" did not exist before and were created on the
        // way to the chosen folder.
        EXPECT_EQ(mode_of(dir), 0700u) << dir;
    }
}

// `init` installs once per process, so each scenario runs in a forked child process.
TEST(LogInit, WritesJsonLinesIntoHomeLogFolder) {
    TempDir tmp;
    const fs::path home = tmp / "home";
    const fs::path start = tmp / "project";
    fs::create_directories(home);
    fs::create_directories(start);
    // The block runs in the child, so its environment changes and the installed logger end with
    // it. The parent checks the exit code, matches the pattern against the child's stderr, and can
    // then read the files the child left on disk.
    EXPECT_EXIT(
        {
            const ScopedEnv home_env("HOME", home.string());
            const ScopedEnv no_filter("ZANFOLD_LOG", std::nullopt);
            const ScopedEnv no_state_home("XDG_STATE_HOME", std::nullopt);
            init(start);
            debug("zanfold::app", "own debug event", {{"n", 1}});
            debug("other", "foreign debug event");
            init(tmp / "elsewhere");  // a second installation changes nothing
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "zanfold tracing initialised project=");
    const fs::path dir = home / ".local/state/zanfold";
    EXPECT_FALSE(fs::exists(dir / ".write_probe"));
    // Only the folders that the child had to create are checked; "home" itself was made by the
    // test with ordinary permissions.
    for (const fs::path& created : {home / ".local", home / ".local/state", dir}) {
        EXPECT_EQ(mode_of(created), 0700u) << created;
    }
    // The first candidate was usable, so the fallback in the start folder must not have been
    // created, and the second init must not have touched its own folder either.
    EXPECT_FALSE(fs::exists(start / ".zanfold"));
    EXPECT_FALSE(fs::exists(tmp / "elsewhere"));
    ASSERT_TRUE(fs::is_directory(dir));
    std::string text;
    for (const auto& entry : fs::directory_iterator(dir)) {
        // The file name ends in the current date, so the test matches the prefix and reads
        // whatever files it finds.
        EXPECT_EQ(entry.path().filename().string().rfind("log.jsonl.", 0), 0u) << entry.path();
        EXPECT_EQ(mode_of(entry.path()), 0600u) << entry.path();
        text += read_file(entry.path());
    }
    EXPECT_NE(text.find(R"("message":"zanfold tracing initialised","project":")" + start.string() + R"(","log_dir":")" +
                        dir.string() + R"("},"target":"zanfold::logging"})"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(R"("message":"own debug event","n":1})"), std::string::npos) << text;
    // With ZANFOLD_LOG unset the default filter applies: debug passes for "zanfold::app" and is
    // dropped for "other".
    EXPECT_EQ(text.find("foreign debug event"), std::string::npos) << text;
}

// Both variables are set, which shows that XDG_STATE_HOME takes precedence.
TEST(LogInit, FollowsXdgStateHome) {
    TempDir tmp;
    const fs::path state_home = tmp / "state";
    const fs::path start = tmp / "project";
    fs::create_directories(start);
    EXPECT_EXIT(
        {
            const ScopedEnv home_env("HOME", (tmp / "home").string());
            const ScopedEnv state_env("XDG_STATE_HOME", state_home.string());
            const ScopedEnv no_filter("ZANFOLD_LOG", std::nullopt);
            init(start);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "zanfold tracing initialised project=.* log_dir=.*state/zanfold");
    EXPECT_TRUE(fs::is_directory(state_home / "zanfold"));
    // The folder named by HOME did not exist beforehand, so its absence shows that nothing was
    // created there.
    EXPECT_FALSE(fs::exists(tmp / "home"));
}

TEST(LogInit, FallsBackToStartFolderThenStderrOnly) {
    TempDir tmp;
    const fs::path home = tmp / "home";
    // A file named ".local" blocks the first candidate, so init has to move on to the start
    // folder.
    write_file(home / ".local", "not a folder");
    const fs::path start = tmp / "project";
    fs::create_directories(start);
    EXPECT_EXIT(
        {
            const ScopedEnv home_env("HOME", home.string());
            const ScopedEnv no_filter("ZANFOLD_LOG", std::nullopt);
            const ScopedEnv no_state_home("XDG_STATE_HOME", std::nullopt);
            init(start);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "zanfold tracing initialised project=.* log_dir=.*project/.zanfold");
    EXPECT_TRUE(fs::is_directory(start / ".zanfold"));
    EXPECT_FALSE(fs::exists(start / ".zanfold" / ".write_probe"));

    // Now both candidates are blocked by files. init must still return normally, and the child
    // exits with 0 after a notice on stderr.
    const fs::path blocked_start = tmp / "blocked";
    write_file(blocked_start / ".zanfold", "not a folder");
    EXPECT_EXIT(
        {
            const ScopedEnv home_env("HOME", home.string());
            const ScopedEnv no_filter("ZANFOLD_LOG", std::nullopt);
            const ScopedEnv no_state_home("XDG_STATE_HOME", std::nullopt);
            init(blocked_start);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "zanfold tracing initialised \\(stderr only — no writable log dir\\)");
}

// The child makes the temporary folder its current one, so a path wrongly built relative to a
// missing HOME would show up there as ".local". Exit code 2 keeps a failed chdir apart from a
// logging failure.
TEST(LogInit, WithoutHomeNothingIsCreatedInTheCurrentFolder) {
    TempDir tmp;
    EXPECT_EXIT(
        {
            const ScopedEnv no_home("HOME", std::nullopt);
            const ScopedEnv no_filter("ZANFOLD_LOG", std::nullopt);
            const ScopedEnv no_state_home("XDG_STATE_HOME", std::nullopt);
            if (::chdir(tmp.path().c_str()) != 0) std::exit(2);
            init(tmp.path());
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "zanfold tracing initialised");
    EXPECT_FALSE(fs::exists(tmp / ".local"));
    EXPECT_TRUE(fs::is_directory(tmp / ".zanfold"));
}

}  // namespace
}  // namespace zanfold::log
