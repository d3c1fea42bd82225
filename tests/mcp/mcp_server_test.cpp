// What zanfold-mcp answers to each line, with the app stood in by a recording caller.
#include "bin/zanfold_mcp/mcp_server.h"

#include <gtest/gtest.h>

namespace zanfold::mcp {
namespace {

// Feeds single lines of text to handle_line and checks the reply it returns along with what it
// asked of the app. Each test passes in a caller made by StandIn, which notes the method and
// arguments of a call and hands back a preset outcome, so no socket or running app is involved. A
// line that should stay inside the server is checked by finding the call record empty. Where
// member order matters, replies are compared as text; elsewhere they are parsed first and compared
// as values.
struct Call {
    std::string method;
    json args;
};

// Answers every tool call with `outcome` and records what it was asked.
struct StandIn {
    // Holds no data member, so a test that leaves this default in place sees a successful tool
    // result whose text is "null".
    ControlOutcome outcome{json::parse(R"({"ok":true})")};
    std::vector<Call> calls;
    // The returned function keeps a pointer to this object, so the StandIn has to outlive it.
    // Callers made from the same StandIn all add to the same list, and each call gets its own copy
    // of outcome.
    ControlCaller caller() {
        return [this](const std::string& method, const json& args) {
            calls.push_back({method, args});
            return outcome;
        };
    }
};

struct LineCase {
    const char* line;
    const char* reply;  // nullptr: no reply
};

TEST(McpServer, AnswersProtocolMessagesAsSpecified) {
    // The protocol version in the reply is the server's own: a client asking for 2099-01-01 is
    // told 2024-11-05. A missing id does not silence a reply, since ping without one is answered
    // with a null id. Silence depends on the method: notifications/initialized gets no reply even
    // with id 9, while notifications/progress is silent without an id but is an unknown method
    // with id 8. A method that is missing or not a string is reported as an empty name.
    const LineCase cases[] = {
        {R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2099-01-01"}})",
         R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2024-11-05","capabilities":{"tools":{}},"serverInfo":{"name":"zanfold","version":"0.2.22"}}})"},
        {R"({"method":"ping"})", R"({"jsonrpc":"2.0","id":null,"result":{}})"},
        {R"({"id":null,"method":"ping"})", R"({"jsonrpc":"2.0","id":null,"result":{}})"},
        // Any id comes back unchanged.
        {R"({"id":"abc","method":"ping"})", R"({"jsonrpc":"2.0","id":"abc","result":{}})"},
        {R"({"id":{"b":1,"a":[2]},"method":"ping"})", R"({"jsonrpc":"2.0","id":{"b":1,"a":[2]},"result":{}})"},
        {R"({"id":[1,"x"],"method":"ping"})", R"({"jsonrpc":"2.0","id":[1,"x"],"result":{}})"},
        {R"({"id":2.5,"method":"ping"})", R"({"jsonrpc":"2.0","id":2.5,"result":{}})"},
        {R"({"id":true,"method":"ping"})", R"({"jsonrpc":"2.0","id":true,"result":{}})"},
        {R"({"id":-7,"method":"Ping"})",
         R"({"jsonrpc":"2.0","id":-7,"error":{"code":-32601,"message":"method not found: Ping"}})"},
        {R"({"id":3,"method":"resources/list"})",
         R"({"jsonrpc":"2.0","id":3,"error":{"code":-32601,"message":"method not found: resources/list"}})"},
        {R"({"id":4,"method":42})",
         R"({"jsonrpc":"2.0","id":4,"error":{"code":-32601,"message":"method not found: "}})"},
        {R"({"id":5})", R"({"jsonrpc":"2.0","id":5,"error":{"code":-32601,"message":"method not found: "}})"},
        // Values that are not objects have neither id nor method; a batch array is one of them.
        {R"([{"id":1,"method":"ping"}])",
         R"({"jsonrpc":"2.0","id":null,"error":{"code":-32601,"message":"method not found: "}})"},
        {"17", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32601,"message":"method not found: "}})"},
        {R"("ping")", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32601,"message":"method not found: "}})"},
        // Notifications.
        {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", nullptr},
        {R"({"id":9,"method":"notifications/initialized"})", nullptr},
        {R"({"method":"notifications/cancelled","params":{"requestId":1}})", nullptr},
        {R"({"method":"notifications/progress"})", nullptr},
        {R"({"id":8,"method":"notifications/progress"})",
         R"({"jsonrpc":"2.0","id":8,"error":{"code":-32601,"message":"method not found: notifications/progress"}})"},
        // Lines that are skipped without a word.
        {"", nullptr},
        {"   \t ", nullptr},
        {"not json", nullptr},
        {R"({"id":1,"method":"ping"} {"id":2,"method":"ping"})", nullptr},
        {R"({"id":1,"method":"ping")", nullptr},
        {"{\"id\":1,\"method\":\"p\xffng\"}", nullptr},
        {"\xc3\x28", nullptr},
        // Surrounding white space, a carriage return included, is not part of the message.
        {"  {\"id\":6,\"method\":\"ping\"}\r", R"({"jsonrpc":"2.0","id":6,"result":{}})"},
    };
    // Shared by all the lines, so the single check after the loop covers the whole table.
    StandIn app;
    for (const LineCase& c : cases) {
        const std::optional<std::string> reply = handle_line(c.line, app.caller());
        if (c.reply == nullptr) {
            EXPECT_FALSE(reply.has_value()) << c.line << " got " << reply.value_or("");
        } else {
            // The placeholder turns a missing reply into an ordinary mismatch that prints the
            // line. Comparing raw text also pins member order: the id {"b":1,"a":[2]} must come
            // back with b still first.
            EXPECT_EQ(reply.value_or("(no reply)"), c.reply) << c.line;
        }
    }
    EXPECT_TRUE(app.calls.empty());
}

