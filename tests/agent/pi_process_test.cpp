// The pi child process against the fake pi: how it is started, what it is sent,
// how its output lines, errors and end come back, and how it is stopped.
#include "agent/pi_process.h"
#include "agent/pi_models.h"

#include "support/agent_test_support.h"
#include "base/logging.h"

#include <gtest/gtest.h>

#include <csignal>

#include <sys/stat.h>

#include <algorithm>
#include <string>

namespace zanfold::agent_pi {
namespace {

namespace fs = std::filesystem;
using testing::env_entries;
using testing::EventLog;
using testing::read_log;
using testing::ScopedEnv;
using testing::TempFolder;
using testing::text_at;
using testing::write_file;

// Fixture for tests that run the fake pi as a real child. A test builds options with fake(), may
// add to them, passes them to start(), follows the events with an EventLog, and then reads the
// child's own log to see what it received.
class PiProcess : public ::testing::Test {
protected:
    void SetUp() override { testing::test_app(); }

    // Options that run the fake with a script (one directive per line).
    PiSpawnOptions fake(const std::string& script) {
        PiSpawnOptions options;
        options.program = ZANFOLD_FAKE_PI;
        write_file(tmp_ / "script", script);
        // The fake finds its script and its log through these two variables, so tests append to
        // env afterwards; assigning a new list would drop both.
        options.env = {{"PI_FAKE_SCRIPT", (tmp_ / "script").string()}, {"PI_FAKE_LOG", log_path().string()}};
        return options;
    }
    // The first entry records the start (argv, env, cwd); each line the child reads from standard
    // input adds one with "stdin".
    fs::path log_path() const { return tmp_ / "log.jsonl"; }

    PiSpawned start(PiSpawnOptions options) {
        auto spawned = PiAgent::spawn(tmp_.path(), std::move(options));
        EXPECT_TRUE(spawned) << (spawned ? "" : spawned.error());
        // ASSERT macros need a void function, so the failure is recorded above and the exception
        // ends the test before an absent result is used.
        if (!spawned) throw std::runtime_error("spawn failed");
        return std::move(*spawned);
    }

