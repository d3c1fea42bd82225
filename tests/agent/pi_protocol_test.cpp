// The pi protocol without a child: reading event lines, command lines, the key
// variables, the command line and environment, and where the extension is found.
#include "agent/pi_launch.h"
#include "agent/pi_models.h"
#include "agent/pi_protocol.h"

#include "support/agent_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace zanfold::agent_pi {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempFolder;
using testing::write_file;

// A short text of an event for table comparisons.
std::string describe(const PiEvent& event) {
    // The visitor has one overload for each event kind and no catch-all, so a kind added to the
    // variant stops the build here until it is given a text.
    struct Describe {
        std::string operator()(const PiEvent::Response& e) const {
            // The error is printed whatever the success flag says, so a row can show that the
            // parser keeps the two apart: a success that carries an error reads
            // "Response(true,kept)".
            return std::string("Response(") + (e.success ? "true" : "false") + "," + (e.error ? *e.error : "<none>") +
                   ")";
        }
        std::string operator()(const PiEvent::AgentStart&) const { return "AgentStart"; }
        std::string operator()(const PiEvent::AgentEnd&) const { return "AgentEnd"; }
        std::string operator()(const PiEvent::TurnStart&) const { return "TurnStart"; }
        std::string operator()(const PiEvent::TurnEnd&) const { return "TurnEnd"; }
        std::string operator()(const PiEvent::MessageStart&) const { return "MessageStart"; }
        std::string operator()(const PiEvent::MessageEnd& e) const {
            // The short form needs all three fields unset. That is what a missing message, or one
            // that is not an object, leaves behind; a single filled field brings out the long form
            // with its empty places visible.
            if (e.role.empty() && e.stop_reason.empty() && !e.error_message) return "MessageEnd";
            return "MessageEnd(" + e.role + "," + e.stop_reason + "," + e.error_message.value_or("<none>") + ")";
        }
        std::string operator()(const PiEvent::TextStart&) const { return "TextStart"; }
        std::string operator()(const PiEvent::TextDelta& e) const { return "TextDelta(" + e.delta + ")"; }
        std::string operator()(const PiEvent::TextEnd& e) const { return "TextEnd(" + e.content + ")"; }
        std::string operator()(const PiEvent::ThinkingStart&) const { return "ThinkingStart"; }
        std::string operator()(const PiEvent::ThinkingDelta& e) const { return "ThinkingDelta(" + e.delta + ")"; }
        std::string operator()(const PiEvent::ThinkingEnd& e) const { return "ThinkingEnd(" + e.content + ")"; }
        std::string operator()(const PiEvent::Done&) const { return "Done"; }
        std::string operator()(const PiEvent::ToolStart& e) const {
            // The arguments are printed as compact JSON, so a row also fixes their key order ("b"
            // before "a" stays that way), and absent arguments show up as null.
            return "ToolStart(" + e.call_id + "," + e.name + "," + json::to_compact(e.args) + ")";
        }
        std::string operator()(const PiEvent::ToolUpdate& e) const {
            return "ToolUpdate(" + e.call_id + "," + e.output + ")";
        }
        std::string operator()(const PiEvent::ToolEnd& e) const {
            return "ToolEnd(" + e.call_id + "," + e.output + "," + (e.is_error ? "error" : "ok") + ")";
        }
        std::string operator()(const PiEvent::Stderr& e) const { return "Stderr(" + e.line + ")"; }
        std::string operator()(const PiEvent::Exited& e) const {
            // The exit code is optional, and its absence gets a text of its own so that it cannot
            // be mistaken for code 0.
            return "Exited(" + (e.code ? std::to_string(*e.code) : std::string("<none>")) + ")";
        }
        std::string operator()(const PiEvent::RetryStart&) const { return "RetryStart"; }
        std::string operator()(const PiEvent::Other&) const { return "Other"; }
    };
    return std::visit(Describe{}, event.value);
}

// This overload takes what parse_frame returns. "<no event>" means the line gave nothing at all,
// while "Other" is a real event whose kind the protocol does not single out.
std::string describe(const std::optional<PiEvent>& event) { return event ? describe(*event) : "<no event>"; }

