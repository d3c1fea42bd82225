/*
 * Runs the chat client against a scripted local HTTP server and checks request text, settings
 * lookup, streamed answers, failures and time limits. A request test builds a ScriptedServer,
 * starts the request through chat, start_chat or run_chat with the sending half of a ChatChannel,
 * and mostly lets collect drain the receiving half into an Outcome. Its assertions check
 * well_formed first, because that proves a final event exists, and then look at the pieces, the
 * answer or the error. Tests that resolve key, URL and model hold a CleanEnvironment, since
 * variables, home folder and secret store are shared by the whole process.
 */
#include "chat/chat_client.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/scoped_env.h"
#include "support/sse_server.h"
#include "support/test_app.h"
#include "model/secret_store.h"
#include "support/temp_dir.h"

namespace zanfold::llm {
namespace {

using testing::pump_until;
using testing::ScriptedServer;
using testing::test_app;

// ---- Helpers ----------------------------------------------------------------------------------------

// Sets or unsets environment variables for one test; each change is a ScopedEnv, undone newest
// first when the guard goes, so a variable set twice comes back to its value before the test.
class EnvGuard {
public:
    // The ScopedEnv is built at once, so the change is in force when set returns; nullopt unsets
    // the variable. Setting a name again stacks a second change on the first instead of replacing
    // it.
    void set(const char* name, std::optional<std::string> value) {
        changes_.push_back(std::make_unique<testing::ScopedEnv>(name, std::move(value)));
    }
    // The loop fixes the order, because the standard does not say in which order a vector destroys
    // its elements. If a variable went from unset to "a" to "b", undoing the oldest change first
    // would leave it at "a".
    ~EnvGuard() {
        while (!changes_.empty()) changes_.pop_back();
    }

private:
    // Held by pointer so that a growing vector moves pointers, while each ScopedEnv stays put
    // until its own change is undone.
    std::vector<std::unique_ptr<testing::ScopedEnv>> changes_;
};

// Every variable the key, URL and model resolution reads, unset; HOME points at an empty folder.
struct CleanEnvironment {
    // Declared before home and therefore destroyed after it: HOME gets its old value back once the
    // temporary folder object is gone.
    EnvGuard env;
    zanfold::testing::TempDir home;
    CleanEnvironment() {
        // Unsetting them explicitly matters on a machine whose shell exports one of these names; a
        // real key there would change the expected results.
        for (const char* name : {"ZANFOLD_LLM_API_KEY", "OPENAI_API_KEY", "ZANFOLD_LLM_BASE_URL", "ZANFOLD_LLM_MODEL",
                                 "OPENROUTER_API_KEY", "AI_API_KEY"}) {
            env.set(name, std::nullopt);
        }
        // The folder holds no settings until write_settings is called, so lookups before that see
        // no configured provider.
        env.set("HOME", home.path().string());
        // A fresh memory store keeps keys saved on the machine out of the lookup. The destructor
        // does not swap it back; the next CleanEnvironment installs another one.
        secrets::use_process_store(std::make_shared<secrets::MemoryStore>());
    }
    void write_settings(const std::string& json) {
        // Can be called repeatedly: an existing folder is accepted and the file is truncated. The
        // temporary stream closes at the end of its statement, so the JSON is written out before
        // the next lookup reads it.
        std::filesystem::create_directories(home / ".zanfold");
        std::ofstream(home / ".zanfold" / "state.json") << json;
    }
};

// The events of one request, in order, once its channel has closed.
struct Outcome {
    std::vector<ChatEvent> events;
    // Stays false when collect ran out of time; events then holds whatever had arrived by then.
    bool closed = false;

