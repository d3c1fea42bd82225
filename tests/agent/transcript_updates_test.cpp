// Transcript updates: pi events to updates, tool-call summaries, and applying
// updates to an agent block.
#include "agent/transcript_updates.h"

#include "base/logging.h"

#include <gtest/gtest.h>

namespace zanfold::agent_updates {
namespace {

using agent_pi::PiEvent;
using blocks::AgentBlock;
using blocks::AgentStatus;
using blocks::AgentUpdate;

// For literals in this file only: value() is taken without a check, so the text must be valid
// JSON.
json::Value parse(std::string_view text) { return json::parse_value(text).value(); }

// Writes one compact JSON object per line, in order. A comparison therefore covers the number and
// order of the updates as well as their fields, and no updates give an empty text.
std::string updates_text(const std::vector<AgentUpdate>& updates) {
    std::string out;
    for (const AgentUpdate& update : updates) out += json::to_compact(update) + "\n";
    return out;
}

TEST(SummarizeArgs, CommonToolsShowTheirMainArgument) {
    // `args` is JSON text, parsed just before the call; `summary` is the exact text expected back.
    struct Case {
        std::string tool, args, summary;
    };
    // The file tools look at path first and then at file_path. A path that is present but not text
    // doesn't fall through to file_path: {"path":7,"file_path":"not used"} is shown whole. A grep
    // pattern is put between slashes, so foo becomes /foo/, while a glob pattern is shown bare.
    // Tool names are matched by case, so "Read" counts as an unknown tool, and unknown tools show
    // their compact args with the keys in the order given.
    const Case cases[] = {
        {"read", R"({"path":"src/a.rs","offset":3})", "src/a.rs"},
        {"edit", R"({"file_path":"b.rs"})", "b.rs"},
        {"write", R"({"path":7,"file_path":"not used"})", R"({"path":7,"file_path":"not used"})"},
        {"read", R"({"path":5})", R"({"path":5})"},
        {"read", R"({})", "{}"},
        {"bash", R"({"command":"ls -la\nwc -l"})", "ls -la\nwc -l"},
        {"bash", R"({"cmd":"ls"})", ""},
        {"grep", R"({"pattern":"foo"})", "/foo/"},
        {"grep", R"({"pattern":["foo"]})", R"({"pattern":["foo"]})"},
        {"glob", R"({"pattern":"**/*.ts"})", "**/*.ts"},
        {"glob", R"({"pattern":null})", R"({"pattern":null})"},
        {"read_canvas", R"({"b":1,"a":{"y":[1,2],"x":"t"}})", R"({"b":1,"a":{"y":[1,2],"x":"t"}})"},
        {"Read", R"({"path":"x"})", R"({"path":"x"})"},
        {"open_file", "null", "null"},
    };
    for (const Case& c : cases) {
        // The tool name alone would not identify a failing case, because several cases share one.
        SCOPED_TRACE(c.tool + " " + c.args);
        EXPECT_EQ(summarize_args(c.tool, parse(c.args)), c.summary);
    }
}

TEST(PiEventToUpdates, EachEventGivesItsUpdates) {
    // `updates` holds the expected lines as updates_text writes them, so an event that gives two
    // updates has two lines here and their order counts.
    struct Case {
        PiEvent event;
        std::string updates;
        // Set in the Exited cases alone, and there for failures as well as for normal ends: it
        // tells that the process is gone, not how it went.
        bool exited = false;
    };
    // Stands for an event that changes nothing in the block.
    const std::string none;
    // Where an event gives both a transcript change and a status, the status comes second.
    // ToolStart, for example, opens its segment and then reports ToolRunning. An end by signal 11
    // is a failure, but signal 15 with the third value true counts as Idle, as does exit code 0 or
    // no code at all. A MessageEnd fails the block just when the role is assistant and the reason
    // is error; an aborted message or a tool result with an error gives no update. The array is
    // not const because the loop moves the events out of it.
    Case cases[] = {
        {{PiEvent::Response{true, "ignored"}}, none},
        {{PiEvent::Response{false, "Model not found"}},
         R"({"kind":"status","status":{"Failed":{"error":"Model not found"}}})"
         "\n"},
        {{PiEvent::Response{false, std::nullopt}},
         R"({"kind":"status","status":{"Failed":{"error":"pi rejected request"}}})"
         "\n"},
        {{PiEvent::AgentStart{}}, "{\"kind\":\"assistant_start\"}\n{\"kind\":\"status\",\"status\":\"Thinking\"}\n"},
        {{PiEvent::AgentEnd{}}, "{\"kind\":\"status\",\"status\":\"Idle\"}\n"},
        {{PiEvent::TextStart{}},
         "{\"kind\":\"segment_start\",\"segment\":{\"Text\":{\"content\":\"\"}}}\n{\"kind\":\"status\",\"status\":\"Streaming\"}\n"},
        {{PiEvent::TextDelta{"he"}},
         "{\"kind\":\"text_delta\",\"delta\":\"he\"}\n{\"kind\":\"status\",\"status\":\"Streaming\"}\n"},
        {{PiEvent::TextEnd{"hello"}}, "{\"kind\":\"text_end\",\"content\":\"hello\"}\n"},
        {{PiEvent::ThinkingStart{}},
         "{\"kind\":\"segment_start\",\"segment\":{\"Thinking\":{\"content\":\"\",\"collapsed\":false}}}\n"
         "{\"kind\":\"status\",\"status\":\"Thinking\"}\n"},
        {{PiEvent::ThinkingDelta{"hm"}},
         "{\"kind\":\"thinking_delta\",\"delta\":\"hm\"}\n{\"kind\":\"status\",\"status\":\"Thinking\"}\n"},
        {{PiEvent::ThinkingEnd{"so"}}, "{\"kind\":\"thinking_end\",\"content\":\"so\"}\n"},
        {{PiEvent::ToolStart{"c1", "grep", parse(R"({"pattern":"foo"})")}},
         "{\"kind\":\"segment_start\",\"segment\":{\"Tool\":{\"call_id\":\"c1\",\"name\":\"grep\",\"args_summary\":\"/foo/\","
         "\"output\":\"\",\"is_error\":false,\"finished\":false,\"collapsed\":false}}}\n"
         "{\"kind\":\"status\",\"status\":{\"ToolRunning\":{\"name\":\"grep\"}}}\n"},
        {{PiEvent::ToolUpdate{"c1", "so far"}}, "{\"kind\":\"tool_update\",\"call_id\":\"c1\",\"text\":\"so far\"}\n"},
        {{PiEvent::ToolEnd{"c1", "done", true}},
         "{\"kind\":\"tool_end\",\"call_id\":\"c1\",\"output\":\"done\",\"is_error\":true}\n"},
        {{PiEvent::Exited{0}}, "{\"kind\":\"status\",\"status\":\"Idle\"}\n", true},
        {{PiEvent::Exited{std::nullopt}}, "{\"kind\":\"status\",\"status\":\"Idle\"}\n", true},
        {{PiEvent::Exited{std::nullopt, 11}},
         R"x({"kind":"status","status":{"Failed":{"error":"pi killed by signal 11"}}})x"
         "\n",
         true},
        {{PiEvent::Exited{std::nullopt, 15, true}}, "{\"kind\":\"status\",\"status\":\"Idle\"}\n", true},
        {{PiEvent::Exited{1}},
         R"x({"kind":"status","status":{"Failed":{"error":"pi exited (code Some(1))"}}})x"
         "\n",
         true},
        {{PiEvent::TurnStart{}}, none},
        {{PiEvent::TurnEnd{}}, none},
        {{PiEvent::MessageStart{}}, none},
        {{PiEvent::MessageEnd{}}, none},
        {{PiEvent::MessageEnd{"assistant", "stop", std::nullopt}}, none},
        {{PiEvent::MessageEnd{"assistant", "aborted", std::nullopt}}, none},
        {{PiEvent::MessageEnd{"toolResult", "error", "not the model's"}}, none},
        {{PiEvent::MessageEnd{"assistant", "error", "401 Incorrect API key provided"}},
         R"({"kind":"status","status":{"Failed":{"error":"401 Incorrect API key provided"}}})"
         "\n"},
        {{PiEvent::MessageEnd{"assistant", "error", ""}},
         R"({"kind":"status","status":{"Failed":{"error":"the model request failed"}}})"
         "\n"},
        {{PiEvent::RetryStart{}}, none},
        {{PiEvent::Done{}}, none},
        {{PiEvent::Stderr{"warning"}}, none},
        {{PiEvent::Other{}}, none},
    };
    // By non-const reference, since the event is moved into the call. Each case can be used once.
    for (Case& c : cases) {
        SCOPED_TRACE(c.updates);
        const EventUpdates result = pi_event_to_updates(std::move(c.event));
        EXPECT_EQ(updates_text(result.updates), c.updates);
        EXPECT_EQ(result.exited, c.exited);
    }
}

// Covers the log side of the same conversion. The returned updates are dropped here, as the table
// above checks them.
TEST(PiEventToUpdates, StandardErrorAndTheEndAreLoggedOnly) {
    // Has to exist before the calls below, so that their log lines are caught.
    log::ScopedCapture capture;
    (void)pi_event_to_updates({PiEvent::Stderr{"deprecated flag"}});
    (void)pi_event_to_updates({PiEvent::Exited{std::nullopt}});
    (void)pi_event_to_updates({PiEvent::Exited{3}});
    // The filter matches the whole message: two "pi process closed" lines are captured as well,
    // yet just the standard error line is found under "pi".
    const auto lines = capture.with_message("pi");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, log::Level::Info);
    // The target is a fixed name that differs from this code's namespace, so log filters that rely
    // on it break if it changes.
    EXPECT_EQ(lines[0].target, "zanfold::app::agent_block_ops");
    EXPECT_EQ(lines[0].field("pi_stderr")->to_text(), "deprecated flag");
    const auto closed = capture.with_message("pi process closed");
    // One line for each of the two Exited events, in the order of the calls. The standard error
    // event adds none.
    ASSERT_EQ(closed.size(), 2u);
    // A missing code is logged as None and a code of 3 as Some(3), the same form that the failure
    // text "pi exited (code Some(1))" uses.
    EXPECT_EQ(closed[0].field("exit_code")->to_text(), "None");
    EXPECT_EQ(closed[1].field("exit_code")->to_text(), "Some(3)");
}

// Applies updates given as JSON lines to a block.
void apply_all(AgentBlock& block, std::string_view lines) {
    // Takes one line off the front per round. For "a\nb" the first round finds the line feed at 1,
    // applies "a" and removes two characters; the second finds none, applies "b" and removes what
    // is left.
    while (!lines.empty()) {
        const std::size_t newline = lines.find('\n');
        // With no line feed left, the position is npos and substr returns the whole rest, so the
        // last line needs no ending.
        const std::string_view line = lines.substr(0, newline);
        // The last line needs its own branch: npos + 1 wraps round to 0, which would remove
        // nothing and leave the loop running for ever.
        lines.remove_prefix(newline == std::string_view::npos ? lines.size() : newline + 1);
        // Blank lines are passed over, because an empty text would fail to parse as an update.
        if (line.empty()) continue;
        auto update = json::from_text<AgentUpdate>(line);
        // A failed ASSERT leaves just this helper, which is why it returns void. The calling test
        // goes on with the updates applied so far, so its own comparison may fail too.
        ASSERT_TRUE(update) << update.error();
        apply_agent_update(block, *update);
    }
}

TEST(ApplyAgentUpdate, TranscriptFollowsTheRules) {
    // `updates` is a list of JSON lines for apply_all, and `messages` is the whole transcript
    // expected after the last of them. Steps in between are not checked.
    struct Case {
        const char* name;
        std::string updates;
        std::string messages;
    };
    // An open, unfinished bash call. Cases add it as a segment that is neither text nor thinking,
    // and one adds it twice to get a repeated call id.
    const std::string tool_c1 =
        R"({"kind":"segment_start","segment":{"Tool":{"call_id":"c1","name":"bash","args_summary":"ls","output":"","is_error":false,"finished":false,"collapsed":false}}})";
    // A delta joins the last segment if that has the same kind; otherwise it opens a new one, and
    // after a user message a new assistant message too. The two end updates differ in reach. A
    // text end touches the last segment alone, so after a tool its content is dropped. A thinking
    // end looks back through the last message for the latest thinking segment: with one, tool,
    // two, text it changes "two" to "two!" and folds it, and leaves "one" open. It doesn't go back
    // into an earlier message. Tool updates find the newest segment with their call id.
    const Case cases[] = {
        {"deltas on an empty transcript gather in one text segment",
         "{\"kind\":\"text_delta\",\"delta\":\"Hel\"}\n{\"kind\":\"text_delta\",\"delta\":\"lo\"}",
         R"([{"role":"Assistant","segments":[{"Text":{"content":"Hello"}}]}])"},
        {"deltas after a user message start an assistant message",
         "{\"kind\":\"user_message\",\"text\":\" hi \"}\n{\"kind\":\"text_delta\",\"delta\":\"yo\"}",
         R"([{"role":"User","segments":[{"Text":{"content":" hi "}}]},{"role":"Assistant","segments":[{"Text":{"content":"yo"}}]}])"},
        {"deltas after a tool segment open a new text segment",
         "{\"kind\":\"assistant_start\"}\n" + tool_c1 + "\n{\"kind\":\"text_delta\",\"delta\":\"x\"}",
         R"([{"role":"Assistant","segments":[{"Tool":{"call_id":"c1","name":"bash","args_summary":"ls","output":"","is_error":false,"finished":false,"collapsed":false}},{"Text":{"content":"x"}}]}])"},
        {"text end replaces the gathered deltas",
         "{\"kind\":\"text_delta\",\"delta\":\"draft\"}\n{\"kind\":\"text_end\",\"content\":\"final\"}",
         R"([{"role":"Assistant","segments":[{"Text":{"content":"final"}}]}])"},
        {"text end after a tool segment changes nothing",
         "{\"kind\":\"assistant_start\"}\n" + tool_c1 + "\n{\"kind\":\"text_end\",\"content\":\"lost\"}",
         R"([{"role":"Assistant","segments":[{"Tool":{"call_id":"c1","name":"bash","args_summary":"ls","output":"","is_error":false,"finished":false,"collapsed":false}}]}])"},
        {"text end on a user message's text replaces it too",
         "{\"kind\":\"user_message\",\"text\":\"q\"}\n{\"kind\":\"text_end\",\"content\":\"r\"}",
         R"([{"role":"User","segments":[{"Text":{"content":"r"}}]}])"},
        {"thinking gathers, then folds at its end",
         "{\"kind\":\"assistant_start\"}\n{\"kind\":\"thinking_delta\",\"delta\":\"a\"}\n{\"kind\":\"thinking_delta\",\"delta\":\"b\"}\n"
         "{\"kind\":\"thinking_end\",\"content\":\"abc\"}",
         R"([{"role":"Assistant","segments":[{"Thinking":{"content":"abc","collapsed":true}}]}])"},
        {"thinking end after text changes nothing",
         "{\"kind\":\"text_delta\",\"delta\":\"t\"}\n{\"kind\":\"thinking_end\",\"content\":\"x\"}",
         R"([{"role":"Assistant","segments":[{"Text":{"content":"t"}}]}])"},
        {"thinking end after the text that followed it folds the thinking and keeps the text",
         "{\"kind\":\"assistant_start\"}\n{\"kind\":\"thinking_delta\",\"delta\":\"a\"}\n"
         "{\"kind\":\"segment_start\",\"segment\":{\"Text\":{\"content\":\"\"}}}\n{\"kind\":\"text_delta\",\"delta\":\"t\"}\n"
         "{\"kind\":\"thinking_end\",\"content\":\"ab\"}",
         R"([{"role":"Assistant","segments":[{"Thinking":{"content":"ab","collapsed":true}},{"Text":{"content":"t"}}]}])"},
        {"thinking end reaches the last of two thinking segments, past a tool",
         "{\"kind\":\"assistant_start\"}\n{\"kind\":\"thinking_delta\",\"delta\":\"one\"}\n" + tool_c1 +
             "\n{\"kind\":\"thinking_delta\",\"delta\":\"two\"}\n{\"kind\":\"text_delta\",\"delta\":\"t\"}\n"
             "{\"kind\":\"thinking_end\",\"content\":\"two!\"}",
         R"([{"role":"Assistant","segments":[{"Thinking":{"content":"one","collapsed":false}},)"
         R"({"Tool":{"call_id":"c1","name":"bash","args_summary":"ls","output":"","is_error":false,"finished":false,"collapsed":false}},)"
         R"({"Thinking":{"content":"two!","collapsed":true}},{"Text":{"content":"t"}}]}])"},
        {"thinking end leaves the thinking of an earlier message alone",
         "{\"kind\":\"thinking_delta\",\"delta\":\"old\"}\n{\"kind\":\"user_message\",\"text\":\"q\"}\n"
         "{\"kind\":\"thinking_end\",\"content\":\"x\"}",
         R"([{"role":"Assistant","segments":[{"Thinking":{"content":"old","collapsed":false}}]},)"
         R"({"role":"User","segments":[{"Text":{"content":"q"}}]}])"},
        {"a segment after a user message starts an assistant message",
         "{\"kind\":\"user_message\",\"text\":\"q\"}\n{\"kind\":\"segment_start\",\"segment\":{\"Text\":{\"content\":\"\"}}}",
         R"([{"role":"User","segments":[{"Text":{"content":"q"}}]},{"role":"Assistant","segments":[{"Text":{"content":""}}]}])"},
        {"updates of a repeated call id reach only the newer segment; a good end folds",
         "{\"kind\":\"assistant_start\"}\n" + tool_c1 + "\n" + tool_c1 +
             "\n{\"kind\":\"tool_update\",\"call_id\":\"c1\",\"text\":\"part\"}"
             "\n{\"kind\":\"tool_update\",\"call_id\":\"c1\",\"text\":\"partial\"}"
             "\n{\"kind\":\"tool_end\",\"call_id\":\"c1\",\"output\":\"all\",\"is_error\":false}"
             "\n{\"kind\":\"tool_end\",\"call_id\":\"nobody\",\"output\":\"x\",\"is_error\":false}",
         R"([{"role":"Assistant","segments":[{"Tool":{"call_id":"c1","name":"bash","args_summary":"ls","output":"","is_error":false,"finished":false,"collapsed":false}},)"
         R"({"Tool":{"call_id":"c1","name":"bash","args_summary":"ls","output":"all","is_error":false,"finished":true,"collapsed":true}}]}])"},
        {"a failed tool call stays open",
         "{\"kind\":\"assistant_start\"}\n" + tool_c1 +
             "\n{\"kind\":\"tool_end\",\"call_id\":\"c1\",\"output\":\"boom\",\"is_error\":true}",
         R"([{"role":"Assistant","segments":[{"Tool":{"call_id":"c1","name":"bash","args_summary":"ls","output":"boom","is_error":true,"finished":true,"collapsed":false}}]}])"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new block for each case, so that every transcript starts empty.
        AgentBlock block;
        apply_all(block, c.updates);
        // Just the messages are compared. Status has its own tests below.
        EXPECT_EQ(json::to_compact(block.messages), c.messages);
    }
}

// One block goes through all three steps, so each step starts from the status the step before it
// left.
TEST(ApplyAgentUpdate, FailureStaysUntilTheNextPrompt) {
    AgentBlock block;
    // The Idle that follows a failure is ignored. A run can report an error and then still end
    // with agent_end, which maps to Idle, and the error would vanish from the block if that were
    // applied.
    apply_all(block, R"({"kind":"status","status":{"Failed":{"error":"pi rejected request"}}})"
                     "\n"
                     R"({"kind":"status","status":"Idle"})");
    EXPECT_EQ(json::to_compact(block.status), R"({"Failed":{"error":"pi rejected request"}})");
    // Connecting is what a new prompt sets. It replaces the failure, and from then on Idle is
    // accepted again.
    apply_all(block, R"({"kind":"status","status":"Connecting"})"
                     "\n"
                     R"({"kind":"status","status":"Idle"})");
    EXPECT_EQ(block.status, AgentStatus{AgentStatus::Idle{}});
    // The block is Idle at this point, so "a" is taken as usual. The second failure then replaces
    // the first: a kept failure holds off Idle, not a newer error.
    apply_all(block, R"({"kind":"status","status":{"Failed":{"error":"a"}}})"
                     "\n"
                     R"({"kind":"status","status":{"Failed":{"error":"b"}}})");
    EXPECT_EQ(json::to_compact(block.status), R"({"Failed":{"error":"b"}})");
}

TEST(ApplyAgentUpdate, SettingsChangeInPlace) {
    AgentBlock block;
    // Provider and model arrive in one update and change together.
    apply_all(block,
              "{\"kind\":\"readonly_changed\",\"readonly\":true}\n"
              "{\"kind\":\"provider_changed\",\"provider\":\"openai\",\"model\":\"gpt-4o\"}");
    EXPECT_TRUE(block.readonly);
    EXPECT_EQ(block.provider, "openai");
    EXPECT_EQ(block.model, "gpt-4o");
    // Changes of settings leave no entry in the transcript.
    EXPECT_TRUE(block.messages.empty());
}

// A whole prompt as pi writes it, through parsing, updates and applying.
TEST(ApplyAgentUpdate, TypicalPromptBuildsTheTranscript) {
    // Frames in the order of one run: thinking, a tool call, the answer, the end. The response,
    // turn_start and done frames give no updates, so they leave neither messages nor statuses
    // behind.
    const char* lines[] = {
        R"({"type":"response","command":"prompt","success":true})",
        R"({"type":"agent_start"})",
        R"({"type":"turn_start"})",
        R"({"type":"message_update","assistantMessageEvent":{"type":"thinking_start"}})",
        R"({"type":"message_update","assistantMessageEvent":{"type":"thinking_delta","delta":"look"}})",
        R"({"type":"message_update","assistantMessageEvent":{"type":"thinking_end","content":"look first"}})",
        R"({"type":"tool_execution_start","toolCallId":"t1","toolName":"read","args":{"path":"a.txt"}})",
        R"({"type":"tool_execution_update","toolCallId":"t1","partialResult":{"content":[{"type":"text","text":"li"}]}})",
        R"({"type":"tool_execution_end","toolCallId":"t1","result":{"content":[{"type":"text","text":"line"}]},"isError":false})",
        R"({"type":"message_update","assistantMessageEvent":{"type":"text_start"}})",
        R"({"type":"message_update","assistantMessageEvent":{"type":"text_delta","delta":"It says "}})",
        R"({"type":"message_update","assistantMessageEvent":{"type":"text_delta","delta":"line."}})",
        R"({"type":"message_update","assistantMessageEvent":{"type":"text_end","content":"It says line."}})",
        R"({"type":"message_update","assistantMessageEvent":{"type":"done"}})",
        R"({"type":"agent_end"})",
    };
    AgentBlock block;
    // pi's frames here don't contain the prompt, so the user's message is added by hand. It must
    // come first: agent_start then opens the assistant message below it.
    apply_agent_update(block, {AgentUpdate::UserMessage{"what is in a.txt?"}});
    // The state of a block whose prompt has been sent but not yet taken up. It is applied before
    // recording starts and so is not in `statuses`.
    apply_agent_update(block, {AgentUpdate::Status{AgentStatus{AgentStatus::Connecting{}}}});
    std::vector<std::string> statuses;
    for (const char* line : lines) {
        auto event = agent_pi::parse_frame(line);
        // The frames are parsed one by one, and the line is printed on failure to show which of
        // them was refused.
        ASSERT_TRUE(event) << line;
        // Looping over a member of the returned temporary is sound: the loop binds a reference to
        // that member, which keeps the whole result alive until the loop ends.
        for (const AgentUpdate& update : pi_event_to_updates(std::move(*event)).updates) {
            apply_agent_update(block, update);
            // Recorded after applying and read from the block, not from the update, so a status
            // the block refuses would show as the old one.
            if (std::holds_alternative<AgentUpdate::Status>(update.value))
                statuses.push_back(json::to_compact(block.status));
        }
    }
    // The end events decide the final text: "look" has become "look first" and the tool output is
    // "line" rather than the partial "li". Thinking and the successful tool call are folded. All
    // three segments sit in one assistant message, because the tool call does not start a new one.
    EXPECT_EQ(
        json::to_compact(block.messages),
        R"([{"role":"User","segments":[{"Text":{"content":"what is in a.txt?"}}]},)"
        R"({"role":"Assistant","segments":[{"Thinking":{"content":"look first","collapsed":true}},)"
        R"({"Tool":{"call_id":"t1","name":"read","args_summary":"a.txt","output":"line","is_error":false,"finished":true,"collapsed":true}},)"
        R"({"Text":{"content":"It says line."}}]}])");
    // Repeats are kept, one entry per status update. The three Thinking entries come from
    // agent_start, thinking_start and thinking_delta, and the three Streaming ones from text_start
    // and two deltas. The end events of thinking, tool and text carry no status, so ToolRunning
    // stays until the text starts.
    EXPECT_EQ(statuses, (std::vector<std::string>{"\"Thinking\"", "\"Thinking\"", "\"Thinking\"",
                                                  R"({"ToolRunning":{"name":"read"}})", "\"Streaming\"",
                                                  "\"Streaming\"", "\"Streaming\"", "\"Idle\""}));
}

// pi ends a thinking part only once the answer's text has started: the thinking card folds all
// the same, and the text streams on below it.
TEST(ApplyAgentUpdate, AThinkingEndAfterTheTextStartFoldsTheThinking) {
    // The order is the point here: text_start comes before thinking_end, so when the thinking ends
    // its segment is no longer the last one.
    const char* lines[] = {
        R"({"type":"agent_start"})",
        R"({"type":"message_update","assistantMessageEvent":{"type":"thinking_start"}})",
        R"({"type":"message_update","assistantMessageEvent":{"type":"thinking_delta","delta":"hmm"}})",
        R"({"type":"message_update","assistantMessageEvent":{"type":"text_start"}})",
        R"({"type":"message_update","assistantMessageEvent":{"type":"thinking_end","content":"hmm, so"}})",
        R"({"type":"message_update","assistantMessageEvent":{"type":"text_delta","delta":"Yes."}})",
        R"({"type":"message_update","assistantMessageEvent":{"type":"text_end","content":"Yes."}})",
        R"({"type":"agent_end"})",
    };
    AgentBlock block;
    // Puts a user message in front, so the search for the thinking segment has an earlier message
    // it must leave alone.
    apply_agent_update(block, {AgentUpdate::UserMessage{"well?"}});
    for (const char* line : lines) {
        auto event = agent_pi::parse_frame(line);
        ASSERT_TRUE(event) << line;
        // Updates are applied as soon as their frame is converted. The thinking end therefore
        // meets a text segment that is open but still empty, just as it would in a live run.
        for (const AgentUpdate& update : pi_event_to_updates(std::move(*event)).updates)
            apply_agent_update(block, update);
    }
    // The thinking end found its segment behind the text and replaced "hmm" with "hmm, so". The
    // delta that came later still went into the text segment opened before it, so there is one
    // text segment and not two.
    EXPECT_EQ(json::to_compact(block.messages),
              R"([{"role":"User","segments":[{"Text":{"content":"well?"}}]},)"
              R"({"role":"Assistant","segments":[{"Thinking":{"content":"hmm, so","collapsed":true}},)"
              R"({"Text":{"content":"Yes."}}]}])");
}

}  // namespace
}  // namespace zanfold::agent_updates