// Every row runs one raw line through parse_frame and compares its short text, so a new event kind
// needs an overload in describe and at least one row here.
TEST(PiFrames, EachLineBecomesItsEvent) {
    struct Case {
        // The lines are raw string literals, so a backslash in them would reach the parser
        // unchanged. The expected texts are mostly ordinary literals, which is why the "\n" in the
        // ToolEnd row is a real line break.
        std::string line;
        std::string event;
    };
    // A field of the wrong type falls back instead of losing the event: error 5 reads as no error,
    // success "yes" as false, delta 7 as an empty text. The "type" field is stricter: if it is
    // absent, not a string or given twice, the line gives no event, and so does text after the
    // closing brace. The inner type of a message_update must be a string too, though an unknown
    // name there is still "Other". The thinking_ and reasoning_ spellings lead to the same events.
    const Case cases[] = {
        {R"({"type":"response","command":"prompt","success":true})", "Response(true,<none>)"},
        {R"({"type":"response","success":true,"error":"kept"})", "Response(true,kept)"},
        {R"({"type":"response","success":false,"error":5})", "Response(false,<none>)"},
        {R"({"type":"response","success":"yes","error":"boom"})", "Response(false,boom)"},
        {R"({"success":false,"type":"response"})", "Response(false,<none>)"},
        {R"({"type":"agent_start"})", "AgentStart"},
        {R"({"type":"agent_end","messages":[]})", "AgentEnd"},
        {R"({"type":"turn_start"})", "TurnStart"},
        {R"({"type":"turn_end","message":{}})", "TurnEnd"},
        {R"({"type":"message_start"})", "MessageStart"},
        {R"({"type":"message_end"})", "MessageEnd"},
        {R"({"type":"message_end","message":{"role":"assistant","stopReason":"error","errorMessage":"401 bad key"}})",
         "MessageEnd(assistant,error,401 bad key)"},
        {R"({"type":"message_end","message":{"role":"assistant","stopReason":"stop","errorMessage":7}})",
         "MessageEnd(assistant,stop,<none>)"},
        {R"({"type":"message_end","message":"not an object"})", "MessageEnd"},
        {R"({"type":"auto_retry_start","attempt":1,"delayMs":2000})", "RetryStart"},
        {R"({"type":"message_update","assistantMessageEvent":{"type":"text_start"}})", "TextStart"},
        {R"({"type":"message_update","assistantMessageEvent":{"type":"text_delta","delta":"Hel"}})", "TextDelta(Hel)"},
        {R"({"type":"message_update","assistantMessageEvent":{"type":"text_delta","delta":7}})", "TextDelta()"},
        {R"({"type":"message_update","assistantMessageEvent":{"type":"text_end","content":"Hello"}})",
         "TextEnd(Hello)"},
        {R"({"type":"message_update","assistantMessageEvent":{"type":"thinking_start"}})", "ThinkingStart"},
        {R"({"type":"message_update","assistantMessageEvent":{"type":"reasoning_start"}})", "ThinkingStart"},
        {R"({"type":"message_update","assistantMessageEvent":{"type":"thinking_delta","delta":"hm"}})",
         "ThinkingDelta(hm)"},
        {R"({"type":"message_update","assistantMessageEvent":{"type":"reasoning_delta","delta":"hm"}})",
         "ThinkingDelta(hm)"},
        {R"({"type":"message_update","assistantMessageEvent":{"type":"reasoning_end","content":"so"}})",
         "ThinkingEnd(so)"},
        {R"({"type":"message_update","assistantMessageEvent":{"type":"done","reason":"stop"}})", "Done"},
        {R"({"type":"message_update","assistantMessageEvent":{"type":"toolcall_delta"}})", "Other"},
        {R"({"type":"message_update"})", "<no event>"},
        {R"({"type":"message_update","assistantMessageEvent":{"type":3}})", "<no event>"},
        {R"({"type":"tool_execution_start","toolCallId":"c1","toolName":"bash","args":{"b":1,"a":[true]}})",
         R"(ToolStart(c1,bash,{"b":1,"a":[true]}))"},
        {R"({"type":"tool_execution_start","toolCallId":"c1","toolName":"read_canvas"})",
         "ToolStart(c1,read_canvas,null)"},
        {R"({"type":"tool_execution_update","toolCallId":"c1","partialResult":{"content":[{"type":"text","text":"so far"}]}})",
         "ToolUpdate(c1,so far)"},
        {R"({"type":"tool_execution_update","toolCallId":"c1"})", "ToolUpdate(c1,)"},
        {R"({"type":"tool_execution_end","toolCallId":"c2","result":{"content":[{"type":"text","text":"a"},{"type":"image","data":"x"},{"type":"text","text":"b"}]},"isError":true})",
         "ToolEnd(c2,a\nb,error)"},
        {R"({"type":"tool_execution_end","toolCallId":"c2"})", "ToolEnd(c2,,ok)"},
        {R"({"type":"queue_update"})", "Other"},
        {R"({"type":"response","type":"agent_end"})", "<no event>"},
        {R"({"type":5})", "<no event>"},
        {R"({"kind":"agent_start"})", "<no event>"},
        {"plain text", "<no event>"},
        {"\r", "<no event>"},
        {R"({"type":"agent_start"} trailing)", "<no event>"},
    };
    for (const Case& c : cases) {
        // The trace adds the raw line to a failure message, since the compared texts alone would
        // not tell which row broke.
        SCOPED_TRACE(c.line);
        EXPECT_EQ(describe(parse_frame(c.line)), c.event);
    }
}

