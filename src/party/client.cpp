#include "party/client.h"

#include <deque>
#include <mutex>

#include <QHostAddress>
#include <QSslConfiguration>
#include <QSslError>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <QWebSocket>

#include <fmt/format.h>

namespace zanfold::party {

namespace {

// The size limits of the WebSocket layer: messages up to 64 MiB, frames up to 16 MiB.
constexpr quint64 kMaxMessageBytes = 64ull << 20;
constexpr quint64 kMaxFrameBytes = 16ull << 20;
// How long a closing connection may take to finish its closing handshake.
constexpr int kCloseGraceMs = 5000;

// "host:port" of a relay address, with the scheme's port when the address gives none.
std::string host_and_port(const QUrl& url) {
    const int port = url.port(url.scheme().compare("wss", Qt::CaseInsensitive) == 0 ? 443 : 80);
    return fmt::format("{}:{}", url.host().toStdString(), port);
}

}  // namespace

// The queues between the handle (UI thread) and the connection (run-time thread).
struct Link {
    std::mutex mutex;
    std::deque<PartyItem> incoming;
    std::deque<ToRelay> outgoing;
    bool writer_open = true;  // false once the writer has ended: sends are dropped

    void push_item(PartyItem item) {
        std::lock_guard lock(mutex);
        incoming.push_back(std::move(item));
    }
    // Ends the writer: what waits is lost and later sends are dropped.
    void close_writer() {
        std::lock_guard lock(mutex);
        writer_open = false;
        outgoing.clear();
    }
    std::optional<ToRelay> pop_outgoing() {
        std::lock_guard lock(mutex);
        if (outgoing.empty()) return std::nullopt;
        ToRelay message = std::move(outgoing.front());
        outgoing.pop_front();
        return message;
    }
};

// The run-time side of one connection: the socket and its state. Touched on its worker thread only.
struct Connection {
    enum class State { Connecting, Open, WriteFailed, Ended };

    std::shared_ptr<Link> link;
    std::string url;
    ToRelay join;
    client::ConnectOptions options;
    QWebSocket* socket = nullptr;
    State state = State::Connecting;
    QList<QSslError> tls_errors;
    // Set when the last handle went while still connecting: the connection keeps itself alive to
    // join, send what was queued and close.
    std::shared_ptr<Connection> self_after_drop;

    ~Connection() { release_socket(false); }

