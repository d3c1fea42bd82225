// The chat-completions client: one streaming request to an OpenAI-compatible service per call,
// its answer reported piece by piece as ChatEvents on a channel drained by the UI thread.
//
//   auto [tx, rx] = llm::ChatChannel::create();
//   llm::run_chat(comment_id, {{"system", "..."}, {"user", "..."}}, std::move(tx));
//   // rx yields Delta* then exactly one Done or Error, then closes.
//
// The request runs on the shared run time (rt::RUNTIME) with Qt's network access manager:
// POST {base URL without trailing "/"}/chat/completions, bearer authorisation, a JSON body
// {model, stream, max_tokens, messages}, answered with server-sent events ended by "[DONE]";
// a 120-second limit covers connecting, the response head and the whole body.
// The API key never appears in an event, a log line or an error text.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/json.h"
#include "rt/channel.h"

namespace zanfold::llm {

// ---- Records --------------------------------------------------------------------------------------

// One message of the conversation sent ("system" or "user").
struct ChatMessage {
    std::string role;
    std::string content;
    friend bool operator==(const ChatMessage&, const ChatMessage&) = default;
};

// What the client reports for a request; Deltas come first, then exactly one Done or Error.
struct ChatEvent {
    struct Delta {
        std::uint64_t request_id = 0;
        std::string text;  // one piece of the answer
        friend bool operator==(const Delta&, const Delta&) = default;
    };
    struct Done {
        std::uint64_t request_id = 0;
        friend bool operator==(const Done&, const Done&) = default;
    };
    struct Error {
        std::uint64_t request_id = 0;
        std::string message;  // one of the texts below
        friend bool operator==(const Error&, const Error&) = default;
    };
    std::variant<Delta, Done, Error> value;
    friend bool operator==(const ChatEvent&, const ChatEvent&) = default;
};

// The channel the events travel on, and its sending side.
using ChatChannel = rt::UiChannel<ChatEvent>;
using ChatSender = ChatChannel::Sender;

constexpr auto json_schema(json::Tag<ChatMessage>) {
    return json::record<ChatMessage>("ChatMessage", json::required("role", &ChatMessage::role),
                                     json::required("content", &ChatMessage::content));
}

// ---- Error texts ----------------------------------------------------------------------------------

// A request fails with one of: "No API key configured", "client build: {}", "request: {}" (not
// sent, or no response head), "HTTP {}: {}" (status with its reason phrase, body), "sse: {}" (the
// stream broke or the time ran out mid-stream).
inline constexpr std::string_view kNoApiKeyText = "No API key configured";

// How many characters of an error response's body an error text carries.
inline constexpr std::size_t kErrorBodyChars = 300;

// "401 Unauthorized": the status with its standard reason phrase (the number alone when it has none).
std::string status_text(int status);
// The "HTTP {}: {}" text for a failed status: the body made valid UTF-8 and cut to
// kErrorBodyChars characters ("…" marks the cut).
std::string http_error_text(int status, std::string_view body);
// The text with every occurrence of `secret` replaced by "[redacted]" (unchanged for an empty secret).
std::string redact(std::string text, std::string_view secret);

// ---- Resolution (environment, then the active provider, then the built-in defaults) ---------------

// The variable's value, untrimmed; nothing when it is unset, not valid UTF-8, or blank.
std::optional<std::string> env_set(const char* name);
// Where the key in use comes from, in the order they are consulted.
enum class KeySource { ZanfoldEnv, OpenAiEnv, ActiveProvider, None };
// The key and its source: ZANFOLD_LLM_API_KEY, then OPENAI_API_KEY (each when set and not blank),
// then the active provider's resolved key when it is not blank; `None` with no key otherwise.
struct ResolvedKey {
    KeySource source = KeySource::None;
    std::optional<std::string> key;
    std::string provider_id;  // the active provider's id (ActiveProvider only)
};
// The one resolution of the chat client's key, which requests and the settings both show.
ResolvedKey resolve_api_key();
// The key of resolve_api_key; nothing without one.
std::optional<std::string> api_key();
// ZANFOLD_LLM_BASE_URL, then the active provider's base URL, then the built-in endpoint.
std::string base_url();
// ZANFOLD_LLM_MODEL, then the active provider's model, then the built-in model.
std::string model_id();

// ---- Requests -------------------------------------------------------------------------------------

inline constexpr std::uint32_t max_tokens = 8192;
inline constexpr std::chrono::milliseconds kTotalTimeLimit{120'000};

// Where and how one request goes.
struct ChatTarget {
    std::string base_url;
    std::string api_key;
    std::string model;
    std::chrono::milliseconds time_limit = kTotalTimeLimit;
};

// The base URL without its trailing "/" characters, followed by "/chat/completions".
std::string chat_completions_url(std::string_view base_url);
// The request body: {"model":…,"stream":true,"max_tokens":8192,"messages":[{"role":…,"content":…}…]}.
std::string request_body(std::string_view model, const std::vector<ChatMessage>& messages);
// The non-empty `content` texts of a stream event's data, in choice order; nothing when the data
// is not a readable chunk.
std::optional<std::vector<std::string>> chunk_contents(std::string_view data);

// Resolves the key, base URL and model on the calling thread and starts the request on the run
// time; without a key it sends Error "No API key configured" and starts nothing.
void run_chat(std::uint64_t request_id, std::vector<ChatMessage> messages, ChatSender events);
// Starts the request for an already resolved target on the run time; returns at once.
void start_chat(std::uint64_t request_id, ChatTarget target, std::vector<ChatMessage> messages, ChatSender events);
// The request itself, on the calling run-time thread's event loop; returns once it is under way.
// Events go to `events` (dropped when the receiver is gone); the sender is released at the end.
void stream_chat(std::uint64_t request_id, ChatTarget target, std::vector<ChatMessage> messages, ChatSender events);

}  // namespace zanfold::llm