    // GoogleTest builds a new fixture object for each test, so no script or log carries over from
    // one test to the next.
    TempFolder tmp_;
};

TEST_F(PiProcess, StartsWithItsArgumentsEnvironmentAndFolder) {
    PiSpawnOptions options = fake("exit 0\n");
    options.provider = "anthropic";
    options.model = "claude-x";
    options.api_key = "sk-test-key";
    options.restrict_tools = true;
    options.extensions = {"/ext/one.ts", "/ext/two.ts"};
    // Neither "sessions" nor "7" exists yet; the last check of this test expects the folder to be
    // there after the run.
    options.session_dir = tmp_ / "sessions/7";
    options.continue_session = true;
    options.env.emplace_back("ZANFOLD_TOOL_SOCK", "/tmp/tool.sock");
    // Fixes the inherited PATH so that the value the child reports can be compared exactly below.
    ScopedEnv inherited_path("PATH", "/usr/bin:/bin");
    PiSpawned spawned = start(std::move(options));
    EXPECT_TRUE(spawned.agent.pid().has_value());
    EventLog log;
    ASSERT_TRUE(log.drain(spawned.events));

    // Read only after drain() has seen the child's events through to the end, so the log is
    // complete.
    const auto entries = read_log(log_path());
    ASSERT_EQ(entries.size(), 1u);
    std::vector<std::string> argv;
    for (const auto& arg : entries[0].find("argv")->as_array()) argv.push_back(arg.as_string());
    const std::vector<std::string> expected = {ZANFOLD_FAKE_PI, "--mode",        "rpc",
                                               "--provider",    "anthropic",     "--model",
                                               "claude-x",      "--tools",       std::string(kRestrictedTools),
                                               "--extension",   "/ext/one.ts",   "--extension",
                                               "/ext/two.ts",   "--session-dir", (tmp_ / "sessions/7").string(),
                                               "--continue"};
    // Comparing the whole list also shows that the API key is not among the arguments; it appears
    // only in the environment, checked next.
    EXPECT_EQ(argv, expected);
    const json::Value& env = *entries[0].find("env");
    EXPECT_EQ(text_at(env, "ANTHROPIC_API_KEY"), "sk-test-key");
    EXPECT_EQ(text_at(env, "ZANFOLD_TOOL_SOCK"), "/tmp/tool.sock");
    // The program's own folder goes in front of the inherited entries.
    EXPECT_EQ(text_at(env, "PATH"), fs::path(ZANFOLD_FAKE_PI).parent_path().string() + ":/usr/bin:/bin");
    // A process reports its working folder with symbolic links resolved, so the expected path has
    // to be resolved too.
    EXPECT_EQ(text_at(entries[0], "cwd"), fs::canonical(tmp_.path()).string());
    EXPECT_TRUE(fs::is_directory(tmp_ / "sessions/7"));
}

// Names and values are bytes: one that is not UTF-8 reaches the child unchanged,
// whether it was inherited or set by the options.
TEST_F(PiProcess, TheEnvironmentReachesTheChildByteForByte) {
    ScopedEnv inherited("ZANFOLD_INHERITED_BYTES", "inherited \xFF\xFE end");
    PiSpawnOptions options = fake("exit 0\n");
    // 0xFF never occurs in UTF-8, and 0xC3 opens a two-byte sequence that "(" cannot complete. A
    // conversion through Unicode text would change either one.
    options.env.emplace_back("ZANFOLD_SET_BYTES", "set \xFF \xC3( end");
    options.env.emplace_back("ZANFOLD_NAME_\xFF", "named");
    PiSpawned spawned = start(std::move(options));
    EventLog log;
    ASSERT_TRUE(log.drain(spawned.events));

    const auto entries = read_log(log_path());
    ASSERT_EQ(entries.size(), 1u);
    const std::vector<std::string> seen = env_entries(entries[0]);
    for (const std::string expected : {"ZANFOLD_INHERITED_BYTES=inherited \xFF\xFE end",
                                       "ZANFOLD_SET_BYTES=set \xFF \xC3( end", "ZANFOLD_NAME_\xFF=named"}) {
        EXPECT_NE(std::find(seen.begin(), seen.end(), expected), seen.end()) << expected;
    }
}

TEST_F(PiProcess, PromptsReachTheChildAsOneLineEach) {
    PiSpawned spawned = start(fake("serve\n"));
    // Each of these characters needs escaping in JSON. The line feed matters most, because a raw
    // one would split the command in two.
    const std::string prompt = "quote \" backslash \\ newline\nend";
    ASSERT_TRUE(spawned.agent.send_prompt(prompt));
    ASSERT_TRUE(spawned.agent.abort());
    EventLog log;
    // Five events are expected: two responses (prompt and abort), one agent start, one text delta
    // and one agent end. The fake goes on serving, so the test counts events and does not wait for
    // an exit.
    ASSERT_TRUE(log.take_until(spawned.events, [&] { return log.events.size() >= 5; }));
    const auto deltas = log.of<PiEvent::TextDelta>();
    ASSERT_EQ(deltas.size(), 1u);
    EXPECT_EQ(deltas[0].delta, prompt);
    EXPECT_EQ(log.of<PiEvent::Response>().size(), 2u);
    EXPECT_EQ(log.of<PiEvent::AgentStart>().size(), 1u);
    EXPECT_EQ(log.of<PiEvent::AgentEnd>().size(), 1u);

    const auto entries = read_log(log_path());
    // The start record, the prompt and the abort. A prompt broken at its line feed would give four
    // entries.
    ASSERT_EQ(entries.size(), 3u);
    // The log keeps each line without its line feed, while prompt_line() and abort_line() include
    // it.
    EXPECT_EQ(text_at(entries[1], "stdin") + "\n", prompt_line(prompt));
    EXPECT_EQ(text_at(entries[2], "stdin") + "\n", abort_line());
}

TEST_F(PiProcess, OddOutputIsReadWithoutStopping) {
    // Two levels of escapes: "\n" ends a directive of the script, while "\\n", "\\r" and "\\xff"
    // reach the fake as text and become bytes in its output.
    PiSpawned spawned = start(fake(
        "raw \\n\n"
        "raw \\r\\n\n"
        "raw not json at all\\n\n"
        "raw {\"type\":\"message_update\",\"assistantMessageEvent\":{\"type\":\"text_delta\",\"delta\":\"a\\xffb\"}}\\n\n"
        "out {\"type\":\"no_such_event\"}\n"
        "big 5242880\n"
        "err first warning\\r\\n\n"
        "err \\n\n"
        "err bad \\xff byte\\n\n"
        "err never seen\\n\n"
        "raw {\"type\":\"agent_end\"}\n"
        "exit 3\n"));
    EventLog log;
    ASSERT_TRUE(log.drain(spawned.events));
    // Only events from standard output are listed. Standard error is a separate stream, so its
    // lines and the exit are checked on their own below.
    std::vector<std::string> kinds;
    for (const auto& event : log.events) {
        if (std::holds_alternative<PiEvent::Other>(event.value)) kinds.push_back("Other");
        if (std::holds_alternative<PiEvent::TextDelta>(event.value)) kinds.push_back("TextDelta");
        if (std::holds_alternative<PiEvent::AgentEnd>(event.value)) kinds.push_back("AgentEnd");
    }
    // The empty line is skipped; "\r", plain text and an unknown type are Other; the
    // last line has no line feed and still counts.
    EXPECT_EQ(kinds, (std::vector<std::string>{"Other", "Other", "TextDelta", "Other", "TextDelta", "AgentEnd"}));
    const auto deltas = log.of<PiEvent::TextDelta>();
    ASSERT_EQ(deltas.size(), 2u);
    // The single invalid byte becomes U+FFFD, which is EF BF BD in UTF-8. The literal is split
    // because "b" is a hex digit and would otherwise be read as part of the last escape.
    EXPECT_EQ(deltas[0].delta,
              "a\xEF\xBF\xBD"
              "b");
    // 5 * 1024 * 1024 bytes: a line this long still arrives as one event, neither cut nor dropped.
    EXPECT_EQ(deltas[1].delta.size(), 5242880u);
    const auto errors = log.of<PiEvent::Stderr>();
    // Four lines are written but two are reported. An empty line counts here, unlike on standard
    // output, and the line with the invalid byte ends the reading of standard error, so "never
    // seen" does not arrive.
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].line, "first warning");
    EXPECT_EQ(errors[1].line, "");
    const auto exits = log.of<PiEvent::Exited>();
    ASSERT_EQ(exits.size(), 1u);
    EXPECT_EQ(exits[0].code, 3);
}

