// zanfold-mcp as a process: its standard streams, its exit status and the socket it picks.
#include "mcp/fake_control_server.h"
#include "mcp/mcp_process.h"

#include <gtest/gtest.h>

#include <fmt/core.h>

#include <filesystem>

#include <unistd.h>

namespace zanfold::mcp {
namespace {

using testing::FakeControlServer;
using testing::ProcessOptions;
using testing::ProcessRun;
using testing::run_mcp;
using testing::TempDir;

// The unreachable-app test sends one call per name and expects eight replies, so a change here
// must change that count too.
constexpr const char* kToolNames[] = {"list_canvas", "get_block",  "add_code_block", "add_diff_block",
                                      "add_comment", "move_block", "resize_block",   "remove_block"};

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    // `start` ends one past the last line feed, so it equals the size only when the text is empty
    // or ends with one. For "a\nb" it is 2 against a size of 3: the check fails and "b" is left
    // out of the result.
    EXPECT_EQ(start, text.size()) << "output does not end with a line feed";
    return lines;
}

// Doubled braces are literal ones to fmt. `id` is inserted as raw JSON, so a string id would need
// its own quotes.
std::string pong(const std::string& id) { return fmt::format(R"({{"jsonrpc":"2.0","id":{},"result":{{}}}})", id); }

void expect_clean_exit(const ProcessRun& run) {
    EXPECT_FALSE(run.timed_out);
    EXPECT_FALSE(run.signal.has_value()) << "killed by signal " << run.signal.value_or(0);
    // An exit code that was never set also fails this comparison, so a child that did not exit
    // normally cannot pass.
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, "");
}

TEST(McpProgram, SurvivesBadInputAndAnswersEveryGoodLine) {
    TempDir dir;
    // Declared after the folder, so it is destroyed first and removes its socket while the folder
    // still exists.
    FakeControlServer app(dir.file("control.sock"));
    // 8 MiB is above the 4 MiB line bound that the expected error names, while the 3 MiB source
    // below stays under it even with the JSON around it.
    const std::string huge_junk(8 << 20, '{');
    const std::string huge_source(3 << 20, 'x');
    ProcessOptions options;
    options.env["ZANFOLD_CONTROL_SOCK"] = app.path();
    options.input = std::string("not json\n") +             // skipped
                    "{\"id\":1,\"method\":\"ping\"}\r\n" +  // CRLF like LF
                    "\n   \n" +                             // blank lines
                    "\xff\xfe{\"id\":0}\n" +                // invalid UTF-8
                    "{\"id\":2,\"method\":\"ping\"}\n" +    //
                    huge_junk + "\n" +                      // over the bound: an error, the line dropped
                    "[{\"id\":3,\"method\":\"ping\"}]\n" +  // a batch
                    "{\"id\":4,\"method\":\"tools/call\",\"params\":{\"name\":\"add_code_block\","
                    "\"arguments\":{\"source\":\"" +
                    huge_source + "\"}}}\n" +  // a huge good line
                    "{\"id\":5,\"method\":\"tools/call\",\"params\":{\"name\":\"move_block\","
                    "\"arguments\":{\"id\":\"one\",\"x\":[]}}}\n" +   // wrong argument types
                    "{\"method\":\"notifications/initialized\"}\n" +  //
                    "{\"id\":6,\"method\":\"ping\"}";                 // no final line feed
    const ProcessRun run = run_mcp(options);
    expect_clean_exit(run);
    // Replies are expected in input order. The unparsable line, the blank lines, the invalid UTF-8
    // and the notification give none, while the batch and the overlong line each give an error
    // with a null id. That the later pings are answered shows that the loop went on after each bad
    // line.
    const std::vector<std::string> expected = {
        pong("1"),
        pong("2"),
        R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"request line longer than 4 MiB"}})",
        R"({"jsonrpc":"2.0","id":null,"error":{"code":-32601,"message":"method not found: "}})",
        "{\"jsonrpc\":\"2.0\",\"id\":4,\"result\":{\"content\":[{\"type\":\"text\",\"text\":\"{\\n  \\\"id\\\": 1,\\n  "
        "\\\"title\\\": \\\"untitled\\\"\\n}\"}],\"isError\":false}}",
        R"({"jsonrpc":"2.0","id":5,"result":{"content":[{"type":"text","text":"move_block: missing integer `id`"}],"isError":true}})",
        pong("6"),
    };
    EXPECT_EQ(lines_of(run.out), expected);
    const auto requests = app.requests();
    // Only the two tool calls reach the app. The move_block call with wrong types is among them,
    // so its error text comes from the fake canvas.
    ASSERT_EQ(requests.size(), 2u);
    // Comparing sizes shows that the huge source passed through in full; the added 1 is the line
    // feed ending the request.
    EXPECT_EQ(requests[0].size(),
              huge_source.size() + std::string(R"({"method":"add_code_block","args":{"source":""}})").size() + 1);
}

