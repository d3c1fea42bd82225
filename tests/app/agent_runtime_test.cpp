// Agent prompts on a headless workspace with the fake pi on PATH: what the child is
// started with, what the transcript shows, and when the child is replaced.
#include "app/agent_runtime.h"
#include "support/app_test_support.h"
#include "model/global_state.h"
#include "support/scoped_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace zanfold {
namespace {

using testing::ScopedEnv;

// ---- Provider resolution ----

persist::ProviderConfig provider(std::string id, std::string kind, std::string model,
                                 std::optional<std::string> key = std::nullopt) {
    persist::ProviderConfig config;
    config.id = std::move(id);
    config.provider = std::move(kind);
    config.model = std::move(model);
    config.api_key = std::move(key);
    return config;
}

TEST(AgentProviderTest, ResolvesBlockChoiceAgainstSettings) {
    persist::GlobalState settings;
    // Settings know just the entry `work`. The active provider is passed separately, and `groq` is
    // in neither, so the cases cover a listed id, no id and an unknown id.
    settings.providers.push_back(provider("work", "anthropic", "claude-x", "sk-work"));
    const persist::ProviderConfig active = provider("main", "openai", "gpt-active", "sk-active");
    struct Case {
        const char* name;
        std::string block_provider, block_model;
        std::optional<std::string> saved_key;
        std::optional<std::string> provider, model, key;
    };
    // The model falls back in steps: the block's own, then the entry's, then the active one. With
    // `work` and two spaces the result is claude-x; with `groq` and no model it is gpt-active. The
    // key does not fall back that way: `groq` without a usable saved key gets none, so sk-active
    // is not sent to another provider.
    const std::vector<Case> cases = {
        {"no block choice keeps the active provider", "", "", std::nullopt, "openai", "gpt-active", "sk-active"},
        {"a known entry gives its kind, model and key", "work", "", std::nullopt, "anthropic", "claude-x", "sk-work"},
        {"a blank block model takes the entry's", "work", "  ", std::nullopt, "anthropic", "claude-x", "sk-work"},
        {"the block model wins over the entry's", "work", "claude-y", std::nullopt, "anthropic", "claude-y", "sk-work"},
        {"an unknown id is passed on with the saved key", "groq", "llama", std::string("sk-saved"), "groq", "llama",
         "sk-saved"},
        {"an unknown id without model keeps the active model and has no key", "groq", "", std::nullopt, "groq",
         "gpt-active", std::nullopt},
        {"a blank saved key is not used", "groq", "m", std::string("   "), "groq", "m", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto choice = app::resolve_agent_provider(c.block_provider, c.block_model, settings, active, c.saved_key);
        EXPECT_EQ(choice.provider, c.provider);
        EXPECT_EQ(choice.model, c.model);
        EXPECT_EQ(choice.api_key, c.key);
    }
}

// ---- The prompt path with the fake pi ----

class AgentRuntimeTest : public testing::WorkspaceFixture {
protected:
    // The environment is set up before the workspace opens and before any child can start. The
    // folder with the `pi` link comes first on PATH, so the fake is found ahead of a `pi` in the
    // system folders.
    void SetUp() override {
        WorkspaceFixture::SetUp();
        bin_ = dir_.path() / "bin";
        std::filesystem::create_directories(bin_);
        std::filesystem::create_symlink(ZANFOLD_FAKE_PI, bin_ / "pi");
        log_ = dir_.path() / "pi.log";
        path_.emplace("PATH", bin_.string() + ":/usr/bin:/bin");
        log_env_.emplace("PI_FAKE_LOG", log_.string());
        // Neither variable gets a value here. A test that needs one emplaces again, which ends the
        // former ScopedEnv before the next is built.
        script_env_.emplace("PI_FAKE_SCRIPT", std::nullopt);
        ext_env_.emplace("ZANFOLD_PI_EXT", std::nullopt);
        ws_ = open();
        blocks::Block block;
        block.id = kBlock;
        block.rect = {{0, 0}, 600, 400};
        blocks::AgentBlock agent;
        agent.title = SharedText("agent");
        block.kind.value = agent;
        ws_->canvas().mutable_blocks().push_back(block);
        // Makes the composer entry that submit() looks up with at(), which would throw if there
        // were none.
        ws_->ensure_agent_input(kBlock);
    }
    void TearDown() override {
        // The workspace is released first, while the base fixture and this fixture's environment
        // variables are still in place.
        ws_.reset();
        WorkspaceFixture::TearDown();
    }

    // Looks the block up on each call, so tests need not hold a reference while blocks are added
    // or replaced. It requires that kBlock exists and is an agent block: std::get throws for
    // another kind.
    blocks::AgentBlock& agent() { return std::get<blocks::AgentBlock>(ws_->find_block(kBlock)->kind.value); }
    void submit(const std::string& text) {
        // The prompt takes the same way as typed text: it is put in the composer, and
        // submit_agent_prompt is told just the block.
        ws_->agents().agent_inputs().at(kBlock)->set_text(text);
        ws_->submit_agent_prompt(kBlock);
    }
    // The text of every text segment of the transcript, in order.
    std::vector<std::string> texts() {
        // User and assistant messages are both counted, and segments of other kinds are skipped.
        // One exchange with the echoing fake therefore gives two texts, which is what the waits
        // for 2 and then 4 rely on.
        std::vector<std::string> found;
        for (const auto& message : agent().messages) {
            for (const auto& segment : message.segments) {
                if (auto* text = std::get_if<blocks::AgentSegment::Text>(&segment.value))
                    found.emplace_back(text->content);
            }
        }
        return found;
    }
    bool idle() { return std::holds_alternative<blocks::AgentStatus::Idle>(agent().status.value); }
    // The fake pi's record of each start.
    std::vector<json::Value> starts() { return log_entries("argv"); }
    // The command lines the children read.
    std::vector<std::string> commands() {
        std::vector<std::string> lines;
        // find() cannot be null here, since log_entries() returns only entries that hold the key.
        for (const auto& entry : log_entries("stdin")) lines.push_back(entry.find("stdin")->as_string());
        return lines;
    }
    // The fake pi's log entries that hold `key`, one JSON line each.
    std::vector<json::Value> log_entries(std::string_view key) {
        std::vector<json::Value> entries;
        // The whole log is read anew on each call, so the result covers all children since the
        // file was last removed, in the order they wrote.
        std::istringstream lines(testing::read_file(log_));
        std::string line;
        while (std::getline(lines, line)) {
            auto value = json::parse_value(line);
            // A half-written last line would fail here, so call this once the child has finished
            // writing, for example after a wait for idle().
            EXPECT_TRUE(value) << line;
            if (value && value.value().find(key)) entries.push_back(std::move(value.value()));
        }
        return entries;
    }
    static std::vector<std::string> argv_of(const json::Value& entry) {
        std::vector<std::string> args;
        if (const json::Value* argv = entry.find("argv")) {
            for (const auto& arg : argv->as_array()) args.push_back(arg.as_string());
        }
        return args;
    }
    // Compares whole arguments: a tool list passed as one argument must be given here in full, not
    // as one tool name.
    static bool has(const std::vector<std::string>& args, const std::string& arg) {
        return std::find(args.begin(), args.end(), arg) != args.end();
    }

    // Also the name of the block's session folder, which a test below expects to be "5".
    static constexpr std::uint64_t kBlock = 5;
    std::filesystem::path bin_, log_;
    // Declared before ws_, so they are destroyed after it. They are optionals so that a test can
    // swap a value halfway.
    std::optional<ScopedEnv> path_, log_env_, script_env_, ext_env_;
    std::shared_ptr<app::Workspace> ws_;
};

TEST_F(AgentRuntimeTest, BlankComposerIsEmptiedAndSendsNothing) {
    submit("   \n ");
    EXPECT_TRUE(ws_->agents().agent_inputs().at(kBlock)->content.empty());
    EXPECT_TRUE(agent().messages.empty());
    EXPECT_TRUE(ws_->agents().agent_runtimes().empty());
    // The fake writes a record at its start, so a log that does not exist means no child was
    // started.
    EXPECT_FALSE(std::filesystem::exists(log_));
}

TEST_F(AgentRuntimeTest, PromptsGoToOneChildWithTheirSpaces) {
    submit("  hello  ");
    // Checked without pumping: the runtime is listed as soon as submit() returns.
    ASSERT_EQ(ws_->agents().agent_runtimes().count(kBlock), 1u);
    // The user message and the child's echo of what it received.
    ASSERT_TRUE(testing::pump_until([&] { return texts().size() == 2 && idle(); }));
    EXPECT_EQ(texts(), (std::vector<std::string>{"  hello  ", "  hello  "}));
    ASSERT_EQ(agent().messages.front().role, blocks::ChatRole::User);

    submit("again");
    // The first exchange left two texts and this one adds two more. Waiting for idle() as well
    // makes sure the answer is over and not just begun.
    ASSERT_TRUE(testing::pump_until([&] { return texts().size() == 4 && idle(); }));
    EXPECT_EQ(texts().back(), "again");

    const auto log = starts();
    ASSERT_EQ(log.size(), 1u) << "a follow-up prompt starts no second child";
    EXPECT_EQ(commands(), (std::vector<std::string>{R"({"type":"prompt","message":"  hello  "})",
                                                    R"({"type":"prompt","message":"again"})"}));
    const auto args = argv_of(log[0]);
    // A block without an earlier conversation starts a fresh session, and a block that is not
    // read-only gets no tool list, which leaves the tools unrestricted.
    EXPECT_FALSE(has(args, "--continue"));
    EXPECT_FALSE(has(args, "--tools"));
    const json::Value* env = log[0].find("env");
    ASSERT_NE(env, nullptr);
    const json::Value* sock = env->find("ZANFOLD_TOOL_SOCK");
    ASSERT_TRUE(sock && sock->is_string());
    // The path is taken from the child's own environment, so this checks the socket the child
    // would really connect to.
    EXPECT_TRUE(std::filesystem::exists(sock->as_string()));

    // Removing the runtime stops the child and removes the bridge socket.
    const std::string socket = sock->as_string();
    ws_->agents().drop_runtime(kBlock);
    EXPECT_FALSE(std::filesystem::exists(socket));
}

TEST_F(AgentRuntimeTest, ReadonlyBlockAndNonEmptySessionFolderShapeTheStart) {
    // Set before the first prompt, because the tool list is an argument of the child's start.
    agent().readonly = true;
    const auto session = app::agent_session_dir(project_, kBlock);
    ASSERT_TRUE(session);
    EXPECT_EQ(*session, home_ / ".zanfold" / "agent-sessions" / app::project_session_key(project_) / "5");
    testing::write_file(*session / "old.jsonl", "{}\n");
    // The block shows an earlier answer: its session is its own conversation to go on with.
    agent().messages.push_back({blocks::ChatRole::User, {}});
    // Both messages have no segments, so texts() still counts from zero and the wait for 2 means
    // the new prompt and its echo.
    agent().messages.push_back({blocks::ChatRole::Assistant, {}});
    agent().messages_stamp = {};

    submit("go");
    ASSERT_TRUE(testing::pump_until([&] { return texts().size() == 2 && idle(); }));
    const auto log = starts();
    ASSERT_EQ(log.size(), 1u);
    const auto args = argv_of(log[0]);
    EXPECT_TRUE(has(args, "--continue"));
    EXPECT_TRUE(has(args, "--tools"));
    EXPECT_TRUE(has(args, std::string(agent_pi::kRestrictedTools)));
}

TEST_F(AgentRuntimeTest, SessionFoldersAreKeptApartByProjectAndPrivate) {
    const auto other = dir_.path() / "other";
    std::filesystem::create_directories(other);
    // Block 5 of another project has talked before; this project's block 5 has not.
    testing::write_file(*app::agent_session_dir(other, kBlock) / "old.jsonl", "{}\n");
    EXPECT_NE(app::agent_session_dir(other, kBlock), app::agent_session_dir(project_, kBlock));
    // `sub` has to exist for the path `project/./sub/..` to resolve to the project. The key must
    // come out the same for both spellings, or one project would get two session folders.
    std::filesystem::create_directories(project_ / "sub");
    EXPECT_EQ(app::project_session_key(project_), app::project_session_key(project_ / "." / "sub" / ".."));

    submit("go");
    ASSERT_TRUE(testing::pump_until([&] { return texts().size() == 2 && idle(); }));
    const auto args = argv_of(starts().at(0));
    // The old session file lies under the other project, so it must not make this block continue a
    // conversation that is not its own.
    EXPECT_FALSE(has(args, "--continue"));
    const auto session = *app::agent_session_dir(project_, kBlock);
    EXPECT_TRUE(has(args, session.string()));
    const auto mode = std::filesystem::status(session).permissions();
    // The mask leaves the nine permission bits. They must equal 0700, so group and others can
    // neither list nor read the conversations.
    EXPECT_EQ(mode & std::filesystem::perms::all, std::filesystem::perms::owner_all);
}

TEST_F(AgentRuntimeTest, StartCasesShapeArgumentsAndEnvironment) {
    struct Case {
        const char* name;
        std::string block_provider, block_model;
        bool break_bridge;
        // Flags and their values in turn, as pairs. In wanted_env, nullopt means that the child
        // must not have the variable at all.
        std::vector<std::string> wanted_args;
        std::map<std::string, std::optional<std::string>> wanted_env;
    };
    const std::vector<Case> cases = {
        {"an unknown provider runs with its id, own model and the saved key",
         "groq",
         "llama",
         false,
         {"--provider", "groq", "--model", "llama"},
         {{"GROQ_API_KEY", "sk-saved"}, {"OPENAI_API_KEY", std::nullopt}, {"GITHUB_TOKEN", std::nullopt}}},
        {"a bridge that cannot start leaves out its socket and the extension",
         "",
         "",
         true,
         {},
         {{"ZANFOLD_TOOL_SOCK", std::nullopt}}},
    };
    // Both are set in the test's own process, so a child that simply inherited its environment
    // would carry them. The first case demands that they are gone and that the saved key arrives
    // as GROQ_API_KEY.
    ScopedEnv leaked_key("OPENAI_API_KEY", "sk-leak");
    ScopedEnv leaked_token("GITHUB_TOKEN", "gh-leak");
    const auto extension = dir_.path() / "tools.ts";
    testing::write_file(extension, "// tools\n");
    // With the extension file in place, `--extension` is expected whenever the bridge starts. Its
    // absence in the second case is then due to the bridge and not to a missing file.
    ext_env_.emplace("ZANFOLD_PI_EXT", extension.string());
    ws_->look().set_agent_api_key("sk-saved");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, starts() would also count the child of the case before. Clearing the
        // messages below does the same for the count of texts.
        std::filesystem::remove(log_);
        agent().provider = SharedText(c.block_provider);
        agent().model = SharedText(c.block_model);
        agent().messages.clear();
        // A TMPDIR that is a file leaves the bridge no folder for its socket.
        const auto not_a_folder = dir_.path() / "tmp-file";
        testing::write_file(not_a_folder, "");
        // Lives for one round of the loop, so TMPDIR is changed for no other case.
        std::optional<ScopedEnv> tmpdir;
        if (c.break_bridge) tmpdir.emplace("TMPDIR", not_a_folder.string());
        submit("hi");
        ASSERT_TRUE(testing::pump_until([&] { return texts().size() == 2 && idle(); })) << "the block still runs";
        const auto log = starts();
        ASSERT_EQ(log.size(), 1u);
        const auto args = argv_of(log[0]);
        // Walks the pairs: for the first case `at` is 0 and then 2, checking `--provider groq` and
        // `--model llama`. Writing the bound as at + 1 also handles the empty list, where size() -
        // 1 would wrap around.
        for (std::size_t at = 0; at + 1 < c.wanted_args.size(); at += 2) {
            const auto flag = std::find(args.begin(), args.end(), c.wanted_args[at]);
            ASSERT_NE(flag, args.end()) << c.wanted_args[at];
            // The flag could be the last argument, and then there would be no value to read on the
            // next line.
            ASSERT_NE(flag + 1, args.end());
            EXPECT_EQ(*(flag + 1), c.wanted_args[at + 1]);
        }
        EXPECT_EQ(has(args, "--extension"), !c.break_bridge);
        const json::Value* env = log[0].find("env");
        ASSERT_NE(env, nullptr);
        for (const auto& [name, value] : c.wanted_env) {
            const json::Value* found = env->find(name);
            // A variable that is absent becomes nullopt, so one comparison covers both a wanted
            // value and a wanted absence.
            EXPECT_EQ(found ? std::optional<std::string>(found->as_string()) : std::nullopt, value) << name;
        }
        // The next case has to start a child of its own, as arguments and environment are fixed at
        // the start and a running child could take the next prompt.
        ws_->agents().drop_all_runtimes();
    }
}

TEST_F(AgentRuntimeTest, GuestPromptsRunWithoutShellAndBlankOnesAreDropped) {
    // A guest's blank prompt is dropped before anything is recorded or started, just as a blank
    // composer is.
    ws_->host_apply_agent_prompt(kBlock, "  \n ");
    EXPECT_TRUE(agent().messages.empty());
    EXPECT_TRUE(ws_->agents().agent_runtimes().empty());

    ws_->host_apply_agent_prompt(kBlock, "look around");
    ASSERT_TRUE(testing::pump_until([&] { return texts().size() == 2 && idle(); }));
    // The host's own prompt afterwards gets a child with every tool again.
    submit("fix it");
    ASSERT_TRUE(testing::pump_until([&] { return texts().size() == 4 && idle(); }));
    const auto log = starts();
    // A follow-up prompt normally goes to the running child. Here the tool list differs between
    // guest and host, and it cannot change in a running child, so a second start is needed.
    ASSERT_EQ(log.size(), 2u);
    const auto guest = argv_of(log[0]);
    EXPECT_TRUE(has(guest, std::string(agent_pi::kGuestTools)));
    // Guards the constant itself: passing the list would be of little use if someone added the
    // shell to it.
    EXPECT_EQ(std::string(agent_pi::kGuestTools).find("bash"), std::string::npos);
    EXPECT_FALSE(has(argv_of(log[1]), "--tools"));
}

TEST_F(AgentRuntimeTest, ACrashIsAFailureAndAStopIsNot) {
    // The fake follows this script: it takes one command and then dies from signal 11, in the
    // middle of the answer.
    testing::write_file(dir_.path() / "script", "read\nsignal 11\n");
    script_env_.emplace("PI_FAKE_SCRIPT", (dir_.path() / "script").string());
    submit("crash");
    // The child's end is noticed while events are pumped, and the runtime is dropped then. The
    // status is read after that, when the failure has been recorded.
    ASSERT_TRUE(testing::pump_until([&] { return ws_->agents().agent_runtimes().empty(); }));
    const auto* failed = std::get_if<blocks::AgentStatus::Failed>(&agent().status.value);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->error.view(), "pi killed by signal 11");