TEST_F(PiProcess, TheEndIsReportedOnceWithItsCode) {
    struct Case {
        const char* script;
        std::optional<std::int32_t> code;
        std::optional<std::int32_t> signal;
    };
    // Exactly one of code and signal is set. Death by signal 9 gives signal 9 and no code, not the
    // 137 (128 + 9) a shell would show.
    const Case cases[] = {
        {"exit 0\n", 0, std::nullopt},
        {"exit 3\n", 3, std::nullopt},
        {"signal 9\n", std::nullopt, 9},
        {"signal 11\n", std::nullopt, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        PiSpawned spawned = start(fake(c.script));
        EventLog log;
        ASSERT_TRUE(log.drain(spawned.events));
        const auto exits = log.of<PiEvent::Exited>();
        ASSERT_EQ(exits.size(), 1u);
        EXPECT_EQ(exits[0].code, c.code);
        EXPECT_EQ(exits[0].signal, c.signal);
        EXPECT_FALSE(exits[0].stopped) << "nobody asked it to stop";
        // The writer ended with the child: commands fail from now on.
        const auto sent = spawned.agent.send_prompt("late");
        ASSERT_FALSE(sent);
        EXPECT_EQ(sent.error(), "pi writer closed");
        EXPECT_EQ(spawned.agent.abort().error(), "pi writer closed");
    }
}

TEST_F(PiProcess, DroppingTheHandleStopsAChildThatReadsNothing) {
    PiSpawned spawned = start(fake("hang\n"));
    // Commands to a child that never reads pile up without blocking the caller.
    const std::string big(64 * 1024, 'p');
    // 200 prompts of 64 KiB are 12.5 MiB, far more than a pipe holds, so a send that waited for
    // the child to read would never return.
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(spawned.agent.send_prompt(big));
    { PiAgent dropped = std::move(spawned.agent); }
    // The block above destroyed only the handle; spawned.events is still open and delivers the
    // end.
    EventLog log;
    ASSERT_TRUE(log.drain(spawned.events));
    const auto exits = log.of<PiEvent::Exited>();
    ASSERT_EQ(exits.size(), 1u);
    EXPECT_EQ(exits[0].code, std::nullopt);  // SIGTERM
    EXPECT_EQ(exits[0].signal, SIGTERM);
    // Separates a requested stop from a signal sent by someone else, such as "signal 9" in the
    // test above, where stopped is false.
    EXPECT_TRUE(exits[0].stopped);
}

TEST_F(PiProcess, DroppingTheHandleClosesStandardInput) {
    // The child reads until its input ends, then exits 0, unless SIGTERM came first.
    PiSpawned spawned = start(fake("read\nread\nexit 5\n"));
    ASSERT_TRUE(spawned.agent.send_prompt("one"));
    EventLog log;
    // Two entries mean the child has started and taken "one", so it is at its second read when the
    // handle goes away.
    ASSERT_TRUE(testing::pump_until([&] { return read_log(log_path()).size() == 2; }));
    { PiAgent dropped = std::move(spawned.agent); }
    ASSERT_TRUE(log.drain(spawned.events));
    const auto exits = log.of<PiEvent::Exited>();
    ASSERT_EQ(exits.size(), 1u);
    // An empty code, as SIGTERM leaves, also differs from 5, so both permitted endings pass.
    EXPECT_NE(exits[0].code, 5);  // the second read never got a line
}

TEST_F(PiProcess, AChildThatCannotStartIsAnError) {
    PiSpawnOptions missing;
    missing.program = tmp_ / "no-such-pi";
    auto spawned = PiAgent::spawn(tmp_.path(), std::move(missing));
    ASSERT_FALSE(spawned);
    EXPECT_FALSE(spawned.error().empty());

    // The bare name is looked up in absolute PATH entries only.
    fs::create_directories(tmp_ / "rel");
    // copy_file keeps the permission bits, so this copy could run. With the working folder set to
    // tmp_, "rel" would lead to it, and the failure shows that the relative entry was skipped.
    fs::copy_file(ZANFOLD_FAKE_PI, tmp_ / "rel/pi");
    const fs::path cwd = fs::current_path();
    fs::current_path(tmp_.path());
    ScopedEnv path("PATH", "rel");
    PiSpawnOptions bare_name;
    bare_name.program = "pi";
    auto bare = PiAgent::spawn(tmp_.path(), std::move(bare_name));
    // Restored before the assertions, since a failing ASSERT returns at once and would leave later
    // tests in this temporary folder.
    fs::current_path(cwd);
    ASSERT_FALSE(bare);
    EXPECT_EQ(bare.error(), "No such file or directory");
}

TEST_F(PiProcess, DroppingTheEventsStopsTheReaders) {
    PiSpawned spawned = start(fake("serve\n"));
    spawned.events.close();
    ASSERT_TRUE(spawned.agent.send_prompt("anyone?"));  // its answer has nowhere to go
    // The start record plus the prompt: the child still receives input after the events are
    // closed.
    ASSERT_TRUE(testing::pump_until([&] { return read_log(log_path()).size() == 2; }));
}

// ---- Model listing ----

class PiModelListing : public PiProcess {
protected:
    void SetUp() override {
        PiProcess::SetUp();
        fs::create_directories(tmp_ / "bin");
        // list_models() takes no program path, so the fake has to be found under the name "pi".
        // PATH holds this folder alone, which keeps an installed pi from being picked.
        fs::copy_file(ZANFOLD_FAKE_PI, tmp_ / "bin/pi");
        path_.emplace("PATH", (tmp_ / "bin").string());
        log_.emplace("PI_FAKE_LOG", log_path().string());
    }
    // Blocks until the listing is done or the timeout has passed. The returned ModelList itself
    // holds either the names or the error.
    ModelList list(std::string_view provider, std::optional<std::string> key,
                   std::chrono::milliseconds timeout = kListModelsTimeout) {
        return std::move(list_models(provider, key, timeout)).wait().value();
    }
    // Optional because their values are known only in SetUp(). Members of the derived class are
    // destroyed before tmp_, so the variables are restored while the folder still exists.
    std::optional<ScopedEnv> path_, log_;
};

TEST_F(PiModelListing, ModelsComeFromBothOutputs) {
    // A line counts when its first word is exactly the provider and a second word follows. The
    // heading, "OpenAI upper" and the lone "openai" drop out, and gpt-4o, named in both outputs,
    // is listed once.
    ScopedEnv out("PI_FAKE_MODELS_OUT", "provider model context\\nopenai gpt-4o 128K\\r\\nOpenAI upper\\nopenai\\n");
    ScopedEnv err("PI_FAKE_MODELS_ERR", "openai gpt-4o\\nopenai o3 x\\n");
    // A failing exit status does not discard models that were printed.
    ScopedEnv status("PI_FAKE_MODELS_EXIT", "1");
    ScopedEnv bytes("ZANFOLD_INHERITED_BYTES", "\xFF");  // reaches the child unchanged
    auto models = list("openai", "sk-list");
    ASSERT_TRUE(models) << models.error();
    EXPECT_EQ(*models, (std::vector<std::string>{"gpt-4o", "o3"}));
    const auto entries = read_log(log_path());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(text_at(*entries[0].find("env"), "OPENAI_API_KEY"), "sk-list");
    const std::vector<std::string> seen = env_entries(entries[0]);
    EXPECT_NE(std::find(seen.begin(), seen.end(), "ZANFOLD_INHERITED_BYTES=\xFF"), seen.end());
    const auto& argv = entries[0].find("argv")->as_array();
    ASSERT_EQ(argv.size(), 3u);
    EXPECT_EQ(argv[1].as_string(), "--list-models");
    EXPECT_EQ(argv[2].as_string(), "openai");
}

TEST_F(PiModelListing, NoModelsOrNoAnswerFail) {
    {
        zanfold::log::ScopedCapture capture;
        // The first word is "nothing", not "openai", so this answer yields no model.
        ScopedEnv out("PI_FAKE_MODELS_OUT", "nothing for you\\n");
        auto models = list("openai", " ");
        EXPECT_FALSE(models);
        ASSERT_EQ(capture.with_message("pi --list-models returned no models").size(), 1u);
        EXPECT_EQ(text_at(*read_log(log_path())[0].find("env"), "OPENAI_API_KEY"), "");  // a blank key is not set
    }
    {
        // The fake gives no answer, and the 300 ms limit replaces the default so the test ends
        // quickly.
        ScopedEnv hang("PI_FAKE_MODELS_HANG", "1");
        auto models = list("openai", std::nullopt, std::chrono::milliseconds(300));
        ASSERT_FALSE(models);
        EXPECT_NE(models.error().find("no answer"), std::string::npos) << models.error();
    }
    {
        // Hides the fixture's PATH, and with it the fake, behind a folder that was never created;
        // without HOME the home locations drop out as well.
        ScopedEnv path("PATH", (tmp_ / "empty").string());
        ScopedEnv home("HOME", std::nullopt);
        EXPECT_FALSE(list("openai", std::nullopt));
    }
}

}  // namespace
}  // namespace zanfold::agent_pi