// The result separates two kinds of nothing: an array without usable text gives an empty string,
// whereas a value with no "content" array gives no result.
TEST(PiFrames, ContentTextJoinsTextItems) {
    struct Case {
        std::string value;
        std::optional<std::string> text;
    };
    // Only items whose type is exactly "text" and whose text is a string count; "Text" with a
    // capital does not. An empty item adds no separator, so "" followed by "two" gives "two" and
    // not a line break before it.
    const Case cases[] = {
        {R"({"content":[{"type":"text","text":"one"},{"type":"text","text":"two"}]})", "one\ntwo"},
        {R"({"content":[{"type":"text","text":""},{"type":"text","text":"two"}]})", "two"},
        {R"({"content":[{"type":"Text","text":"no"},{"type":"text","text":5},{"text":"no"}]})", ""},
        {R"({"content":[]})", ""},
        {R"({"content":"text"})", std::nullopt},
        {R"({"other":[]})", std::nullopt},
        {"null", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(extract_content_text(json::parse_value(c.value).value()), c.text);
    }
}

// The child reads one command per line, so a line break inside the prompt has to be escaped; a raw
// one would cut the command in two.
TEST(PiCommands, PromptIsOneCompactLine) {
    // The sample holds what JSON has to escape (quotes, a backslash, a line break, a tab) and a
    // multi-byte UTF-8 character, which must come back unharmed.
    const std::string text = "say \"hi\"\\ then\nmore\tand \xE2\x82\xAC";
    const std::string line = prompt_line(text);
    // This has to stop the test when it fails: on an empty line, size() - 1 would wrap around in
    // the checks that follow.
    ASSERT_FALSE(line.empty());
    // find gives the first line break, so finding it at the last position proves both that the
    // line is terminated and that there is no other break in it.
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    // rfind with position 0 can only match at the start, which makes this a prefix test. It also
    // fixes that "type" comes before "message" and that no spaces are written.
    EXPECT_EQ(line.rfind(R"({"type":"prompt","message":)", 0), 0u) << line;
    // The line break is cut off and the rest parsed back, so the escaping is judged by the text it
    // restores and not by its exact spelling.
    auto parsed = json::parse_value(line.substr(0, line.size() - 1));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->find("message")->as_string(), text);
    EXPECT_EQ(abort_line(), "{\"type\":\"abort\"}\n");
}