    // Same path as before, so the variable stays as it is and the next child finds the new steps.
    testing::write_file(dir_.path() / "script", "read\nhang\n");
    submit("wait");
    ASSERT_EQ(ws_->agents().agent_runtimes().count(kBlock), 1u);
    // The log may hold a line being written: count only the finished records of read lines.
    const auto read_lines = [&] {
        const std::string log = testing::read_file(log_);
        std::size_t count = 0;
        // A record counts when a newline follows it. With one complete record and a second still
        // being written, the first has a newline behind it and the second has none, so the result
        // is 1.
        for (std::size_t at = log.find("{\"stdin\""); at != std::string::npos; at = log.find("{\"stdin\"", at + 1)) {
            if (log.find('\n', at) != std::string::npos) ++count;
        }
        return count;
    };
    // Two, because the log still holds the line read by the crashed child. The second line proves
    // that the new child is in the middle of its work when it gets stopped.
    ASSERT_TRUE(testing::pump_until([&] { return read_lines() == 2; }));
    // A read-only switch stops the child; the block is idle, not failed.
    ws_->toggle_agent_readonly(kBlock);
    EXPECT_TRUE(ws_->agents().agent_runtimes().empty());
    EXPECT_TRUE(idle());
}

TEST_F(AgentRuntimeTest, ReplacedCanvasesStopTheirChildren) {
    submit("one");
    ASSERT_EQ(ws_->agents().agent_runtimes().count(kBlock), 1u);
    // Handing over the current blocks is the case without a change: the id matches and the block
    // is still an agent block.
    ws_->stop_replaced_agent_runtimes(ws_->canvas().blocks());
    EXPECT_EQ(ws_->agents().agent_runtimes().count(kBlock), 1u) << "the same agent block keeps its child";
    // Another canvas whose block of that id is no agent block.
    ws_->stop_replaced_agent_runtimes({testing::code_block(kBlock, "a.rs", "x", {{0, 0}, 10, 10})});
    EXPECT_TRUE(ws_->agents().agent_runtimes().empty());

    // The list above was just an argument and the canvas kept its agent block, so a prompt can
    // start a child again.
    submit("two");
    ASSERT_EQ(ws_->agents().agent_runtimes().count(kBlock), 1u);
    // Joined as a guest: the host runs the agents, this window none.
    app::state::PartyState party;
    // Two different ids make this window a guest. The blocks passed below are the same that kept
    // the child earlier, so the party is what makes the difference.
    party.own_peer_id = "me";
    party.host_id = "host";
    ws_->party_session().set_party(std::move(party));
    ws_->stop_replaced_agent_runtimes(ws_->canvas().blocks());
    EXPECT_TRUE(ws_->agents().agent_runtimes().empty());
    ws_->party_session().drop_party();
}