    void start() {
        socket = new QWebSocket();
        socket->setMaxAllowedIncomingMessageSize(kMaxMessageBytes);
        socket->setMaxAllowedIncomingFrameSize(kMaxFrameBytes);
        if (!options.extra_ca_certificates.isEmpty()) {
            QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
            tls.addCaCertificates(options.extra_ca_certificates);
            socket->setSslConfiguration(tls);
        }
        QObject::connect(socket, &QWebSocket::connected, [this] { on_connected(); });
        QObject::connect(socket, &QWebSocket::textMessageReceived, [this](const QString& text) { on_text(text); });
        QObject::connect(socket, &QWebSocket::sslErrors,
                         [this](const QList<QSslError>& errors) { tls_errors = errors; });
        QObject::connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error),
                         [this](QAbstractSocket::SocketError) { on_failure(); });
        QObject::connect(socket, &QWebSocket::disconnected, [this] { on_failure(); });
        // Binary messages, pings and pongs produce nothing; the socket answers pings itself.
        socket->open(QUrl(QString::fromStdString(url)));
        // A relay that takes the connection and never upgrades it, or an address that swallows it,
        // fails the attempt after a while rather than leaving it waiting for the system's timeout.
        QTimer::singleShot(options.connect_timeout_ms, socket, [this] {
            if (state != State::Connecting) return;
            end(fmt::format("connect failed: {}: no answer in {} s", host_and_port(socket->requestUrl()),
                            (options.connect_timeout_ms + 999) / 1000));
        });
    }

    void on_connected() {
        if (state != State::Connecting) return;
        if (!send(write_to_relay(join))) {
            end(std::string(kJoinSendFailedText));
            return;
        }
        state = State::Open;
        pump_outgoing();
        if (self_after_drop) close_after_drop();
    }

    void on_text(const QString& text) {
        if (state == State::Connecting || state == State::Ended) return;
        auto message = read_from_relay(text.toStdString());
        if (message.has_value()) {
            link->push_item(std::move(message).value());
        } else {
            link->push_item(fmt::format("bad msg: {}", message.error()));
        }
    }

    void on_failure() {
        if (state == State::Ended) return;
        if (state == State::Connecting) {
            end(fmt::format("connect failed: {}", describe_failure()));
        } else {
            end(client::disconnected_text(socket->closeReason().toStdString()));
        }
    }

    // Which relay failed and why, in words: "relay.example.org: name not found",
    // "127.0.0.1:8787: connection refused", "relay.example.org:443: TLS handshake failed: …".
    std::string describe_failure() const {
        const QUrl address = socket->requestUrl();
        const std::string where = host_and_port(address);
        if (!tls_errors.isEmpty() || socket->error() == QAbstractSocket::SslHandshakeFailedError) {
            std::string text = fmt::format("{}: TLS handshake failed", where);
            for (const QSslError& error : tls_errors) text += fmt::format(": {}", error.errorString().toStdString());
            return text;
        }
        switch (socket->error()) {
            case QAbstractSocket::HostNotFoundError:
                return fmt::format("{}: name not found", address.host().toStdString());
            case QAbstractSocket::ConnectionRefusedError: return fmt::format("{}: connection refused", where);
            case QAbstractSocket::SocketTimeoutError: return fmt::format("{}: no answer", where);
            case QAbstractSocket::NetworkError: return fmt::format("{}: network unreachable", where);
            case QAbstractSocket::RemoteHostClosedError: return fmt::format("{}: closed the connection", where);
            default: return fmt::format("{}: {}", where, socket->errorString().toStdString());
        }
    }

    // One text frame, flushed; false when it could not be written.
    bool send(const std::string& text) {
        if (!socket || socket->state() != QAbstractSocket::ConnectedState) return false;
        const qint64 written = socket->sendTextMessage(QString::fromStdString(text));
        if (written <= 0 && !text.empty()) return false;
        socket->flush();
        return true;
    }

    // The writer: sends what waits, in order, until a send fails.
    void pump_outgoing() {
        while (state == State::Open) {
            std::optional<ToRelay> message = link->pop_outgoing();
            if (!message) return;
            if (!send(write_to_relay(*message))) {
                state = State::WriteFailed;
                link->close_writer();
                link->push_item(std::string(kSendDroppedText));
                return;
            }
        }
    }

    // The connection task ends: the last item, no more sends, the socket closed.
    void end(std::string last_item) {
        state = State::Ended;
        link->close_writer();
        link->push_item(std::move(last_item));
        release_socket(false);
        let_go_of_self();
    }

    // Lets go of the socket: with a closing handshake when `gracefully`, else at once.
    void release_socket(bool gracefully) {
        if (!socket) return;
        QWebSocket* closing = socket;
        socket = nullptr;
        QObject::disconnect(closing, nullptr, nullptr, nullptr);
        if (gracefully && closing->state() == QAbstractSocket::ConnectedState) {
            QObject::connect(closing, &QWebSocket::disconnected, closing, &QObject::deleteLater);
            QTimer::singleShot(kCloseGraceMs, closing, [closing] { closing->abort(); });
            closing->close(QWebSocketProtocol::CloseCodeNormal);
        } else {
            closing->abort();
            closing->deleteLater();
        }
    }

    // The last handle is gone: what was queued before goes out, then the connection closes, so the
    // peer does not linger in the room.
    // While still connecting, that waits for the join.
    void on_handle_dropped(std::shared_ptr<Connection> self) {
        if (state == State::Connecting) {
            self_after_drop = std::move(self);
            return;
        }
        close_after_drop();
    }

    void close_after_drop() {
        pump_outgoing();
        state = State::Ended;
        link->close_writer();
        release_socket(true);
        let_go_of_self();
    }

    // Drops the connection's hold on itself once the current event has been handled, so that it
    // is never destroyed inside one of its own socket's signals.
    void let_go_of_self() {
        if (!self_after_drop) return;
        QTimer::singleShot(0, [self = std::move(self_after_drop)] {});
    }
};