// Some providers have a variable that cannot be derived from their name, such as HF_TOKEN. Other
// names follow a rule: upper case, "_" for a character that is not a letter or digit, then
// "_API_KEY".
TEST(PiKeys, EachProviderHasItsVariable) {
    struct Case {
        std::string provider;
        std::string variable;
    };
    // By that rule "my-llm" and "my.llm" share one variable. Upper-casing follows Unicode, as one
    // letter can become "SS", while an accented letter becomes a single "_" however many bytes it
    // has: "CAF" + "_" + "_API_KEY". One literal is split in two because the "e" after \x9F is a
    // hex digit and would otherwise be read as part of the escape.
    const Case cases[] = {
        {"anthropic", "ANTHROPIC_API_KEY"},
        {"google", "GEMINI_API_KEY"},
        {"huggingface", "HF_TOKEN"},
        {"vercel-ai-gateway", "AI_GATEWAY_API_KEY"},
        {"opencode-go", "OPENCODE_API_KEY"},
        {"minimax-cn", "MINIMAX_CN_API_KEY"},
        {"my-llm", "MY_LLM_API_KEY"},
        {"my.llm", "MY_LLM_API_KEY"},
        {"Anthropic", "ANTHROPIC_API_KEY"},
        {"stra\xC3\x9F"
         "e",
         "STRASSE_API_KEY"},
        {"caf\xC3\xA9", "CAF__API_KEY"},
        {"", "_API_KEY"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.provider);
        EXPECT_EQ(provider_api_key_env(c.provider), c.variable);
    }
}

// Provider and model are passed as arguments of their own after their flags, so a value that
// begins with "-" could be taken by the child for another option. The check looks at the first
// character only.
TEST(PiCommandLine, ProviderAndModelValuesThatLookLikeOptionsAreRefused) {
    struct Case {
        // Both values are optional, and leaving them out is accepted: there is then nothing to
        // pass on.
        std::optional<std::string> provider, model;
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {"anthropic", "claude-x", std::nullopt},
        {"my-provider", "a-b", std::nullopt},  // a "-" inside is fine
        {std::nullopt, std::nullopt, std::nullopt},
        {"--tools=bash", "m", R"(--provider value may not start with "-": --tools=bash)"},
        {"p", "-x", R"(--model value may not start with "-": -x)"},
    };
    for (const Case& c : cases) {
        PiSpawnOptions options;
        options.provider = c.provider;
        options.model = c.model;
        const auto checked = check_option_values(options);
        // A passed check is turned into an empty optional, so that one comparison covers both
        // outcomes and, for a refusal, the exact message with the flag and the value in it.
        EXPECT_EQ(checked ? std::nullopt : std::optional<std::string>(checked.error()), c.error)
            << c.provider.value_or("-") << " " << c.model.value_or("-");
    }
}

// The whole list is compared, so an argument that is missing, added or moved fails the test. A
// flag and its value are separate entries, never joined by "=".
TEST(PiCommandLine, ArgumentsComeInTheirFixedOrder) {
    PiSpawnOptions options;
    options.program = "/opt/pi/bin/pi";
    options.provider = "anthropic";
    options.model = "claude";
    // The expected arguments have no place for the key. It travels in the environment, because a
    // command line can be read by other users of the machine in the process list.
    options.api_key = "sk-secret";
    options.restrict_tools = true;
    // Each extension gets a flag of its own, in the order of the list, so two paths make four
    // arguments.
    options.extensions = {"/x/one.ts", "/x/two.ts"};
    options.session_dir = "/s/7";
    const std::vector<std::string> expected = {
        "--mode",        "rpc",       "--provider",  "anthropic",
        "--model",       "claude",    "--tools",     std::string(kRestrictedTools),
        "--extension",   "/x/one.ts", "--extension", "/x/two.ts",
        "--session-dir", "/s/7"};
    const PiCommandLine line = pi_command_line(options);
    EXPECT_EQ(line.program, "/opt/pi/bin/pi");
    EXPECT_EQ(line.arguments, expected);

    // The second options object sets only switches. It shows that an unset provider, model or
    // session folder leaves no trace, not even a flag with an empty value.
    PiSpawnOptions all_flags;
    all_flags.program = "pi";
    // All four switches are set at once to fix their order among themselves, which does not depend
    // on the order of this assignment.
    all_flags.no_extensions = all_flags.no_skills = all_flags.no_session = all_flags.continue_session = true;
    EXPECT_EQ(
        pi_command_line(all_flags).arguments,
        (std::vector<std::string>{"--mode", "rpc", "--no-extensions", "--no-skills", "--no-session", "--continue"}));
}

std::optional<std::string> variable(const Environment& environment, std::string_view name) {
    for (const auto& [key, value] : environment) {
        // The environment is a list of pairs and not a map, so this returns the first pair of that
        // name. For a name that is set twice, such as HOME below, the tests therefore look at the
        // value that comes first.
        if (key == name) return value;
    }
    return std::nullopt;
}