TEST_F(AgentRuntimeTest, ChildExitDropsRuntimeAndNextPromptStartsAnother) {
    // The child answers the command and leaves with code 0 without sending agent_end. An exit with
    // 0 counts as a normal end, so the block becomes idle and not failed.
    testing::write_file(dir_.path() / "script", "read\nout {\"type\":\"response\",\"success\":true}\nexit 0\n");
    script_env_.emplace("PI_FAKE_SCRIPT", (dir_.path() / "script").string());
    submit("one");
    ASSERT_TRUE(testing::pump_until([&] { return ws_->agents().agent_runtimes().empty(); }));
    EXPECT_TRUE(idle());
    submit("two");
    // Checked before pumping, since this child also exits after one command and its runtime goes
    // once that exit is handled.
    EXPECT_EQ(ws_->agents().agent_runtimes().count(kBlock), 1u);
    ASSERT_TRUE(testing::pump_until([&] { return ws_->agents().agent_runtimes().empty(); }));
    EXPECT_EQ(starts().size(), 2u);
}

TEST_F(AgentRuntimeTest, ChildCallsCanvasToolsThroughItsBridge) {
    testing::write_file(project_ / "notes.txt", "remember\n");
    testing::write_file(dir_.path() / "script",
                        "read\ntool {\"method\":\"open_file\",\"args\":{\"path\":\"notes.txt\"}}\nserve\n");
    script_env_.emplace("PI_FAKE_SCRIPT", (dir_.path() / "script").string());
    submit("open it");
    // The call arrives over the bridge and is carried out while events are pumped. Two blocks are
    // the agent block and the opened file, which is appended and so is the last one.
    ASSERT_TRUE(testing::pump_until([&] { return ws_->canvas().blocks().size() == 2; }));
    const auto* code = std::get_if<blocks::CodeBlock>(&ws_->canvas().blocks().back().kind.value);
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(code->title.view(), "notes.txt");
    EXPECT_EQ(code->source.view(), "remember\n");
}