PartyConn::PartyConn(std::shared_ptr<Link> link, std::shared_ptr<Connection> connection, rt::Executor executor)
    : link_(std::move(link)), connection_(std::move(connection)), executor_(executor) {}

PartyConn::~PartyConn() {
    std::shared_ptr<Connection> connection = std::move(connection_);
    if (!connection) return;
    executor_.post([connection] { connection->on_handle_dropped(connection); });
}

std::vector<PartyItem> PartyConn::drain() {
    std::lock_guard lock(link_->mutex);
    std::vector<PartyItem> items(std::make_move_iterator(link_->incoming.begin()),
                                 std::make_move_iterator(link_->incoming.end()));
    link_->incoming.clear();
    return items;
}

void PartyConn::unicast(std::string peer, Frame frame) {
    enqueue(ToRelay{ToRelay::Send{std::move(peer), std::move(frame)}});
}

void PartyConn::broadcast(Frame frame) { enqueue(ToRelay{ToRelay::Send{std::nullopt, std::move(frame)}}); }

void PartyConn::enqueue(ToRelay message) {
    {
        std::lock_guard lock(link_->mutex);
        if (!link_->writer_open) return;
        link_->outgoing.push_back(std::move(message));
    }
    if (connection_) {
        executor_.post([connection = connection_] { connection->pump_outgoing(); });
    }
}

namespace client {

std::string disconnected_text(const std::string& close_reason) {
    if (close_reason.empty()) return std::string(kDisconnectedText);
    return fmt::format("{}: {}", kDisconnectedText, close_reason);
}

std::optional<std::string> refuse_address(const std::string& url, bool has_host_token) {
    const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
    const std::string scheme = parsed.scheme().toLower().toStdString();
    if (!parsed.isValid() || (scheme != "ws" && scheme != "wss")) {
        return fmt::format("relay address `{}` is not a ws:// or wss:// URL", url);
    }
    const QString host = parsed.host();
    if (host.isEmpty()) return fmt::format("relay address `{}` has no host", url);
    if (has_host_token && scheme == "ws") {
        const bool loopback = host.compare("localhost", Qt::CaseInsensitive) == 0 || QHostAddress(host).isLoopback();
        if (!loopback) {
            return fmt::format("a host token is sent only over wss:// (or ws:// to this machine), not to `{}`", url);
        }
    }
    return std::nullopt;
}

std::string connection_url(const std::string& url, const std::string& room) {
    QUrl parsed(QString::fromStdString(url));
    QUrlQuery query(parsed.query(QUrl::FullyEncoded));
    query.removeAllQueryItems(QStringLiteral("room"));
    // Every byte outside the unreserved set is escaped, so "&", "=", "+" and "#" stay in the value.
    QString text = query.query(QUrl::FullyEncoded);
    if (!text.isEmpty()) text += u'&';
    text += QStringLiteral("room=") + QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdString(room)));
    parsed.setQuery(text, QUrl::StrictMode);
    if (parsed.path().isEmpty()) parsed.setPath(QStringLiteral("/"));
    return parsed.toString(QUrl::FullyEncoded).toStdString();
}

std::shared_ptr<PartyConn> connect(rt::Runtime& runtime, std::string url, std::string room, std::string name,
                                   std::optional<std::string> host_token, ConnectOptions options) {
    auto link = std::make_shared<Link>();
    rt::Executor executor = runtime.next_worker();
    if (auto refusal = refuse_address(url, host_token.has_value())) {
        link->close_writer();
        link->push_item(fmt::format("connect failed: {}", *refusal));
        return std::make_shared<PartyConn>(link, nullptr, executor);
    }
    auto connection = std::make_shared<Connection>();
    connection->link = link;
    connection->url = connection_url(url, room);
    connection->join = ToRelay{ToRelay::Join{std::move(room), std::move(name), std::move(host_token)}};
    connection->options = std::move(options);
    auto conn = std::make_shared<PartyConn>(link, connection, executor);
    if (!executor.post([connection] { connection->start(); })) {
        link->close_writer();
        link->push_item(std::string("connect failed: the run time is not running"));
    }
    return conn;
}

}  // namespace client

}  // namespace zanfold::party