    std::string answer() const {
        std::string text;
        for (const auto& event : events) {
            if (auto* delta = std::get_if<ChatEvent::Delta>(&event.value)) text += delta->text;
        }
        return text;
    }
    // Keeps the borders between deltas, which answer() loses, so a test can tell "a", "b" from a
    // single "ab".
    std::vector<std::string> pieces() const {
        std::vector<std::string> out;
        for (const auto& event : events) {
            if (auto* delta = std::get_if<ChatEvent::Delta>(&event.value)) out.push_back(delta->text);
        }
        return out;
    }
    bool done() const { return !events.empty() && std::holds_alternative<ChatEvent::Done>(events.back().value); }
    // Looks at the last event alone. Done and an empty list both give no text, so a missing
    // message is no proof of success; check done() or well_formed() as well.
    std::string error() const {
        if (events.empty()) return "";
        auto* error = std::get_if<ChatEvent::Error>(&events.back().value);
        return error ? error->message : "";
    }
    // Exactly one final event, last, and every event carries the request id.
    bool well_formed(std::uint64_t request_id) const {
        std::size_t finals = 0;
        for (const auto& event : events) {
            const bool final_kind = !std::holds_alternative<ChatEvent::Delta>(event.value);
            finals += final_kind;
            // The generic lambda reads request_id from whichever alternative is held, so a new
            // event type needs that field for this to compile.
            if (std::visit([](const auto& e) { return e.request_id; }, event.value) != request_id) return false;
        }
        // The order of the operands matters: finals == 1 implies at least one event, so back() is
        // not reached on an empty list, where calling it would be undefined.
        return closed && finals == 1 && !std::holds_alternative<ChatEvent::Delta>(events.back().value);
    }
};

// Gives pump_until a condition that drains the channel and turns true when it closes. The default
// wait of 15 s is longer than the 10 s limit chat() gives a request, so a stuck request can report
// its own time limit before this gives up.
Outcome collect(ChatChannel::Receiver& rx, int timeout_ms = 15000) {
    Outcome outcome;
    outcome.closed = pump_until(
        [&] {
            std::optional<ChatEvent> event;
            // The break after a value leaves the switch, not the loop, so one call takes
            // everything queued. Empty returns false to let the event loop run and produce more.
            while (true) {
                switch (rx.try_recv(event)) {
                    case ChatChannel::Receiver::Poll::Value: outcome.events.push_back(std::move(*event)); break;
                    case ChatChannel::Receiver::Poll::Empty: return false;
                    case ChatChannel::Receiver::Poll::Closed: return true;
                }
            }
        },
        timeout_ms);
    return outcome;
}

// The quotes and the line break in the second message make the request body test cover JSON
// escaping.
const std::vector<ChatMessage> two_messages = {{"system", "be brief"}, {"user", "why \"x\"?\n"}};

// Starts one request at the server and waits for its channel to close. The server has to outlive
// the call, and tx is moved away so that this function keeps no sending half of its own.
Outcome chat(const ScriptedServer& server, std::uint64_t id = 7,
             std::chrono::milliseconds limit = std::chrono::milliseconds(10000), std::string key = "sk-test-key") {
    auto [tx, rx] = ChatChannel::create();
    start_chat(id, ChatTarget{server.base_url(), std::move(key), "m-1", limit}, two_messages, std::move(tx));
    return collect(rx);
}

// The data is inserted as it stands, so it must be a single line: a line break inside would end
// the field early.
QByteArray event_for(const std::string& data) { return QByteArray::fromStdString("data: " + data + "\n\n"); }

// Pastes the text into JSON without escaping, so callers must pass text free of quotes,
// backslashes and control characters.
QByteArray content_event(const std::string& text) {
    return event_for(R"({"choices":[{"delta":{"content":")" + text + R"("},"finish_reason":null}]})");
}

// ---- Request format -----------------------------------------------------------------------------------

TEST(ChatRequestFormat, UrlAndBody) {
    EXPECT_EQ(chat_completions_url("https://host/v1///"), "https://host/v1/chat/completions");
    EXPECT_EQ(chat_completions_url("https://host/v1"), "https://host/v1/chat/completions");
    // Compares the exact text, so field order and spacing count too. In these raw strings \n is a
    // backslash and an n, the escaped form of the real line break in the message.
    EXPECT_EQ(request_body("m-1", two_messages),
              R"({"model":"m-1","stream":true,"max_tokens":8192,"messages":[{"role":"system","content":"be brief"},)"
              R"({"role":"user","content":"why \"x\"?\n"}]})");
}