TEST_F(AgentRuntimeTest, LateExitOfAnOldChildLeavesTheNewOne) {
    submit("first");
    ASSERT_EQ(ws_->agents().agent_runtimes().count(kBlock), 1u);
    // Each child belongs to a generation, and its events carry that number. An exit reported for
    // current - 1 must not remove the runtime, while the same event with the current number does.
    const std::uint64_t current = ws_->agents().agent_runtimes().at(kBlock).generation;
    ws_->handle_pi_event(kBlock, agent_pi::PiEvent{agent_pi::PiEvent::Exited{0}}, current - 1);
    EXPECT_EQ(ws_->agents().agent_runtimes().count(kBlock), 1u);
    ws_->handle_pi_event(kBlock, agent_pi::PiEvent{agent_pi::PiEvent::Exited{0}}, current);
    EXPECT_EQ(ws_->agents().agent_runtimes().count(kBlock), 0u);
}

TEST_F(AgentRuntimeTest, MissingPiFailsTheBlockAndKeepsNoRuntime) {
    // The build tree's pinned pi is found when PATH has none, so PATH offers one that cannot start.
    const auto unusable = dir_.path() / "unusable";
    testing::write_file(unusable / "pi", "not a program\n");  // no execute bit
    std::filesystem::permissions(unusable / "pi", std::filesystem::perms::owner_read);
    // Replaces the fixture's PATH entirely, so neither the fake nor the system folders are
    // searched.
    path_.emplace("PATH", unusable.string());
    submit("hi");
    // No pumping is needed: the failed start is known when submit() returns, and no runtime stays
    // behind that a later prompt could be sent to.
    EXPECT_TRUE(ws_->agents().agent_runtimes().empty());
    const auto* failed = std::get_if<blocks::AgentStatus::Failed>(&agent().status.value);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->error.view().rfind("spawn pi: ", 0), 0u) << failed->error.view();
    // The transcript still shows what was asked.
    EXPECT_EQ(texts(), std::vector<std::string>{"hi"});
}