TEST(McpProgram, EndOfInputExitsZeroWithoutInitialize) {
    // Default options have empty input, so the child sees end of input at once.
    const ProcessRun run = run_mcp({});
    expect_clean_exit(run);
    EXPECT_EQ(run.out, "");
}

// Asked for its usage or version it answers at once, leaving standard input unread (the ping is not
// answered); any other argument leaves the server as it is.
TEST(McpProgram, HelpAndVersionAnswerWithoutReadingInput) {
    // `out` is the expected start of the output, and `serves` says whether a JSON-RPC reply should
    // appear in it.
    struct Case {
        const char* argument;
        std::string out;
        bool serves;
    };
    const Case cases[] = {
        {"--help", "Usage: zanfold-mcp\n", false},
        {"-h", "Usage: zanfold-mcp\n", false},
        {"--version", "zanfold-mcp " ZANFOLD_VERSION "\n", false},
        {"--stdio", pong("1") + "\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        ProcessOptions options;
        options.input = "{\"id\":1,\"method\":\"ping\"}\n";
        const ProcessRun run = testing::run_process({ZANFOLD_MCP_BIN, c.argument}, options);
        expect_clean_exit(run);
        // rfind from position 0 can match only at the start, which makes this a prefix test.
        EXPECT_EQ(run.out.rfind(c.out, 0), 0u) << run.out;
        EXPECT_EQ(run.out.find("\"jsonrpc\"") != std::string::npos, c.serves) << run.out;
    }
    // The cases above check only the first usage line; this run looks for the names the rest must
    // mention.
    const ProcessRun help = testing::run_process({ZANFOLD_MCP_BIN, "--help"}, {});
    for (const char* named : {"ZANFOLD_CONTROL_SOCK", "--help", "--version"}) {
        EXPECT_NE(help.out.find(named), std::string::npos) << named;
    }
}

TEST(McpProgram, ClosedOutputEndsTheLoopWithoutASignal) {
    ProcessOptions options;
    // Many requests make the program write replies after its reader has gone. The clean-exit check
    // then demands status 0, no signal and nothing on standard error.
    for (int i = 0; i < 1000; ++i) options.input += "{\"id\":1,\"method\":\"ping\"}\n";
    options.close_output_early = true;
    const ProcessRun run = run_mcp(options);
    expect_clean_exit(run);
}

TEST(McpProgram, EveryToolSaysTheAppIsUnreachableWithoutASocket) {
    TempDir dir;
    // Nothing ever listens here, and the file does not exist, so connect fails with the text
    // expected below.
    const std::string missing = dir.file("nothing-here.sock");
    ProcessOptions options;
    options.env["ZANFOLD_CONTROL_SOCK"] = missing;
    int id = 0;
    for (const char* tool : kToolNames) {
        // The arguments are empty even for tools that need an id, so the connection failure has to
        // win over any complaint about arguments.
        options.input +=
            fmt::format(R"({{"id":{},"method":"tools/call","params":{{"name":"{}","arguments":{{}}}}}})", ++id, tool) +
            "\n";
    }
    const ProcessRun run = run_mcp(options);
    expect_clean_exit(run);
    const auto lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), 8u);
    const std::string text =
        fmt::format("Zanfold isn't reachable (connect {}: No such file or directory). Is the app running?", missing);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto reply = nlohmann::ordered_json::parse(lines[i]);
        // Ids were counted from 1 in sending order, so this also checks that replies keep that
        // order.
        EXPECT_EQ(reply["id"], i + 1);
        EXPECT_EQ(reply["result"]["content"][0]["text"], text);
        EXPECT_EQ(reply["result"]["isError"], true);
    }
}