TEST(ChatRequestFormat, ChunkContents) {
    struct Case {
        const char* data;
        // An empty list means the chunk was readable but carried no text, as with missing, null or
        // empty content. nullopt means it was unreadable, as with wrong types, a repeated content
        // key or trailing text. The double braces in {{}} give the empty list rather than nullopt.
        std::optional<std::vector<std::string>> contents;
    };
    const Case cases[] = {
        {R"({"choices":[{"delta":{"content":"a"}},{"delta":{"content":"b"}}]})", {{"a", "b"}}},
        {R"({"id":"x","object":"chunk","choices":[{"index":0,"delta":{"role":"assistant","content":"é"}}]})", {{"é"}}},
        {R"({"choices":[]})", {{}}},
        {R"({})", {{}}},
        {R"({"choices":[{"delta":{}}]})", {{}}},
        {R"({"choices":[{"finish_reason":"stop"}]})", {{}}},
        {R"({"choices":[{"delta":{"content":""}}]})", {{}}},
        {R"({"choices":[{"delta":{"content":null}}]})", {{}}},
        {R"({"choices":[{"delta":{"content":"a","content":"b"}}]})", std::nullopt},
        {R"({"choices":[{"delta":{"content":3}}]})", std::nullopt},
        {R"({"choices":{}})", std::nullopt},
        {"not json", std::nullopt},
        {R"({"choices":[]} trailing)", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(chunk_contents(c.data), c.contents) << c.data;
}

TEST(ChatErrorTexts, StatusBodyCutAndRedaction) {
    // The words after the number depend on the status code; 599 has no standard phrase, so the
    // colon follows the number directly. A byte that is not UTF-8 comes out as the replacement
    // character U+FFFD.
    EXPECT_EQ(http_error_text(401, R"({"error":"bad key"})"), R"(HTTP 401 Unauthorized: {"error":"bad key"})");
    EXPECT_EQ(http_error_text(429, ""), "HTTP 429 Too Many Requests: ");
    EXPECT_EQ(http_error_text(599, "x"), "HTTP 599: x");
    EXPECT_EQ(http_error_text(500, "\xFF"), "HTTP 500 Internal Server Error: \xEF\xBF\xBD");
    // Cut after 300 characters, never inside one.
    std::string long_body;
    for (int i = 0; i < 400; ++i) long_body += "é";
    std::string expected = "HTTP 502 Bad Gateway: ";
    for (int i = 0; i < 300; ++i) expected += "é";
    // Each é takes two bytes, so 600 bytes are kept here; a limit counted in bytes would stop at
    // 150 characters. The ellipsis marks a real cut, and a body of exactly 300 characters gets
    // none.
    EXPECT_EQ(http_error_text(502, long_body), expected + "…");
    EXPECT_EQ(http_error_text(502, std::string(300, 'a')), "HTTP 502 Bad Gateway: " + std::string(300, 'a'));

    // Every occurrence is replaced, including two that touch each other.
    EXPECT_EQ(redact("key sk-1 and sk-1sk-1", "sk-1"), "key [redacted] and [redacted][redacted]");
    EXPECT_EQ(redact("nothing", ""), "nothing");
}

// ---- Resolution ---------------------------------------------------------------------------------------

TEST(ChatResolution, EnvSetTreatsBlankAsUnsetAndKeepsOtherValuesUntrimmed) {
    EnvGuard env;
    struct Case {
        std::optional<std::string> value;
        std::optional<std::string> expected;
    };
    // Blank is judged by Unicode white space, not just ASCII, and a value that is not valid UTF-8
    // also reads as unset. Surrounding blanks decide nothing once there is other text, and they
    // are returned with it.
    const Case cases[] = {{std::nullopt, std::nullopt},
                          {"", std::nullopt},
                          {"  \t ", std::nullopt},
                          {"\xE3\x80\x80", std::nullopt},  // ideographic space
                          {" k ", " k "},
                          {"k", "k"},
                          {"\xFF", std::nullopt}};
    for (const Case& c : cases) {
        env.set("ZANFOLD_TEST_ENV_SET", c.value);
        EXPECT_EQ(env_set("ZANFOLD_TEST_ENV_SET"), c.expected) << c.value.value_or("<unset>");
    }
}

TEST(ChatResolution, KeyUrlAndModelComeFromTheEnvironmentThenTheProviderThenTheDefaults) {
    CleanEnvironment clean;
    EXPECT_EQ(api_key(), std::nullopt);
    EXPECT_EQ(base_url(), "https://openrouter.ai/api/v1");
    EXPECT_EQ(model_id(), "anthropic/claude-sonnet-4.5");

    // The built-in provider's own key variable counts as the active provider's key.
    clean.env.set("OPENROUTER_API_KEY", "or-key");
    EXPECT_EQ(api_key(), "or-key");
    // Unset again so that this key cannot answer for the provider from the settings file in the
    // steps below.
    clean.env.set("OPENROUTER_API_KEY", std::nullopt);

    // The active provider is found by id: "mine" stands second, so taking the first entry would
    // return k-other. Its values come back with their blanks.
    clean.write_settings(R"({"recent_projects":[],"active_provider":"mine","providers":[
        {"id":"other","provider":"x","model":"m-other","api_key":"k-other","base_url":"https://other/v1"},
        {"id":"mine","provider":"openai","model":" m-mine ","api_key":" k-mine ","base_url":" https://mine/v1 "}]})");
    EXPECT_EQ(api_key(), " k-mine ");
    EXPECT_EQ(base_url(), " https://mine/v1 ");
    EXPECT_EQ(model_id(), " m-mine ");

    // Each blank field counts as missing, so the key has no value while URL and model fall back to
    // their defaults.
    clean.write_settings(R"({"recent_projects":[],"active_provider":"mine","providers":[
        {"id":"mine","provider":"openai","model":"  ","api_key":"   ","base_url":" "}]})");
    EXPECT_EQ(api_key(), std::nullopt);
    EXPECT_EQ(base_url(), "https://openrouter.ai/api/v1");
    EXPECT_EQ(model_id(), "anthropic/claude-sonnet-4.5");

    // A blank variable is passed over rather than ending the search, so the key comes from
    // OPENAI_API_KEY. The settings file still holds blanks, which leaves the variables as the
    // source of all three values.
    clean.env.set("ZANFOLD_LLM_API_KEY", "   ");
    clean.env.set("OPENAI_API_KEY", " env-key ");
    clean.env.set("ZANFOLD_LLM_BASE_URL", "http://127.0.0.1:1/v1/");
    clean.env.set("ZANFOLD_LLM_MODEL", "env-model");
    EXPECT_EQ(api_key(), " env-key ");
    EXPECT_EQ(base_url(), "http://127.0.0.1:1/v1/");
    EXPECT_EQ(model_id(), "env-model");
    // OPENAI_API_KEY is still set at this point, so the result shows which of the two names is
    // asked first.
    clean.env.set("ZANFOLD_LLM_API_KEY", "first");
    EXPECT_EQ(api_key(), "first");
}

