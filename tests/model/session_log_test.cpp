/*
 * Checks the log of agent sessions kept in a project folder as one JSON line per session, and the
 * text a person is shown for it. Most file tests write with append() or plant the file's raw text,
 * then read it with load_all(), which gives back the sessions it could read and skips the rest.
 * Failures to write are looked for in captured log events, as append() returns none. The rendering
 * tests touch no file and pass the current time in, so the ages they expect are fixed.
 */
#include "model/session_log.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

#include "base/logging.h"
#include "support/temp_dir.h"

namespace zanfold::session {
namespace {

namespace fs = std::filesystem;
using zanfold::testing::read_file;
using zanfold::testing::TempDir;
using zanfold::testing::write_file;

// The times follow from the id, so sample(2) has ts_ms 2000, and a test can build the expected
// session again from its id alone. One action has a rationale and one has none, to cover both ways
// of showing it.
AgentSession sample(std::uint64_t id) {
    AgentSession s;
    s.id = id;
    s.ts_ms = 1000 * id;
    s.actor = "ada";
    s.prompt = "explain main";
    s.summary = "read two files";
    s.actions = {AgentAction{AgentAction::OpenFile{"src/main.rs", "entry point"}},
                 AgentAction{AgentAction::OpenFile{"Cargo.toml", ""}}};
    s.block_ids = {3, 4};
    return s;
}

TEST(SessionLog, AppendWritesOneCompactLinePerSession) {
    TempDir project;
    append(project.path(), sample(1));
    append(project.path(), sample(2));
    // The exact bytes are compared: the order of the fields is fixed, an empty rationale is still
    // written, and each line ends with a line feed.
    EXPECT_EQ(read_file(project / ".zanfold/sessions.jsonl"),
              R"({"id":1,"ts_ms":1000,"actor":"ada","prompt":"explain main","summary":"read two files",)"
              R"("actions":[{"action":"open_file","path":"src/main.rs","rationale":"entry point"},)"
              R"({"action":"open_file","path":"Cargo.toml","rationale":""}],"block_ids":[3,4]})"
              "\n"
              R"({"id":2,"ts_ms":2000,"actor":"ada","prompt":"explain main","summary":"read two files",)"
              R"("actions":[{"action":"open_file","path":"src/main.rs","rationale":"entry point"},)"
              R"({"action":"open_file","path":"Cargo.toml","rationale":""}],"block_ids":[3,4]})"
              "\n");
    EXPECT_EQ(load_all(project.path()), (std::vector<AgentSession>{sample(1), sample(2)}));
}

TEST(SessionLog, AppendFailureIsLoggedAndSwallowed) {
    TempDir tmp;
    // The project path is a plain file, so no folder can be made below it and the append fails
    // with an error of the operating system.
    write_file(tmp / "project", "a file, not a folder");
    log::ScopedCapture capture;
    append(tmp / "project", sample(1));
    const auto events = capture.with_message("failed to persist agent session");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, log::Level::Warn);
    EXPECT_EQ(events[0].target, "zanfold::session");
    ASSERT_NE(events[0].field("error"), nullptr);
    EXPECT_NE(events[0].field("error")->to_text().find("os error"), std::string::npos);
}

// A log a clone carries as a link or a pipe is neither written through nor waited on: the append
// is refused with its warning, the load gives nothing, and what the link leads to keeps its bytes.
TEST(SessionLog, ALogThatIsALinkOrAPipeIsNeitherWrittenThroughNorRead) {
    TempDir tmp;
    const std::string outside_line = json::to_compact(sample(9)) + "\n";
    write_file(tmp / "outside.jsonl", outside_line);
    // Each case plants something at the log's path. Reading /dev/zero would never reach an end,
    // and opening a pipe with nobody at its other end would wait, so either would hang a plain
    // read.
    const std::vector<std::pair<const char*, std::function<void(const fs::path&)>>> cases = {
        {"a link out", [&](const fs::path& at) { fs::create_symlink(tmp / "outside.jsonl", at); }},
        {"a link to /dev/zero", [](const fs::path& at) { fs::create_symlink("/dev/zero", at); }},
        {"a pipe", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
        {"a folder of the log's name that leads out",
         [&](const fs::path& at) {
             // The .zanfold folder is still empty here, so it can be removed and replaced by a
             // link to the outer folder. The log's path then leads to a file outside the project.
             fs::remove(at.parent_path());
             fs::create_symlink(tmp.path(), at.parent_path());
         }},
    };
    int n = 0;
    for (const auto& [name, plant] : cases) {
        SCOPED_TRACE(name);
        // Each case gets its own project, p1 to p4, so that what one case planted is not in the
        // way of the next.
        const fs::path project = tmp / ("p" + std::to_string(++n));
        fs::create_directories(project / ".zanfold");
        plant(log_path(project));
        log::ScopedCapture capture;
        append(project, sample(1));
        EXPECT_EQ(capture.with_message("failed to persist agent session").size(), 1u);
        EXPECT_TRUE(load_all(project).empty());
        EXPECT_EQ(read_file(tmp / "outside.jsonl"), outside_line);
    }
}

// Only the end of a long log is read, from its first whole line.
TEST(SessionLog, ALongLogIsReadFromItsLastLines) {
    TempDir project;
    std::string log;
    std::uint64_t id = 0;
    while (log.size() <= kMaxLogBytes) log += json::to_compact(sample(++id)) + "\n";
    // The loop stopped at the first line that took the text past kMaxLogBytes, so the log is too
    // long by at most that one line.
    write_file(project / ".zanfold/sessions.jsonl", log);
    const auto sessions = load_all(project.path());
    ASSERT_FALSE(sessions.empty());
    EXPECT_GT(sessions.front().id, 1u);
    EXPECT_EQ(sessions.back().id, id);
    // The ids rise by one per line, so reading from id 4 to id 10 must give 10 - 4 + 1 = 7
    // sessions. Fewer would mean a line was lost in between.
    EXPECT_EQ(sessions.size(), id - sessions.front().id + 1);  // every line from the first read on
}

TEST(SessionLog, LoadSkipsBadLinesAndReadsCrLf) {
    TempDir project;
    const std::string good1 = R"({"id":1,"ts_ms":5,"actor":"a","prompt":"p","summary":"","actions":[],"block_ids":[]})";
    // The keys stand in another order, the action has no rationale, and there is a key the record
    // does not know. None of this makes the line a bad one.
    const std::string good2 =
        R"({"block_ids":[9],"actions":[{"path":"x.go","action":"open_file"}],"summary":"s","prompt":"q","actor":"b","ts_ms":6,"id":2,"extra":true})";
    // The JSON is valid but the action is unknown, which drops the whole session and not just the
    // action.
    const std::string other_action =
        R"({"id":3,"ts_ms":7,"actor":"c","prompt":"p","summary":"","actions":[{"action":"run","path":"x"}],"block_ids":[]})";
    // Each text must give exactly the two good sessions. Between them they hold broken JSON, a
    // record without most of its fields, empty and blank lines, and both kinds of line ending.
    const std::string cases[] = {
        good1 + "\n{not json\n" + good2 + "\n\n   \n" + other_action + "\n",
        good1 + "\r\n{\"id\":1}\r\n" + good2 + "\r\n\r\n",
        good1 + "\n" + good2,  // no line feed after the last line
    };
    for (const auto& text : cases) {
        write_file(project / ".zanfold/sessions.jsonl", text);
        const auto sessions = load_all(project.path());
        ASSERT_EQ(sessions.size(), 2u) << text;
        EXPECT_EQ(sessions[0].id, 1u);
        EXPECT_EQ(sessions[1].id, 2u);
        ASSERT_EQ(sessions[1].actions.size(), 1u);
        EXPECT_EQ(std::get<AgentAction::OpenFile>(sessions[1].actions[0].value).rationale, "");
    }
    // These bytes are not valid UTF-8. A log of nothing else loads as empty.
    write_file(project / ".zanfold/sessions.jsonl", "\xff\xfe");
    EXPECT_TRUE(load_all(project.path()).empty());
}

TEST(SessionLog, ActionErrorsNameTheVariant) {
    auto unknown = json::from_text<AgentAction>(R"({"path":"x","action":"close_file"})");
    ASSERT_FALSE(unknown);
    // rfind with position 0 tests how the text starts, so more may follow the part that is
    // checked, such as a position.
    EXPECT_EQ(unknown.error().rfind("unknown variant `close_file`, expected `open_file`", 0), 0u) << unknown.error();
    auto untagged = json::from_text<AgentAction>(R"({"path":"x"})");
    ASSERT_FALSE(untagged);
    EXPECT_EQ(untagged.error().rfind("missing field `action`", 0), 0u) << untagged.error();
}

TEST(SessionRender, EmptyAndFullLogs) {
    EXPECT_EQ(render_human({}, 0), "// No agent sessions yet. Open the palette and type `?` to start one.\n");

    AgentSession bare;
    bare.id = 7;
    bare.ts_ms = 100'000;
    bare.actor = "bo";
    bare.prompt = "hi\nthere";
    // A session without summary, actions and blocks gets no lines for them. Its age is 0 ms, which
    // is shown as 1s.
    EXPECT_EQ(render_human({bare}, 100'000),
              "// 1 agent session(s)\n"
              "// ──────\n"
              "// #7 · 1s ago · bo\n"
              "// prompt: hi\nthere\n");
    // With ts_ms 0 this session is 100 s old, shown as 1m. It is passed first but rendered after
    // the newer one, and its second action, having no rationale, loses the " -- " part.
    AgentSession older = sample(8);
    older.ts_ms = 0;
    EXPECT_EQ(render_human({older, bare}, 100'000),
              "// 2 agent session(s)\n"
              "// ──────\n"
              "// #7 · 1s ago · bo\n"
              "// prompt: hi\nthere\n"
              "// ──────\n"
              "// #8 · 1m ago · ada\n"
              "// prompt: explain main\n"
              "// summary: read two files\n"
              "//   open  src/main.rs -- entry point\n"
              "//   open  Cargo.toml\n"
              "//   placed: 3, 4\n");
}

TEST(SessionRender, Ages) {
    const std::uint64_t now = 10'000'000'000;
    const struct {
        std::int64_t ago_ms;
        const char* text;
    } cases[] = {
        {0, "1s ago"},          {999, "1s ago"},        {1'000, "1s ago"},     {59'999, "59s ago"},
        {60'000, "1m ago"},     {3'599'999, "59m ago"}, {3'600'000, "1h ago"}, {86'399'999, "23h ago"},
        {86'400'000, "1d ago"}, {-5'000'000, "1s ago"},  // in the future
    };
    for (const auto& c : cases) {
        // The sum is done in signed numbers so that a negative age works: -5'000'000 gives the
        // time 10'005'000'000, which lies after now.
        EXPECT_EQ(format_age(static_cast<std::uint64_t>(static_cast<std::int64_t>(now) - c.ago_ms), now), c.text)
            << c.ago_ms;
    }
    // Unsigned 0 - 5 would wrap round to a huge age, so a session later than the clock has to be
    // caught before the subtraction counts.
    EXPECT_EQ(format_age(5, 0), "1s ago");  // a clock before the session
}

}  // namespace
}  // namespace zanfold::session