TEST(McpProgram, ConnectsToTheAppsDefaultSocketWithoutAnOverride) {
    TempDir dir;
    // The effective user id is part of the fallback folder's name.
    const std::string uid = std::to_string(::geteuid());
    struct Case {
        std::optional<std::string> sock, home;
        std::string socket;  // where the app listens, under the temp folder
    };
    // An empty ZANFOLD_CONTROL_SOCK must act like an unset one. With HOME unset or empty, the
    // socket is expected in a per-user folder under TMPDIR instead.
    const Case cases[] = {
        {"", "home", "home/.zanfold/control.sock"},
        {std::nullopt, "home", "home/.zanfold/control.sock"},
        {std::nullopt, std::nullopt, "zanfold-" + uid + "/control.sock"},
        {std::nullopt, "", "zanfold-" + uid + "/control.sock"},
    };
    for (const Case& c : cases) {
        const std::string socket = dir.file(c.socket);
        std::filesystem::create_directories(std::filesystem::path(socket).parent_path());
        // Lives for one round only, so a single socket exists at a time and a program that picks
        // another path finds no listener.
        FakeControlServer app(socket);
        ProcessOptions options;
        // A nullopt removes the variable, so a value inherited from the developer's shell cannot
        // decide the outcome.
        options.env["ZANFOLD_CONTROL_SOCK"] = c.sock;
        // Keeps three states apart: nullopt unsets HOME, an empty string sets it empty, and a name
        // becomes a folder under the temporary one.
        options.env["HOME"] =
            c.home ? std::optional<std::string>(*c.home == "" ? "" : dir.file(*c.home)) : std::nullopt;
        options.env["TMPDIR"] = dir.path();
        options.input = R"({"id":1,"method":"tools/call","params":{"name":"list_canvas"}})";
        const ProcessRun run = run_mcp(options);
        expect_clean_exit(run);
        // The call carries no arguments, yet the forwarded request must hold an empty `args`
        // object.
        EXPECT_EQ(app.requests(), std::vector<std::string>{"{\"method\":\"list_canvas\",\"args\":{}}\n"}) << c.socket;
        EXPECT_NE(run.out.find(R"("isError":false)"), std::string::npos) << run.out;
    }
}

TEST(McpProgram, UnknownToolOpensNoConnection) {
    TempDir dir;
    FakeControlServer app(dir.file("control.sock"));
    ProcessOptions options;
    options.env["ZANFOLD_CONTROL_SOCK"] = app.path();
    // The second call has no `params` at all and is treated as a tool with an empty name.
    options.input = R"({"id":1,"method":"tools/call","params":{"name":"delete_everything"}})"
                    "\n"
                    R"({"id":2,"method":"tools/call"})"
                    "\n";
    const ProcessRun run = run_mcp(options);
    expect_clean_exit(run);
    EXPECT_EQ(
        lines_of(run.out),
        (std::vector<std::string>{
            R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"unknown tool: delete_everything"}],"isError":true}})",
            R"({"jsonrpc":"2.0","id":2,"result":{"content":[{"type":"text","text":"unknown tool: "}],"isError":true}})"}));
    // The fake would count even a connection that sent nothing, so zero means the name was refused
    // before connecting.
    EXPECT_EQ(app.connections(), 0);
}

}  // namespace
}  // namespace zanfold::mcp