TEST(RunChat, WithoutAKeyOnlyReportsTheMissingKeyAndConnectsNowhere) {
    test_app();
    CleanEnvironment clean;
    ScriptedServer server({{{ScriptedServer::stream_head() + event_for("[DONE]")}}});
    // Points the keyless request at the counting server, so that a connection made by mistake
    // would be noticed.
    clean.env.set("ZANFOLD_LLM_BASE_URL", server.base_url());
    auto [tx, rx] = ChatChannel::create();
    run_chat(42, two_messages, std::move(tx));
    Outcome outcome = collect(rx);
    ASSERT_TRUE(outcome.well_formed(42));
    ASSERT_EQ(outcome.events.size(), 1u);
    EXPECT_EQ(outcome.error(), "No API key configured");
    // A later request with a key makes the server's only connection.
    clean.env.set("ZANFOLD_LLM_API_KEY", "k");
    auto [later_tx, later_rx] = ChatChannel::create();
    run_chat(43, two_messages, std::move(later_tx));
    Outcome later = collect(later_rx);
    ASSERT_TRUE(later.well_formed(43));
    EXPECT_TRUE(later.done()) << later.error();
    // Counting after the second request is stronger than checking for zero after the first: a late
    // connection from the keyless request would make this 2.
    EXPECT_EQ(server.connections(), 1);
}