TEST_F(AgentRuntimeTest, AFailedModelRequestShowsItsErrorAndKeepsWhatArrived) {
    // pi's lines for one answer that ends as given by `end`; deltas first when `partial` is set.
    const auto script = [&](const std::string& partial, const std::string& end) {
        std::string lines =
            "read\nout {\"type\":\"response\",\"command\":\"prompt\",\"success\":true}\n"
            "out {\"type\":\"agent_start\"}\n"
            "out {\"type\":\"message_start\",\"message\":{\"role\":\"assistant\"}}\n";
        // An empty delta is left out altogether, so such an answer adds no text to the transcript.
        // `partial` is pasted into a JSON string unescaped and must hold no quotes or backslashes.
        if (!partial.empty())
            lines +=
                "out {\"type\":\"message_update\",\"assistantMessageEvent\":{\"type\":\"text_delta\","
                "\"delta\":\"" +
                partial + "\"}}\n";
        lines += "out {\"type\":\"message_end\",\"message\":" + end + "}\n";
        // The script goes on with `serve` after agent_end and does not exit, because the wait
        // below needs the runtime to be listed still.
        lines += "out {\"type\":\"turn_end\"}\nout {\"type\":\"agent_end\"}\nserve\n";
        return lines;
    };
    struct Case {
        const char* name;
        std::string partial, end;
        std::optional<std::string> failure;  // none: the block ends idle
    };
    // A failure takes both the assistant role and the stop reason `error`, as the last case shows
    // with a user message. The error text is shown as received, and a general sentence stands in
    // when there is none.
    const std::vector<Case> cases = {
        {"a refused key", "",
         R"({"role":"assistant","stopReason":"error","errorMessage":"401 Incorrect API key provided"})",
         "401 Incorrect API key provided"},
        {"a stopped model server", "",
         R"({"role":"assistant","stopReason":"error","errorMessage":"Connection error."})", "Connection error."},
        {"a stream cut midway keeps its start", "Half an ans",
         R"({"role":"assistant","stopReason":"error","errorMessage":"terminated"})", "terminated"},
        {"an error without its message", "", R"({"role":"assistant","stopReason":"error"})",
         "the model request failed"},
        {"an answer that ends well", "All done", R"({"role":"assistant","stopReason":"stop"})", std::nullopt},
        {"a user message's end is no failure", "Fine", R"({"role":"user","stopReason":"error"})", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ws_->agents().drop_all_runtimes();
        agent().messages.clear();
        // A failure left from the case before would otherwise be taken for the result of this one.
        agent().status = {};
        testing::write_file(dir_.path() / "script", script(c.partial, c.end));
        script_env_.emplace("PI_FAKE_SCRIPT", (dir_.path() / "script").string());
        submit("hello");
        // The answer is over once pi's "agent_end" is read.
        ASSERT_TRUE(testing::pump_until([&] {
            // Both parts matter: a runtime that has vanished means the child died, which must not
            // pass as a finished answer.
            const auto found = ws_->agents().agent_runtimes().find(kBlock);
            return found != ws_->agents().agent_runtimes().end() && !found->second.answering;
        }));
        const auto* failed = std::get_if<blocks::AgentStatus::Failed>(&agent().status.value);
        if (c.failure) {
            ASSERT_NE(failed, nullptr) << "the failure was reported as success";
            EXPECT_EQ(failed->error.view(), *c.failure);
        } else {
            EXPECT_TRUE(idle());
        }
        // The prompt is kept in each case, and what had arrived is kept too: the cut stream leaves
        // "hello" and "Half an ans".
        const std::vector<std::string> wanted =
            c.partial.empty() ? std::vector<std::string>{"hello"} : std::vector<std::string>{"hello", c.partial};
        EXPECT_EQ(texts(), wanted);
    }
}

TEST_F(AgentRuntimeTest, ABlockReopenedAfterQuittingMidAnswerIsIdle) {
    // The answer begins and then hangs without agent_end, so the block is still streaming when the
    // canvas is saved.
    testing::write_file(dir_.path() / "script",
                        "read\nout {\"type\":\"agent_start\"}\n"
                        "out {\"type\":\"message_update\",\"assistantMessageEvent\":{\"type\":\"text_delta\","
                        "\"delta\":\"Half\"}}\nhang\n");
    script_env_.emplace("PI_FAKE_SCRIPT", (dir_.path() / "script").string());
    // A second block failed earlier: its failure is kept, not hidden.
    blocks::Block failed_block = *ws_->find_block(kBlock);
    // The copy needs its own id, since blocks are looked up by id and kBlock has to go on meaning
    // the first one.
    failed_block.id = kBlock + 1;
    std::get<blocks::AgentBlock>(failed_block.kind.value).status =
        blocks::AgentStatus{blocks::AgentStatus::Failed{SharedText("pi exited (code Some(1))")}};
    ws_->canvas().mutable_blocks().push_back(failed_block);
    submit("go on");
    ASSERT_TRUE(testing::pump_until(
        [&] { return std::holds_alternative<blocks::AgentStatus::Streaming>(agent().status.value); }));
    ws_->save_canvas();
    // Saving goes on after save_canvas() returns. The wait makes sure the file is complete before
    // the workspace is closed and read back.
    ASSERT_TRUE(testing::wait_for_canvas_writes(*ws_));
    ws_.reset();  // the window quits; its child goes with it

    ws_ = open();
    ASSERT_NE(ws_->find_block(kBlock), nullptr);
    EXPECT_TRUE(ws_->agents().agent_runtimes().empty());
    EXPECT_TRUE(idle()) << "a status no child backs";
    EXPECT_EQ(texts(), (std::vector<std::string>{"go on", "Half"})) << "the transcript is kept";
    // Restoring resets the interrupted answer but leaves a finished failure alone, because that
    // status needs no running child to be true.
    const auto& other = std::get<blocks::AgentBlock>(ws_->find_block(kBlock + 1)->kind.value);
    EXPECT_TRUE(std::holds_alternative<blocks::AgentStatus::Failed>(other.status.value));
}

}  // namespace
}  // namespace zanfold
