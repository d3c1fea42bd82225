/*
 * Sends one chat request over HTTP and turns the streamed answer into Delta events closed by one
 * Done or Error. run_chat settles key, base URL and model, start_chat moves them to a run-time
 * thread, and stream_chat creates a ChatStream there, which owns itself from then on. Reply bytes
 * pass through the SSE decoder, and chunk_contents reduces its events to answer texts. Completion,
 * failure and the deadline meet in end_with, whose ended_ flag lets the first of them win and
 * turns later callbacks into no-ops.
 */
#include "chat_client.h"

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslSocket>
#include <QTimer>
#include <QUrl>

#include <fmt/format.h>

#include "base/env.h"
#include "model/providers.h"
#include "sse.h"
#include "base/text.h"

namespace zanfold::llm {

namespace {

// ---- Wire records -----------------------------------------------------------------------------------

struct ChatRequest {
    std::string model;
    bool stream = true;
    // The qualifier is needed: inside this struct a bare max_tokens would name the member itself,
    // not the constant.
    std::uint32_t max_tokens = llm::max_tokens;
    std::vector<ChatMessage> messages;
};

// `content` stays empty for a chunk without text, such as one that just announces the role or the
// finish reason.
struct Delta {
    std::optional<std::string> content;
};

struct ChunkChoice {
    Delta delta;
    std::optional<std::string> finish_reason;  // read, not used
};

struct StreamChunk {
    std::vector<ChunkChoice> choices;
};

constexpr auto json_schema(json::Tag<ChatRequest>) {
    return json::record<ChatRequest>(
        "ChatRequest", json::required("model", &ChatRequest::model), json::required("stream", &ChatRequest::stream),
        json::required("max_tokens", &ChatRequest::max_tokens), json::required("messages", &ChatRequest::messages));
}

constexpr auto json_schema(json::Tag<Delta>) {
    return json::record<Delta>("Delta", json::optional_defaulted("content", &Delta::content));
}

// Neither field is required, so a choice without a delta is still read and simply yields no text.
constexpr auto json_schema(json::Tag<ChunkChoice>) {
    return json::record<ChunkChoice>("ChunkChoice", json::defaulted("delta", &ChunkChoice::delta),
                                     json::optional_defaulted("finish_reason", &ChunkChoice::finish_reason));
}

constexpr auto json_schema(json::Tag<StreamChunk>) {
    return json::record<StreamChunk>("StreamChunk", json::defaulted("choices", &StreamChunk::choices));
}

// ---- Status texts -----------------------------------------------------------------------------------

struct ReasonPhrase {
    int status;
    std::string_view phrase;
};
// status_text scans from the top and stops at the first match, so the rows need no numeric order
// (425 and 306 stand last), and a second row for the same code would not be reached.
constexpr ReasonPhrase kReasonPhrases[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
    {425, "Too Early"},
    {306, "Switch Proxy"},
};

// How much of an error response's body is kept before the rest is read and dropped.
constexpr std::size_t kMaxErrorBodyBytes = 64 * 1024;

// The `g` format drops trailing zeros: 120000 ms gives "120 s" and 1500 ms gives "1.5 s".
std::string seconds_text(std::chrono::milliseconds limit) {
    return fmt::format("{:g} s", static_cast<double>(limit.count()) / 1000.0);
}

// setAddress parses address literals without a name lookup, so a host name other than localhost is
// refused even when it resolves to this machine.
bool is_loopback_host(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

// Rejects control bytes, tab included, and DEL; a CR or LF inside the key would otherwise end the
// authorization header early. Bytes from 0x80 up pass, and the cast keeps them from comparing as
// negative where char is signed.
bool is_header_safe(std::string_view value) {
    return std::none_of(value.begin(), value.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
}

// ---- One request on a run-time thread ---------------------------------------------------------------

// Owns the network objects of one request; lives on the run-time thread that started it and
// deletes itself after its final event.
class ChatStream : public QObject {
public:
    ChatStream(std::uint64_t request_id, ChatTarget target, ChatSender events)
        : request_id_(request_id), target_(std::move(target)), events_(std::move(events)) {}

    // Call once, on a thread that runs an event loop. The checks come before any network object
    // exists, so a refusal reaches end_with with null pointers, and the object is still deleted
    // through the event loop.
    void start(const std::vector<ChatMessage>& messages) {
        const std::string url_text = chat_completions_url(target_.base_url);
        // StrictMode makes a malformed URL invalid instead of letting Qt repair it into something
        // the user did not write.
        const QUrl url(text::to_qstring(url_text), QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        // The address itself is not repeated: it may carry a user name and password.
        if (!url.isValid() || url.host().isEmpty()) return end_with_error("request: the base URL is not a valid URL");
        if (scheme != "https" && scheme != "http") {
            return end_with_error(fmt::format("request: unsupported URL scheme `{}`", text::from_qstring(scheme)));
        }
        // The key travels only over TLS, or to this machine itself.
        if (scheme == "http" && !is_loopback_host(url.host())) {
            return end_with_error("request: the base URL must use https (http only for a loopback address)");
        }
        // Tested up front so that missing TLS gets its own "client build" text instead of
        // surfacing as a network error after the post.
        if (scheme == "https" && !QSslSocket::supportsSsl()) {
            return end_with_error("client build: TLS is not available in this build");
        }
        if (!is_header_safe(target_.api_key)) {
            return end_with_error("request: the API key holds characters that cannot be sent in a header");
        }

        manager_ = new QNetworkAccessManager(this);
        QNetworkRequest request(url);
        request.setRawHeader("authorization", QByteArray("Bearer ") + QByteArray::fromStdString(target_.api_key));
        request.setRawHeader("accept", "text/event-stream");
        request.setRawHeader("content-type", "application/json");
        // A redirect is followed just when scheme, host and port stay the same, so the bearer key
        // is not carried to another origin.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        const std::string body = request_body(target_.model, messages);
        reply_ = manager_->post(request, QByteArray::fromStdString(body));

        // One timer spans the whole request. It is not restarted when data arrives, so a stream
        // that keeps sending is still cut off at time_limit.
        deadline_ = new QTimer(this);
        deadline_->setSingleShot(true);
        QObject::connect(deadline_, &QTimer::timeout, this, [this] { on_deadline(); });
        deadline_->start(target_.time_limit);

        // Connecting after post() is early enough: the reply makes its progress in the event loop,
        // which gets control back once start has returned.
        QObject::connect(reply_, &QNetworkReply::metaDataChanged, this, [this] { read_status(); });
        QObject::connect(reply_, &QIODevice::readyRead, this, [this] { on_ready_read(); });
        QObject::connect(reply_, &QNetworkReply::finished, this, [this] { on_finished(); });
    }

private:
    // The HTTP status once the response head has come; -1 before.
    int read_status() {
        // The first status seen is kept, and later calls return it without asking the reply again.
        if (status_ < 0 && reply_ != nullptr) {
            const QVariant attribute = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            if (attribute.isValid()) status_ = attribute.toInt();
        }
        return status_;
    }
    // Also false while status_ is -1, so callers rule out a missing response head first; otherwise
    // it would be reported as an HTTP error.
    bool success_status() const { return status_ >= 200 && status_ <= 299; }

    void on_ready_read() {
        // The status decides whether bytes are answer or error body, so until it is known they
        // stay in the reply for a later call.
        if (ended_ || read_status() < 0) return;
        const QByteArray bytes = reply_->readAll();
        if (!success_status()) {
            // Space left under the cap: with 60000 bytes held and 10000 arriving, 65536 - 60000 =
            // 5536 are kept. Reading goes on at zero room, which drains the reply.
            const std::size_t room = kMaxErrorBodyBytes - std::min(error_body_.size(), kMaxErrorBodyBytes);
            error_body_.append(bytes.constData(), std::min<std::size_t>(room, bytes.size()));
            return;
        }
        std::vector<sse::Event> events;
        auto decoded = decoder_.feed(std::string_view(bytes.constData(), bytes.size()), events);
        // Events decoded ahead of a failure are delivered first, and a "[DONE]" among them ends
        // the request as Done even if the bytes after it did not decode.
        if (handle_events(events)) return;
        if (!decoded) end_with_error(fmt::format("sse: {}", decoded.error()));
    }

    // Sends the answer pieces of decoded events; true when the stream has ended ("[DONE]").
    bool handle_events(const std::vector<sse::Event>& events) {
        for (const sse::Event& event : events) {
            // Compared before parsing because the marker is not a JSON chunk. Events after it in
            // the same batch are dropped.
            if (event.data == "[DONE]") {
                end_with(ChatEvent{ChatEvent::Done{request_id_}});
                return true;
            }
            if (event.data.empty()) continue;
            auto contents = chunk_contents(event.data);
            if (!contents) continue;  // an unreadable chunk is skipped
            for (std::string& piece : *contents) {
                events_.send(ChatEvent{ChatEvent::Delta{request_id_, std::move(piece)}});
            }
        }
        return false;
    }

    void on_finished() {
        if (ended_) return;
        // Takes what readyRead has not yet delivered. That may itself end the request, hence the
        // second look at ended_.
        if (reply_->bytesAvailable() > 0) on_ready_read();
        if (ended_) return;
        const bool has_head = read_status() >= 0;
        const QNetworkReply::NetworkError error = reply_->error();
        if (!has_head) {
            return end_with_error(fmt::format("request: {}", network_error()));
        }
        // Must come before the test of `error`: Qt also reports 4xx and 5xx replies as network
        // errors, and the other order would label them "sse:" and lose the status and body.
        if (!success_status()) return end_with_error(status_error());
        if (error != QNetworkReply::NoError) {
            return end_with_error(fmt::format("sse: {}", network_error()));
        }
        std::vector<sse::Event> events;
        auto decoded = decoder_.finish(events);
        if (handle_events(events)) return;
        if (!decoded) return end_with_error(fmt::format("sse: {}", decoded.error()));
        // A body that ends in good order without "[DONE]" still counts as a complete answer.
        end_with(ChatEvent{ChatEvent::Done{request_id_}});
    }

    void on_deadline() {
        if (ended_) return;
        // Bytes already received are used first, so a "[DONE]" waiting in the reply makes this a
        // Done instead of a timeout.
        if (reply_->bytesAvailable() > 0) on_ready_read();
        if (ended_) return;
        const std::string limit = fmt::format("the time limit of {} ran out", seconds_text(target_.time_limit));
        if (read_status() < 0) return end_with_error(fmt::format("request: {}", limit));
        // An error response still names its status, with what of its body had come.
        if (!success_status()) return end_with_error(status_error());
        end_with_error(fmt::format("sse: {}", limit));
    }

    void end_with_error(std::string message) { end_with(ChatEvent{ChatEvent::Error{request_id_, std::move(message)}}); }

    // A text from outside (the network layer's error, the server's body) with the key masked,
    // in case it is echoed back.
    std::string outside(std::string text) const { return redact(std::move(text), target_.api_key); }
    std::string network_error() const { return outside(text::from_qstring(reply_->errorString())); }
    // Masking comes before http_error_text shortens the body. The other way round, a key lying
    // across the cut would no longer match and its beginning would stay in the text.
    std::string status_error() const { return http_error_text(status_, outside(error_body_)); }

    // Sends the final event, releases the channel and the network objects, and deletes this
    // object once control is back in the event loop.
    void end_with(ChatEvent final_event) {
        if (ended_) return;
        // Set before the rest because abort() can emit finished synchronously; with the disconnect
        // below, this keeps a second final event from being sent.
        ended_ = true;
        events_.send(std::move(final_event));
        events_.reset();
        if (deadline_ != nullptr) deadline_->stop();
        if (reply_ != nullptr) {
            QObject::disconnect(reply_, nullptr, this, nullptr);
            if (reply_->isRunning()) reply_->abort();
            reply_->deleteLater();
        }
        // Deferred because this runs inside the object's own slots and inside start, whose frames
        // are still on the stack.
        deleteLater();
    }

    std::uint64_t request_id_;
    ChatTarget target_;
    ChatSender events_;
    // The three pointers stay null until start has passed its checks, so end_with tests those it
    // uses.
    QNetworkAccessManager* manager_ = nullptr;
    QNetworkReply* reply_ = nullptr;
    QTimer* deadline_ = nullptr;
    sse::Decoder decoder_;
    std::string error_body_;
    int status_ = -1;
    bool ended_ = false;
};

}  // namespace

// ---- Texts ----------------------------------------------------------------------------------------

std::string status_text(int status) {
    for (const ReasonPhrase& row : kReasonPhrases) {
        if (row.status == status) return fmt::format("{} {}", status, row.phrase);
    }
    return std::to_string(status);
}

std::string http_error_text(int status, std::string_view body) {
    // Repairing the text first gives the loop valid UTF-8 to step through, even where the byte cap
    // split a character. The loop counts characters, not bytes: 301 two-byte characters are cut at
    // byte 600, between two characters, and then marked.
    std::string text = text::from_utf8_lossy(body);
    std::size_t at = 0;
    for (std::size_t chars = 0; at < text.size() && chars < kErrorBodyChars; ++chars) {
        at += text::decode_at(text, at).length;
    }
    if (at < text.size()) {
        text.resize(at);
        text += "…";
    }
    return fmt::format("HTTP {}: {}", status_text(status), text);
}

std::string redact(std::string text, std::string_view secret) {
    // An empty search text matches at each position, so without this return the loop would keep
    // inserting masks.
    if (secret.empty()) return text;
    constexpr std::string_view mask = "[redacted]";
    // The search resumes behind the inserted mask. A secret such as "red" occurs in the mask
    // itself, and searching from `at` would find it again without end.
    for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + mask.size())) {
        text.replace(at, secret.size(), mask);
    }
    return text;
}

// ---- Resolution -----------------------------------------------------------------------------------

std::optional<std::string> env_set(const char* name) {
    // A blank value counts as unset, so a variable holding just spaces falls through to the next
    // source.
    auto value = env::get(name);
    if (!value || text::is_blank(*value)) return std::nullopt;
    return value;
}

ResolvedKey resolve_api_key() {
    // Returning here leaves the active provider unread, and provider_id stays empty for both
    // environment sources.
    if (auto key = env_set("ZANFOLD_LLM_API_KEY")) return {KeySource::ZanfoldEnv, std::move(key), {}};
    if (auto key = env_set("OPENAI_API_KEY")) return {KeySource::OpenAiEnv, std::move(key), {}};
    persist::ProviderConfig provider = persist::active_provider();
    if (provider.api_key && !text::is_blank(*provider.api_key))
        return {KeySource::ActiveProvider, std::move(provider.api_key), std::move(provider.id)};
    // No key is built into the program: without one from the user there is none.
    return {};
}

std::optional<std::string> api_key() { return resolve_api_key().key; }

// Resolved independently of the key: a key from the environment can be combined with the active
// provider's base URL, and likewise with its model.
std::string base_url() {
    if (auto url = env_set("ZANFOLD_LLM_BASE_URL")) return *url;
    const persist::ProviderConfig provider = persist::active_provider();
    if (provider.base_url && !text::is_blank(*provider.base_url)) return *provider.base_url;
    return std::string(persist::kBuiltinProviderEndpoint);
}

std::string model_id() {
    if (auto model = env_set("ZANFOLD_LLM_MODEL")) return *model;
    const persist::ProviderConfig provider = persist::active_provider();
    if (!text::is_blank(provider.model)) return provider.model;
    return std::string(persist::kBuiltinProviderModel);
}

// ---- Requests -------------------------------------------------------------------------------------

std::string chat_completions_url(std::string_view base_url) {
    while (base_url.ends_with('/')) base_url.remove_suffix(1);
    // "/v1//" becomes "/v1/chat/completions". A base of nothing but slashes leaves a URL without a
    // host, which ChatStream::start refuses.
    return std::string(base_url) + "/chat/completions";
}

std::string request_body(std::string_view model, const std::vector<ChatMessage>& messages) {
    ChatRequest request;
    // `stream` and `max_tokens` are left at the initial values in ChatRequest, which is how they
    // reach the body.
    request.model = std::string(model);
    request.messages = messages;
    return json::to_compact(request);
}

// An empty list means a readable chunk without text, while nullopt means unreadable data;
// ChatStream sends no Delta in either case.
std::optional<std::vector<std::string>> chunk_contents(std::string_view data) {
    auto chunk = json::from_text<StreamChunk>(data);
    if (!chunk) return std::nullopt;
    std::vector<std::string> contents;
    for (ChunkChoice& choice : chunk.value().choices) {
        if (choice.delta.content && !choice.delta.content->empty())
            contents.push_back(std::move(*choice.delta.content));
    }
    return contents;
}

void run_chat(std::uint64_t request_id, std::vector<ChatMessage> messages, ChatSender events) {
    auto key = api_key();
    // The Error goes out on the calling thread, and `events` is released on return.
    if (!key) {
        events.send(ChatEvent{ChatEvent::Error{request_id, std::string(kNoApiKeyText)}});
        return;
    }
    ChatTarget target;
    target.api_key = std::move(*key);
    target.base_url = base_url();
    target.model = model_id();
    start_chat(request_id, std::move(target), std::move(messages), std::move(events));
}

void start_chat(std::uint64_t request_id, ChatTarget target, std::vector<ChatMessage> messages, ChatSender events) {
    // `mutable` lets the captured target, messages and sender be moved onward, so the task is good
    // for one run.
    rt::RUNTIME->spawn(
        [request_id, target = std::move(target), messages = std::move(messages), events = std::move(events)]() mutable {
            stream_chat(request_id, std::move(target), std::move(messages), std::move(events));
        });
}

void stream_chat(std::uint64_t request_id, ChatTarget target, std::vector<ChatMessage> messages, ChatSender events) {
    // No one else holds this pointer: the stream deletes itself through deleteLater, so the
    // thread's event loop must keep running. If start fails at once, the object still outlives the
    // call.
    auto* stream = new ChatStream(request_id, std::move(target), std::move(events));
    stream->start(messages);
}

}  // namespace zanfold::llm