// Copying or writing out a value nested a million levels deep would overflow the stack, so such
// lines are skipped; brackets inside strings do not count.
TEST(McpServer, SkipsLinesNestedDeeperThanTheLimit) {
    // nested(2) gives "[[]]", a valid array that is exactly depth levels deep.
    const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    struct Case {
        std::string line;
        bool answered;
    };
    // The enclosing object counts as one level, so kMaxJsonDepth - 1 arrays inside it reach the
    // limit exactly and are answered, while one more is skipped. In the string case an escaped
    // quote comes before a brace; a scan that took that quote for the end of the string would
    // count the brace as nesting.
    const Case cases[] = {
        {R"({"id":)" + nested(kMaxJsonDepth - 1) + R"(,"method":"ping"})", true},
        {R"({"id":)" + nested(kMaxJsonDepth) + R"(,"method":"ping"})", false},
        {R"({"id":)" + nested(2'000'000) + R"(,"method":"ping"})", false},
        {R"({"id":")" + std::string(1000, '[') + R"(\"{","method":"ping"})", true},
        {R"({"id":1,"method":"tools/call","params":{"name":"list_canvas","arguments":)" + nested(1'000'000) + "}}",
         false},
    };
    StandIn app;
    for (const Case& c : cases) {
        // The failure message is cut to 60 characters because the longest line holds four million
        // brackets.
        EXPECT_EQ(handle_line(c.line, app.caller()).has_value(), c.answered) << c.line.substr(0, 60);
    }
    EXPECT_TRUE(app.calls.empty());
}

TEST(McpServer, ListsTheCatalogueWhetherOrNotInitialized) {
    StandIn app;
    // No initialize comes first, and the cursor is ignored: the whole list comes back in one
    // reply.
    const auto reply = handle_line(R"({"id":1,"method":"tools/list","params":{"cursor":"x"}})", app.caller());
    ASSERT_TRUE(reply);
    const json parsed = json::parse(*reply);
    ASSERT_EQ(parsed["result"]["tools"].size(), 8u);
    EXPECT_EQ(parsed["result"]["tools"][5]["name"], "move_block");
    // A successful reply has just jsonrpc, id and result.
    EXPECT_EQ(parsed.size(), 3u);
}

json text_result(const char* text, bool is_error) {
    json result = json::object();
    result["content"] = json::array({json::object({{"type", "text"}, {"text", text}})});
    result["isError"] = is_error;
    return result;
}