TEST(RunChat, SendsTheResolvedKeyModelAndUrl) {
    test_app();
    CleanEnvironment clean;
    ScriptedServer server({{{ScriptedServer::stream_head() + content_event("hi") + event_for("[DONE]")}}});
    clean.env.set("ZANFOLD_LLM_API_KEY", "  ");
    clean.env.set("OPENAI_API_KEY", " spaced-key ");
    // The extra slashes go through the whole path here: /v1/// has to arrive at the server as
    // /v1/chat/completions.
    clean.env.set("ZANFOLD_LLM_BASE_URL", server.base_url("/v1///"));
    clean.env.set("ZANFOLD_LLM_MODEL", "env-model");
    auto [tx, rx] = ChatChannel::create();
    run_chat(3, two_messages, std::move(tx));
    Outcome outcome = collect(rx);
    ASSERT_TRUE(outcome.well_formed(3));
    EXPECT_TRUE(outcome.done());
    EXPECT_EQ(outcome.answer(), "hi");
    // Has to stop the test on failure, because the next line indexes the first request.
    ASSERT_EQ(server.requests().size(), 1u);
    const auto& request = server.requests()[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/v1/chat/completions");
    // The two spaces are one from the Bearer prefix and one from the key itself, whose trailing
    // space is sent as well.
    EXPECT_EQ(request.headers.at("authorization"), "Bearer  spaced-key ");
    EXPECT_EQ(request.headers.at("accept"), "text/event-stream");
    EXPECT_EQ(request.headers.at("content-type"), "application/json");
    // UrlAndBody pins the exact format of request_body, so comparing with its result is enough to
    // check what went over the wire.
    EXPECT_EQ(request.body, request_body("env-model", two_messages));
}

// ---- Streams ------------------------------------------------------------------------------------------

TEST(StreamChat, UnevenPiecesBecomeDeltasInOrderAndUnreadableChunksAreSkipped) {
    test_app();
    // Mixes chunks with text among events that must yield no delta: a comment, empty choices, an
    // empty delta, empty content, text that is not JSON and an empty data line. The chunk with two
    // choices becomes two deltas, and the text behind "[DONE]" must not appear.
    const QByteArray body = ": comment\n\n" + content_event("Hel") +
                            event_for(R"({"choices":[{"delta":{"content":"lo, "}},{"delta":{"content":"wörld"}}]})") +
                            event_for(R"({"choices":[]})") + event_for(R"({"choices":[{"delta":{}}]})") +
                            event_for(R"({"choices":[{"delta":{"content":""}}]})") + event_for("not json") +
                            event_for("") +
                            "event: ignored\nid: 1\r\ndata: " + R"({"choices":[{"delta":{"content":" €😀"}}]})" +
                            "\r\n\r\n" + event_for("[DONE]") + content_event("after done");
    ScriptedServer::Script script;
    // Head and body are cut up together, so pieces need not end where a line, an event or the head
    // ends.
    script.steps = ScriptedServer::uneven_pieces(ScriptedServer::stream_head() + body);
    script.end = ScriptedServer::End::Stall;  // "[DONE]" ends the request, not the connection
    ScriptedServer server(script);
    Outcome outcome = chat(server, 11);
    ASSERT_TRUE(outcome.well_formed(11)) << outcome.error();
    EXPECT_TRUE(outcome.done());
    EXPECT_EQ(outcome.pieces(), (std::vector<std::string>{"Hel", "lo, ", "wörld", " €😀"}));
    // The server stalls instead of closing, so this can come true only if the client lets go of
    // the connection.
    EXPECT_TRUE(pump_until([&] { return server.all_closed(); }));
}

TEST(StreamChat, HowStreamsEnd) {
    test_app();
    const QByteArray head = ScriptedServer::stream_head();
    struct Case {
        const char* name;
        ScriptedServer::Script script;
        std::vector<std::string> pieces;
        std::string error_prefix;  // "" means a clean Done
    };
    QByteArray chunked_head =
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n";
    QByteArray chunk = content_event("part");
    // Chunked framing gives the size in hexadecimal, then the bytes, each followed by CR LF.
    QByteArray chunked_piece = QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n";
    // A close with no length promised is a clean end, even without "[DONE]" or a final blank line.
    // It is an error when the framing promised more: "400" announces 1024 bytes and only a few
    // follow. Failures before a usable head start with "request: ", later ones with "sse: ", and
    // deltas already delivered are kept.
    const Case cases[] = {
        {"done first", {{{head + event_for("[DONE]") + content_event("never")}}}, {}, ""},
        {"closed without done", {{{head + content_event("a")}, {content_event("b"), 20}}}, {"a", "b"}, ""},
        {"last event without blank line",
         {{{head + "data: " + R"({"choices":[{"delta":{"content":"z"}}]})"}}},
         {"z"},
         ""},
        {"empty body", {{{head}}}, {}, ""},
        {"closed inside a chunked body",
         {{{chunked_head + chunked_piece}, {"400\r\ndata: {\"choices\"", 20}}},
         {"part"},
         "sse: "},
        {"closed before the promised length",
         {{{"HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nContent-Length: 5000\r\n\r\n" +
            content_event("a")}}},
         {"a"},
         "sse: "},
        {"invalid UTF-8",
         {{{head + content_event("ok") + "data: \xFF\xFE\n\n" + content_event("lost")}}},
         {"ok"},
         "sse: invalid UTF-8 in the event stream"},
        {"not HTTP at all", {{{"hello\r\n\r\n"}}}, {}, "request: "},
        {"closed before the head", {{{}}}, {}, "request: "},
    };
    for (const Case& c : cases) {
        ScriptedServer server(c.script);
        Outcome outcome = chat(server);
        ASSERT_TRUE(outcome.well_formed(7)) << c.name;
        EXPECT_EQ(outcome.pieces(), c.pieces) << c.name;
        if (c.error_prefix.empty()) {
            EXPECT_TRUE(outcome.done()) << c.name << ": " << outcome.error();
        } else {
            // rfind with position 0 tries a match at the very start and nowhere else, so this is a
            // prefix check that leaves the rest of the message open.
            EXPECT_EQ(outcome.error().rfind(c.error_prefix, 0), 0u) << c.name << ": " << outcome.error();
        }
    }
}

TEST(StreamChat, ErrorStatusesReportTheStatusAndACutBodyWithoutTheKey) {
    test_app();
    const std::string key = "sk-secret-123";
    {
        // The server's own phrase "Nope" is not used; the expected text takes its phrase from the
        // status code.
        ScriptedServer server({{{ScriptedServer::response(401, "Nope", R"({"error":{"message":"invalid key"}})"), 0}}});
        Outcome outcome = chat(server, 5, std::chrono::milliseconds(10000), key);
        ASSERT_TRUE(outcome.well_formed(5));
        EXPECT_EQ(outcome.error(), R"(HTTP 401 Unauthorized: {"error":{"message":"invalid key"}})");
    }
    {
        // The key stands near the front, inside the 300 characters that are kept, so the test sees
        // it replaced and not merely cut away.
        const QByteArray body = "bad key " + QByteArray::fromStdString(key) + " " + QByteArray(5000, 'x');
        ScriptedServer server({ScriptedServer::uneven_pieces(ScriptedServer::response(500, "Oops", body), 0)});
        Outcome outcome = chat(server, 5, std::chrono::milliseconds(10000), key);
        ASSERT_TRUE(outcome.well_formed(5));
        EXPECT_EQ(outcome.error().find(key), std::string::npos);
        EXPECT_EQ(outcome.error().rfind("HTTP 500 Internal Server Error: bad key [redacted] xxx", 0), 0u)
            << outcome.error();
        // The status prefix takes 32 bytes, the kept ASCII body at most 300 and the ellipsis 3, so
        // the text has at most 335 bytes.
        EXPECT_LT(outcome.error().size(), 400u);
        EXPECT_TRUE(outcome.error().ends_with("…"));
    }
}

TEST(StreamChat, TheTimeLimitCoversTheHeadAndTheWholeBody) {
    test_app();
    using std::chrono::milliseconds;
    {
        // Nothing answers: the limit ends the request before any head.
        ScriptedServer server({{}, ScriptedServer::End::Stall});
        Outcome outcome = chat(server, 1, milliseconds(300));
        ASSERT_TRUE(outcome.well_formed(1));
        // The prefix "request: " shows that the limit struck before a head; after one, the same
        // limit is reported with "sse: ".
        EXPECT_EQ(outcome.error(), "request: the time limit of 0.3 s ran out");
    }
    {
        // A body that keeps coming but never ends: the limit cuts it mid-stream, keeping what came.
        ScriptedServer::Script script;
        script.steps.push_back({ScriptedServer::stream_head() + content_event("a"), 0});
        // Comment lines bring bytes but no deltas. A timer restarted by each arriving piece would
        // keep running, so this shows that the limit counts from the start of the request.
        for (int i = 0; i < 200; ++i) script.steps.push_back({": ping\n", 10});
        script.end = ScriptedServer::End::Stall;
        ScriptedServer server(script);
        Outcome outcome = chat(server, 1, milliseconds(400));
        ASSERT_TRUE(outcome.well_formed(1));
        EXPECT_EQ(outcome.pieces(), std::vector<std::string>{"a"});
        EXPECT_EQ(outcome.error(), "sse: the time limit of 0.4 s ran out");
        EXPECT_TRUE(pump_until([&] { return server.all_closed(); }));
    }
    {
        // An error response whose body stalls still names its status.
        ScriptedServer server(
            {{{"HTTP/1.1 503 Busy\r\nContent-Length: 100\r\n\r\nslow", 0}}, ScriptedServer::End::Stall});
        Outcome outcome = chat(server, 1, milliseconds(300));
        ASSERT_TRUE(outcome.well_formed(1));
        // The status takes precedence over the time limit, and the 4 bytes that came of the
        // promised 100 are reported as the body.
        EXPECT_EQ(outcome.error(), "HTTP 503 Service Unavailable: slow");
    }
}

TEST(StreamChat, RefusedTargetsFailBeforeConnecting) {
    test_app();
    struct Case {
        std::string base_url;
        std::string key;
        std::string error;
    };
    // The address is checked before the key: plain http to a host that is not loopback is refused,
    // while the loopback case passes and fails on its key. A line break in the key would otherwise
    // start a header of its own.
    const Case cases[] = {
        {"not a url", "k", "request: the base URL is not a valid URL"},
        {"", "k", "request: the base URL is not a valid URL"},
        {"ftp://127.0.0.1/v1", "k", "request: unsupported URL scheme `ftp`"},
        {"http://user:pw@example.com/v1", "k",
         "request: the base URL must use https (http only for a loopback address)"},
        {"http://127.0.0.1:1/v1", "k\r\nx-injected: 1",
         "request: the API key holds characters that cannot be sent in a header"},
    };
    for (const Case& c : cases) {
        auto [tx, rx] = ChatChannel::create();
        start_chat(9, ChatTarget{c.base_url, c.key, "m", std::chrono::milliseconds(5000)}, two_messages, std::move(tx));
        Outcome outcome = collect(rx);
        ASSERT_TRUE(outcome.well_formed(9)) << c.base_url;
        EXPECT_EQ(outcome.error(), c.error);
    }
    // Nobody listening: the connection is refused.
    ScriptedServer* gone = new ScriptedServer({});
    // The URL must be read while the server exists. Deleting the server then leaves a loopback
    // address that passes the checks above, so the failure comes from connecting.
    const std::string url = gone->base_url();
    delete gone;
    auto [tx, rx] = ChatChannel::create();
    start_chat(9, ChatTarget{url, "k", "m", std::chrono::milliseconds(5000)}, two_messages, std::move(tx));
    Outcome outcome = collect(rx);
    ASSERT_TRUE(outcome.well_formed(9));
    EXPECT_EQ(outcome.error().rfind("request: ", 0), 0u) << outcome.error();
}

TEST(StreamChat, ALargeAnswerStreamsThroughAndAGoneReceiverDropsEvents) {
    test_app();
    const std::string piece(1024, 'x');
    QByteArray body = ScriptedServer::stream_head();
    const int count = 10 * 1024;  // 10 MiB of answer
    for (int i = 0; i < count; ++i) body += content_event(piece);
    body += event_for("[DONE]");
    {
        ScriptedServer server({{{body, 0}}});
        Outcome outcome = chat(server);
        ASSERT_TRUE(outcome.well_formed(7));
        EXPECT_TRUE(outcome.done());
        // 10240 deltas and the final Done make 10241 events, so no chunk was merged, split or
        // lost.
        EXPECT_EQ(outcome.events.size(), static_cast<std::size_t>(count) + 1);
        EXPECT_EQ(outcome.answer().size(), piece.size() * count);
    }
    {
        ScriptedServer server({{{body, 0}}});
        auto [tx, rx] = ChatChannel::create();
        start_chat(7, ChatTarget{server.base_url(), "k", "m", std::chrono::milliseconds(10000)}, two_messages,
                   std::move(tx));
        // Closed before this test pumps the event loop again. The wait below also asks for one
        // connection, because with none made yet "all closed" could hold from the start.
        rx.close();
        // The request still runs to its end and lets go of the connection.
        EXPECT_TRUE(pump_until([&] { return server.connections() == 1 && server.all_closed(); }));
    }
}

}  // namespace
}  // namespace zanfold::llm