// Two results are followed here: whether the key lands in its provider's variable, and whether the
// program's folder is put at the front of PATH.
TEST(PiEnvironment, KeyVariableAndPathFollowTheOptions) {
    struct Case {
        const char* name;
        // An unset inherited_path means that PATH is absent, which is a different input from an
        // empty string, although both must give the same result.
        std::optional<std::string> provider, key, inherited_path;
        fs::path program;
        std::optional<std::string> key_variable_value, path;
    };
    // A program with a folder puts it first: "/opt/homebrew/bin" + ":" + "/usr/bin:/bin". With
    // PATH absent or empty no ":" is added, since an empty entry in PATH would mean the current
    // folder. A bare "pi" has no folder and leaves PATH alone. A key of blanks counts as no key,
    // and a key without a provider has no variable to go into.
    const Case cases[] = {
        {"key for a known provider", "anthropic", "sk", "/usr/bin:/bin", "/opt/homebrew/bin/pi", "sk",
         "/opt/homebrew/bin:/usr/bin:/bin"},
        {"no inherited PATH", "anthropic", "sk", std::nullopt, "/opt/homebrew/bin/pi", "sk", "/opt/homebrew/bin"},
        {"empty inherited PATH", "anthropic", "sk", "", "/opt/homebrew/bin/pi", "sk", "/opt/homebrew/bin"},
        {"bare name leaves PATH", "anthropic", " \t", "/usr/bin", "pi", std::nullopt, "/usr/bin"},
        {"key without provider", std::nullopt, "sk", "/usr/bin", "pi", std::nullopt, "/usr/bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Environment inherited = {{"HOME", "/home/u"}};
        // PATH is added only when the row has one, so that the case without it really runs without
        // it.
        if (c.inherited_path) inherited.emplace_back("PATH", *c.inherited_path);
        PiSpawnOptions options;
        options.provider = c.provider;
        options.api_key = c.key;
        // HOME is in the inherited environment as well, with another value; the pair from the
        // options has to win.
        options.env = {{"ZANFOLD_TOOL_SOCK", "/tmp/s.sock"}, {"HOME", "/elsewhere"}};
        // The program is an argument of its own, so the folder for PATH comes from this path and
        // not from options.program, which stays unset here.
        const Environment environment = pi_environment(inherited, options, c.program);
        // One fixed name is enough for the table, because each row's provider is either this
        // variable's or none.
        EXPECT_EQ(variable(environment, "ANTHROPIC_API_KEY"), c.key_variable_value);
        EXPECT_EQ(variable(environment, "PATH"), c.path);
        EXPECT_EQ(variable(environment, "ZANFOLD_TOOL_SOCK"), "/tmp/s.sock");
        EXPECT_EQ(variable(environment, "HOME"), "/elsewhere");
    }
    PiSpawnOptions odd_provider;
    odd_provider.provider = "my.llm";
    odd_provider.api_key = "k";
    // A provider outside the fixed names gets its key through the derived variable, so the
    // environment and provider_api_key_env must agree on the rule.
    EXPECT_EQ(variable(pi_environment({}, odd_provider, "pi"), "MY_LLM_API_KEY"), "k");
}

// No key is set in the options at first, so whatever key the child gets here has been inherited.
// The keys of other providers and further tokens are dropped, while ordinary variables pass
// through.
TEST(PiEnvironment, OnlyTheBlocksOwnProviderKeyIsInherited) {
    const Environment inherited = {
        {"HOME", "/home/u"},    {"OPENAI_API_KEY", "sk-openai"},   {"GROQ_API_KEY", "sk-groq"}, {"HF_TOKEN", "hf"},
        {"GITHUB_TOKEN", "gh"}, {"ZANFOLD_LLM_API_KEY", "sk-llm"}, {"LANG", "C.UTF-8"}};
    PiSpawnOptions options;
    options.provider = "groq";
    const Environment environment = pi_environment(inherited, options, "pi");
    EXPECT_EQ(variable(environment, "GROQ_API_KEY"), "sk-groq") << "the provider's own key stays";
    // The list mixes names that end in _API_KEY with two that end in _TOKEN, so a filter by the
    // first ending alone would not pass.
    for (const char* secret : {"OPENAI_API_KEY", "HF_TOKEN", "GITHUB_TOKEN", "ZANFOLD_LLM_API_KEY"}) {
        EXPECT_EQ(variable(environment, secret), std::nullopt) << secret;
    }
    EXPECT_EQ(variable(environment, "HOME"), "/home/u");
    EXPECT_EQ(variable(environment, "LANG"), "C.UTF-8");

    options.api_key = "sk-settings";  // a key from the settings wins over the inherited one
    EXPECT_EQ(variable(pi_environment(inherited, options, "pi"), "GROQ_API_KEY"), "sk-settings");
    // The settings key is still set at this point. Without a provider it has no variable to go
    // into, and the inherited key no longer belongs to the chosen provider, so neither value may
    // appear.
    options.provider.reset();
    EXPECT_EQ(variable(pi_environment(inherited, options, "pi"), "GROQ_API_KEY"), std::nullopt);
}

// A child a party guest's prompt started keeps of the host's environment only what pi and Node
// need, its own provider's key and the pairs of its options; it reads no context, skill or
// extension of its own finding and has none of pi's file tools.
TEST(PiEnvironment, AGuestsChildKeepsOnlyWhatPiNeeds) {
    // The first seven names and GROQ_API_KEY are to be kept. The rest are secrets, or variables
    // that change how a process loads code, such as LD_PRELOAD and NODE_OPTIONS.
    const Environment inherited = {
        {"PATH", "/usr/bin"},
        {"HOME", "/home/u"},
        {"LANG", "C.UTF-8"},
        {"LC_ALL", "C.UTF-8"},
        {"TMPDIR", "/tmp/u"},
        {"PI_CODING_AGENT_DIR", "/home/u/.pi"},
        {"HTTPS_PROXY", "http://p:3128"},
        {"GROQ_API_KEY", "sk-groq"},
        {"OPENAI_API_KEY", "sk-openai"},
        {"AWS_SECRET_ACCESS_KEY", "aws"},
        {"DATABASE_URL", "postgres://u:pw@db"},
        {"SSH_AUTH_SOCK", "/tmp/agent"},
        {"LD_PRELOAD", "/x.so"},
        {"NODE_OPTIONS", "--require /x.js"},
        {"PI_API_KEY", "sk-pi"},
    };
    struct Case {
        const char* variable;
        std::optional<std::string> value;  // in a guest's child
    };
    // The rows with a value come first, nine of them, and the dropped names follow. PI_API_KEY is
    // dropped although PI_CODING_AGENT_DIR is kept, so the prefix alone does not let a name
    // through.
    const Case cases[] = {
        {"PATH", "/usr/bin"},
        {"HOME", "/home/u"},
        {"LANG", "C.UTF-8"},
        {"LC_ALL", "C.UTF-8"},
        {"TMPDIR", "/tmp/u"},
        {"PI_CODING_AGENT_DIR", "/home/u/.pi"},
        {"HTTPS_PROXY", "http://p:3128"},
        {"GROQ_API_KEY", "sk-groq"},  // its own provider's key
        {"ZANFOLD_TOOL_SOCK", "/tmp/s.sock"},
        {"OPENAI_API_KEY", std::nullopt},
        {"AWS_SECRET_ACCESS_KEY", std::nullopt},
        {"DATABASE_URL", std::nullopt},
        {"SSH_AUTH_SOCK", std::nullopt},
        {"LD_PRELOAD", std::nullopt},
        {"NODE_OPTIONS", std::nullopt},
        {"PI_API_KEY", std::nullopt},
    };
    PiSpawnOptions options;
    options.provider = "groq";
    options.guest_tools = true;
    // This name is not in the inherited list, so its row shows that pairs from the options are
    // added after the selection and are not subject to it.
    options.env = {{"ZANFOLD_TOOL_SOCK", "/tmp/s.sock"}};
    const Environment environment = pi_environment(inherited, options, "pi");
    for (const Case& c : cases) EXPECT_EQ(variable(environment, c.variable), c.value) << c.variable;
    // Eight inherited names and one from the options make nine. The count catches a variable that
    // slips through without having a row in the table.
    EXPECT_EQ(environment.size(), 9u);

    // The host's own child still inherits the rest (less the other keys).
    options.guest_tools = false;
    // One variable that the guest's child had to lose is enough to show that the strict selection
    // hangs on guest_tools.
    EXPECT_EQ(variable(pi_environment(inherited, options, "pi"), "DATABASE_URL"), "postgres://u:pw@db");

    options.guest_tools = true;
    options.restrict_tools = true;  // the guest's list wins
    const auto arguments = pi_command_line(options).arguments;
    const auto tools = std::find(arguments.begin(), arguments.end(), "--tools");
    // Both checks stop the test on failure, since the next step reads the element after the flag
    // and must not run past the end of the list.
    ASSERT_NE(tools, arguments.end());
    ASSERT_NE(tools + 1, arguments.end());
    // The list is written out here and not taken from a constant, so that a change to a guest's
    // tools fails until it is repeated in this test.
    EXPECT_EQ(*(tools + 1), "read_canvas,read_block,open_file,open_diff,add_comment");
    // None of these switches is set in the options, so guest_tools alone has to bring them in.
    for (const char* flag : {"--no-context-files", "--no-skills", "--no-extensions"})
        EXPECT_NE(std::find(arguments.begin(), arguments.end(), flag), arguments.end()) << flag;
}

// The order of the search is the path in ZANFOLD_PI_EXT, then the installed data folder, then the
// folder beside the executable. A place counts only if its file exists.
TEST(PiExtension, OnlyTrustedPlacesAreLookedAt) {
    TempFolder tmp;
    const fs::path exe = tmp / "app/bin";
    // The folder has to exist on disk, because the installed path goes through it and then back up
    // with "..", which the system cannot resolve from a missing folder.
    fs::create_directories(exe);
    const fs::path named = tmp / "mine.ts";
    const fs::path installed = exe / kInstalledDataRoot / "pi-extensions/zanfold-tools.ts";
    const fs::path beside = exe / "pi-extensions/zanfold-tools.ts";
    {
        // The variable is cleared for this block, so that a value set on the developer's machine
        // cannot decide the outcome.
        ScopedEnv unset("ZANFOLD_PI_EXT", std::nullopt);
        EXPECT_EQ(resolve_pi_extension(exe), std::nullopt);
        // Without an executable folder and without the variable there is no place to look, and the
        // answer is empty rather than an error.
        EXPECT_EQ(resolve_pi_extension(std::nullopt), std::nullopt);
    }
    // Both files are written before the next lookup, so that it has to choose between them;
    // removing the installed one afterwards uncovers the other.
    write_file(beside, "//");
    write_file(installed, "//");
    {
        // A variable that names a missing file does not end the search; the later places still get
        // their turn.
        ScopedEnv missing("ZANFOLD_PI_EXT", (tmp / "gone.ts").string());
        EXPECT_EQ(resolve_pi_extension(exe), installed);  // passed on as built, with its ".."
        fs::remove(installed);
        EXPECT_EQ(resolve_pi_extension(exe), beside);
    }
    write_file(named, "//");
    ScopedEnv set("ZANFOLD_PI_EXT", named.string());
    // The file beside the executable is still there, so this result shows that the variable goes
    // first. The next check shows that it needs no executable folder.
    EXPECT_EQ(resolve_pi_extension(exe), named);
    EXPECT_EQ(resolve_pi_extension(std::nullopt), named);
}

// A line counts when its first word is exactly the provider; its second word is the model, and
// further columns are ignored.
TEST(PiModels, LinesNamingTheProviderGiveModels) {
    // The text has a header, a line ending in "\r\n", a provider in other case, a provider without
    // a model, extra blanks, a longer name that starts the same, an empty line and a repeated
    // model.
    const std::string output =
        "provider  model  context\n"
        "openai gpt-4o 128K 16K\r\n"
        "OpenAI gpt-upper\n"
        "openai\n"
        "  openai   o3  \n"
        "openai-x other\n"
        "\n"
        "openai gpt-4o\n";
    // Two lines give gpt-4o, but it is listed once, and o3 comes out without the blanks around it.
    EXPECT_EQ(parse_model_lines("openai", output), (std::vector<std::string>{"gpt-4o", "o3"}));
    EXPECT_TRUE(parse_model_lines("openai", "nothing here\n").empty());
}

}  // namespace
}  // namespace zanfold::agent_pi