// The tool name is checked before the call, the arguments are not. Absent arguments become {}, but
// an explicit null, an array, a string or an id of "7" goes to the app as it came, for the app to
// judge. A name that is missing or not a string, or params that are not an object, count as an
// empty tool name.
TEST(McpServer, ForwardsToolCallsAndNeverForwardsUnknownNames) {
    struct Case {
        const char* params;                 // the request's params member, nullptr = absent
        std::optional<std::string> method;  // what reaches the app, nothing when no call is made
        const char* args;
        const char* text;
    };
    const Case cases[] = {
        {R"({"name":"list_canvas"})", "list_canvas", "{}", "null"},
        {R"({"name":"list_canvas","arguments":null})", "list_canvas", "null", "null"},
        {R"({"name":"move_block","arguments":{"y":2,"id":7,"x":1.5}})", "move_block", R"({"y":2,"id":7,"x":1.5})",
         "null"},
        {R"({"name":"get_block","arguments":{"id":"7"}})", "get_block", R"({"id":"7"})", "null"},
        {R"({"name":"remove_block","arguments":[1,2]})", "remove_block", "[1,2]", "null"},
        {R"({"name":"add_comment","arguments":"text"})", "add_comment", R"("text")", "null"},
        {R"({"name":"nope"})", std::nullopt, nullptr, "unknown tool: nope"},
        {R"({"name":"LIST_CANVAS"})", std::nullopt, nullptr, "unknown tool: LIST_CANVAS"},
        {R"({"name":42})", std::nullopt, nullptr, "unknown tool: "},
        {R"(["list_canvas"])", std::nullopt, nullptr, "unknown tool: "},
        {"null", std::nullopt, nullptr, "unknown tool: "},
        {nullptr, std::nullopt, nullptr, "unknown tool: "},
    };
    for (const Case& c : cases) {
        // A new one for each case, so that exactly one call can be expected below.
        StandIn app;
        json request = json::object({{"jsonrpc", "2.0"}, {"id", 11}, {"method", "tools/call"}});
        // A null pointer leaves the member out, whereas the text "null" adds a params member whose
        // value is null; both are tested.
        if (c.params != nullptr) request["params"] = json::parse(c.params);
        const auto reply = handle_line(request.dump(), app.caller());
        ASSERT_TRUE(reply) << request.dump();
        const json parsed = json::parse(*reply);
        EXPECT_EQ(parsed["id"], 11);
        // An unknown tool is reported inside a normal result with isError set, not as a JSON-RPC
        // error, so the flag is true exactly when no call is expected.
        EXPECT_EQ(parsed["result"], text_result(c.text, !c.method)) << request.dump();
        if (c.method) {
            ASSERT_EQ(app.calls.size(), 1u) << request.dump();
            EXPECT_EQ(app.calls[0].method, *c.method);
            // Compared as text, so the arguments must keep the client's order: y, id, x.
            EXPECT_EQ(app.calls[0].args.dump(), c.args);
        } else {
            EXPECT_TRUE(app.calls.empty()) << request.dump();
        }
    }
}

TEST(McpServer, TurnsTheAppsReplyIntoAToolResult) {
    struct Case {
        ControlOutcome outcome;
        const char* text;
        bool is_error;
    };
    const auto reply = [](const char* text) { return ControlOutcome{json::parse(text)}; };
    // Success needs ok to be the boolean true; "true" and 1 both count as failure, even with data
    // present. A failure shows the error member if it is a string, also when ok is absent, and
    // "unknown error" otherwise. An outcome holding a plain string means no reply came from the
    // app, and that string goes inside the "isn't reachable" sentence.
    const Case cases[] = {
        {reply(R"({"ok":true,"data":{"blocks":[{"id":3,"title":"a"}]}})"),
         "{\n  \"blocks\": [\n    {\n      \"id\": 3,\n      \"title\": \"a\"\n    }\n  ]\n}", false},
        // Pretty printing keeps member order, empty containers and the float forms.
        {reply(R"({"ok":true,"data":{"z":{},"a":[],"w":120.0,"h":0.5,"t":"na\u00efve \u2014 \"q\""}})"),
         "{\n  \"z\": {},\n  \"a\": [],\n  \"w\": 120.0,\n  \"h\": 0.5,\n  \"t\": \"na\xc3\xafve \xe2\x80\x94 \\\"q\\\"\"\n}",
         false},
        {reply(R"({"ok":true,"data":"plain"})"), "\"plain\"", false},
        {reply(R"({"ok":true})"), "null", false},
        {reply(R"({"ok":true,"data":null})"), "null", false},
        {reply(R"({"ok":false,"error":"move_block: no block #7"})"), "move_block: no block #7", true},
        {reply(R"({"ok":false})"), "unknown error", true},
        {reply(R"({"ok":false,"error":5})"), "unknown error", true},
        {reply(R"({"ok":"true","data":1})"), "unknown error", true},
        {reply(R"({"ok":1,"data":1})"), "unknown error", true},
        {reply(R"({"error":"no ok member"})"), "no ok member", true},
        {reply("42"), "unknown error", true},
        {reply("[true]"), "unknown error", true},
        {ControlOutcome{std::string("connect /s: No such file or directory")},
         "Zanfold isn't reachable (connect /s: No such file or directory). Is the app running?", true},
        {ControlOutcome{std::string("socket closed before reply")},
         "Zanfold isn't reachable (socket closed before reply). Is the app running?", true},
    };
    for (const Case& c : cases) {
        StandIn app;
        app.outcome = c.outcome;
        const auto line =
            handle_line(R"({"id":"r","method":"tools/call","params":{"name":"list_canvas"}})", app.caller());
        ASSERT_TRUE(line);
        // The line breaks of the pretty-printed text are escaped within the reply; parsing
        // restores them before the comparison.
        EXPECT_EQ(json::parse(*line)["result"], text_result(c.text, c.is_error)) << c.text;
    }
}

TEST(McpServer, ReplyBuildersWriteMembersInOrder) {
    // An absent id is written as null rather than left out.
    EXPECT_EQ(success(std::nullopt, json::object()).dump(), R"({"jsonrpc":"2.0","id":null,"result":{}})");
    EXPECT_EQ(tool_text_result(json(1), "t", false).dump(),
              R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"t"}],"isError":false}})");
}

}  // namespace
}  // namespace zanfold::mcp
