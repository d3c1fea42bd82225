#include "bin/zanfold_relay/relay_server.h"

#include <algorithm>
#include <deque>

#include <sys/socket.h>
#include <unistd.h>

#include <QCommandLineParser>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <fmt/format.h>

#include "bin/zanfold_relay/relay_protocol.h"
#include "party/relay.h"

namespace zanfold::relay {

namespace {

// The largest WebSocket frame a peer may send. The socket's own message limit sits one frame above
// the message limit, so the relay's count of a message's frames refuses it first, with its reason.
constexpr quint64 kMaxFrameBytes = 16ull << 20;
constexpr std::size_t kMaxRoomBytes = 256;
constexpr std::size_t kMaxNameBytes = 256;
// How long a closed connection may take over its closing handshake before it is aborted.
constexpr int kCloseGraceMs = 2000;
// Host bindings are written at most this often; every change reaches the file within it.
constexpr int kSaveIntervalMs = 1000;
// How often bindings of absent hosts expire and present hosts' times are refreshed in the file.
constexpr int kMaintenanceIntervalMs = 10 * 60 * 1000;

// Member colours, handed out in join order within a room.
constexpr std::uint32_t kMemberColors[] = {0xE06C75, 0x61AFEF, 0x98C379, 0xE5C07B,
                                           0xC678DD, 0x56B6C2, 0xD19A66, 0xBE5046};

std::int64_t now_s() { return QDateTime::currentSecsSinceEpoch(); }

// The UTF-8 length of a text the socket decoded from UTF-8.
std::uint64_t utf8_size(const QString& text) {
    std::uint64_t bytes = 0;
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        bytes += unit < 0x80 ? 1 : unit < 0x800 ? 2 : (c.isSurrogate() ? 2 : 3);  // a pair is 4
    }
    return bytes;
}

void send_text(QWebSocket* socket, const std::string& text) { socket->sendTextMessage(QString::fromStdString(text)); }

// Whether `web_socket` was upgraded from `tcp`: the same peer address and port on one listener.
bool same_connection(const QTcpSocket* tcp, const QWebSocket* web_socket) {
    return tcp->peerPort() != 0 && tcp->peerPort() == web_socket->peerPort() &&
           tcp->peerAddress() == web_socket->peerAddress();
}

// What new host bindings are counted by: an IPv4 address, or the /64 network of an IPv6 one (a
// single site is usually given a whole /64).
std::string client_key(const QHostAddress& address) {
    bool v4 = false;
    const quint32 ipv4 = address.toIPv4Address(&v4);
    if (v4) return QHostAddress(ipv4).toString().toStdString();
    Q_IPV6ADDR bytes = address.toIPv6Address();
    for (int i = 8; i < 16; ++i) bytes[i] = 0;
    return QHostAddress(bytes).toString().toStdString() + "/64";
}

}  // namespace

struct RelayServer::Peer {
    QWebSocket* socket = nullptr;
    QTcpSocket* tcp = nullptr;  // the accepted connection it was upgraded from
    std::string id;
    std::string room;  // empty until the join
    std::string name;
    std::uint32_t color = 0;
    bool joined = false;
    bool dropping = false;             // being closed by the relay: it neither sends nor receives any more
    std::uint64_t incoming_bytes = 0;  // of the message whose frames are arriving

    // What was handed to the socket and has not reached the network: one size per message, oldest
    // first; the first is the one being written, of which `head_written` bytes are out.
    std::deque<std::uint64_t> queued;
    std::uint64_t queued_bytes = 0;
    std::uint64_t head_written = 0;
    QElapsedTimer since_progress;  // since bytes last reached the network
    bool watched = false;          // a reading check is pending

    // The bytes waiting behind the message being written: what the peer has failed to take so far.
    std::uint64_t behind() const { return queued.empty() ? 0 : queued_bytes - queued.front(); }
};

struct RelayServer::Room {
    std::string name;
    std::vector<std::string> members;  // peer ids in join order
    std::optional<std::string> host;
    std::size_t joins = 0;  // colours rotate by it
};

// Accepts TCP connections and hands each to the relay before anything is read from it.
class RelayServer::Listener final : public QTcpServer {
public:
    explicit Listener(RelayServer& relay) : relay_(relay) {}

protected:
    void incomingConnection(qintptr descriptor) override { relay_.on_accepted(descriptor); }

private:
    RelayServer& relay_;
};

Result<RelayOptions> parse_command_line(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription("Zanfold party relay");
    const QCommandLineOption help({"h", "help"}, "Show this help.");
    parser.addOption(help);
    const QCommandLineOption version("version", "Show the version.");
    parser.addOption(version);
    parser.addOption({"address", "Address to listen on (default 127.0.0.1).", "address", "127.0.0.1"});
    parser.addOption({"port", "Port to listen on; 0 picks a free one (default 8787).", "port", "8787"});
    parser.addOption({"cert", "PEM certificate file; with --key the relay serves wss.", "file"});
    parser.addOption({"key", "PEM private key file for --cert.", "file"});
    parser.addOption({"test-hooks", "Accept test_inject messages (for tests only)."});
    const RelayOptions defaults;
    parser.addOption({"max-backlog",
                      "Bytes that may wait for one peer behind the message being written to it (default 4 MiB): "
                      "a peer with more waiting is dropped when it reads nothing for --read-timeout, and at once "
                      "with more than this and --max-message waiting.",
                      "bytes", QString::number(defaults.max_backlog_bytes)});
    parser.addOption({"join-timeout", "Milliseconds a connection has to join (default 10000).", "ms",
                      QString::number(defaults.join_timeout_ms)});
    parser.addOption({"max-connections", "Open connections at most, upgraded or not (default 1000).", "count",
                      QString::number(defaults.max_connections)});
    parser.addOption({"max-connections-per-address",
                      "Open connections one client address may hold (behind --trusted-proxy: the client it "
                      "names), so that one address cannot take every place (default 100).",
                      "count", QString::number(defaults.max_connections_per_address)});
    parser.addOption({"read-timeout",
                      "Milliseconds a peer with more than --max-backlog waiting may read nothing (default 10000).",
                      "ms", QString::number(defaults.read_timeout_ms)});
    parser.addOption({"state",
                      "File that keeps each room's host token digest across restarts "
                      "(default $XDG_STATE_HOME/zanfold-relay/state.json).",
                      "file"});
    parser.addOption({"max-bound-rooms", "Rooms whose host token is kept at most (default 10000).", "count",
                      QString::number(defaults.max_bound_rooms)});
    parser.addOption({"max-message",
                      "Bytes of one message a peer may send; a larger one closes its sender "
                      "(default and most 67108608, what clients accept once forwarded).",
                      "bytes", QString::number(defaults.max_message_bytes)});
    parser.addOption({"max-queued",
                      "Bytes that may wait unsent for all peers together; past it the peers with the largest "
                      "backlog are dropped first (default 128 MiB).",
                      "bytes", QString::number(defaults.max_queued_bytes)});
    parser.addOption({"trusted-proxy",
                      "A proxy in front, which sets X-Forwarded-For: its connections count as that client for "
                      "--binds-per-hour and --max-connections-per-address. May be given more than once.",
                      "address"});
    parser.addOption({"binds-per-hour",
                      "New rooms one client address may bind a host token to in an hour (default 10).", "count",
                      QString::number(defaults.binds_per_hour)});
    if (!parser.parse(arguments)) return Result<RelayOptions>::failure(parser.errorText().toStdString());
    if (parser.isSet(help) || parser.isSet(version)) {
        RelayOptions answer;
        answer.answer =
            parser.isSet(help) ? parser.helpText().toStdString() : fmt::format("zanfold-relay {}\n", ZANFOLD_VERSION);
        return answer;
    }
    if (!parser.positionalArguments().isEmpty()) {
        return Result<RelayOptions>::failure(
            fmt::format("unexpected argument `{}`", parser.positionalArguments().first().toStdString()));
    }
    RelayOptions options;
    const QString address = parser.value("address");
    if (!options.address.setAddress(address)) {
        return Result<RelayOptions>::failure(fmt::format("not an IP address: `{}`", address.toStdString()));
    }
    bool ok = false;
    const uint port = parser.value("port").toUInt(&ok);
    if (!ok || port > 65535) {
        return Result<RelayOptions>::failure(
            fmt::format("not a port number: `{}`", parser.value("port").toStdString()));
    }
    options.port = static_cast<std::uint16_t>(port);
    options.cert_path = parser.value("cert");
    options.key_path = parser.value("key");
    if (options.cert_path.isEmpty() != options.key_path.isEmpty()) {
        return Result<RelayOptions>::failure("--cert and --key go together");
    }
    // Plain WebSocket carries host tokens in clear, so it is served to this machine only.
    if (options.cert_path.isEmpty() && !options.address.isLoopback()) {
        return Result<RelayOptions>::failure(fmt::format(
            "plain ws is served on loopback only; give --cert and --key to listen on {}", address.toStdString()));
    }
    for (const QString& proxy : parser.values("trusted-proxy")) {
        QHostAddress trusted;
        if (!trusted.setAddress(proxy)) {
            return Result<RelayOptions>::failure(fmt::format("not an IP address: `{}`", proxy.toStdString()));
        }
        options.trusted_proxies.push_back(trusted);
    }
    options.test_hooks = parser.isSet("test-hooks");
    // The limits are positive whole numbers up to a most; the refusal says which of the two was missed.
    const auto positive = [&](const char* name, std::uint64_t most) -> Result<std::uint64_t> {
        bool number = false;
        const QString text = parser.value(name);
        const qulonglong value = text.toULongLong(&number);
        if (!number || value == 0) {
            return Result<std::uint64_t>::failure(
                fmt::format("--{} needs a positive whole number, not `{}`", name, text.toStdString()));
        }
        if (value > most) {
            return Result<std::uint64_t>::failure(fmt::format("--{} is at most {}, not {}", name, most, value));
        }
        return value;
    };
    const std::pair<const char*, std::uint64_t> limits[] = {{"max-backlog", 1ull << 40},
                                                            {"join-timeout", 24ull * 3600 * 1000},
                                                            {"max-connections", 1u << 20},
                                                            {"read-timeout", 24ull * 3600 * 1000},
                                                            {"max-bound-rooms", kMostBoundRooms},
                                                            {"max-message", kMaxMessageBytes},
                                                            {"max-queued", 1ull << 40},
                                                            {"binds-per-hour", kMostBoundRooms},
                                                            {"max-connections-per-address", 1u << 20}};
    std::uint64_t values[std::size(limits)] = {};
    for (std::size_t i = 0; i < std::size(limits); ++i) {
        auto value = positive(limits[i].first, limits[i].second);
        if (!value.has_value()) return Result<RelayOptions>::failure(value.error());
        values[i] = value.value();
    }
    options.max_backlog_bytes = values[0];
    options.join_timeout_ms = static_cast<int>(values[1]);
    options.max_connections = static_cast<std::size_t>(values[2]);
    options.read_timeout_ms = static_cast<int>(values[3]);
    options.max_bound_rooms = static_cast<std::size_t>(values[4]);
    options.max_message_bytes = values[5];
    options.max_queued_bytes = values[6];
    options.binds_per_hour = static_cast<std::size_t>(values[7]);
    options.max_connections_per_address = static_cast<std::size_t>(values[8]);
    if (parser.isSet("state")) {
        options.state_path = std::filesystem::path(parser.value("state").toStdString());
        if (options.state_path.empty() || !options.state_path.has_filename()) {
            return Result<RelayOptions>::failure("--state needs a file name");
        }
    } else {
        auto path = default_state_path();
        if (!path) return Result<RelayOptions>::failure(path.error());
        options.state_path = std::move(path).value();
    }
    return options;
}

RelayServer::RelayServer(RelayOptions options)
    : options_(std::move(options)), bindings_(options_.state_path, options_.max_bound_rooms, options_.binds_per_hour) {}

RelayServer::~RelayServer() {
    for (auto& [socket, peer] : peers_) {
        QObject::disconnect(socket, nullptr, nullptr, nullptr);
        socket->abort();
        socket->deleteLater();
    }
    if (bindings_.dirty()) save_bindings();
    // Connections still in their upgrade go first, while the count they lower is still there.
    server_.reset();
    listener_.reset();
}

Result<void> RelayServer::listen() {
    auto loaded = bindings_.load(now_s());
    if (!loaded) return Result<void>::failure(loaded.error());
    if (loaded.value()) std::fprintf(stderr, "zanfold-relay: %s\n", loaded.value()->c_str());
    const bool secure = !options_.cert_path.isEmpty();
    if (secure) {
        QFile cert_file(options_.cert_path);
        if (!cert_file.open(QIODevice::ReadOnly)) {
            return Result<void>::failure(fmt::format("cannot read certificate `{}`: {}",
                                                     options_.cert_path.toStdString(),
                                                     cert_file.errorString().toStdString()));
        }
        QSslCertificate cert(&cert_file, QSsl::Pem);
        if (cert.isNull()) {
            return Result<void>::failure(
                fmt::format("`{}` holds no PEM certificate", options_.cert_path.toStdString()));
        }
        QFile key_file(options_.key_path);
        if (!key_file.open(QIODevice::ReadOnly)) {
            return Result<void>::failure(fmt::format("cannot read key `{}`: {}", options_.key_path.toStdString(),
                                                     key_file.errorString().toStdString()));
        }
        const QByteArray key_pem = key_file.readAll();
        QSslKey key(key_pem, QSsl::Rsa, QSsl::Pem);
        if (key.isNull()) key = QSslKey(key_pem, QSsl::Ec, QSsl::Pem);
        if (key.isNull()) {
            return Result<void>::failure(fmt::format("`{}` holds no PEM private key", options_.key_path.toStdString()));
        }
        tls_ = std::make_unique<QSslConfiguration>(QSslConfiguration::defaultConfiguration());
        tls_->setLocalCertificate(cert);
        tls_->setPrivateKey(key);
        tls_->setPeerVerifyMode(QSslSocket::VerifyNone);  // clients offer no certificate
    }
    // The relay accepts the TCP connections itself, so that each counts from its accept; the
    // WebSocket server only upgrades what it is handed.
    server_ = std::make_unique<QWebSocketServer>("zanfold-relay", QWebSocketServer::NonSecureMode);
    server_->setHandshakeTimeout(options_.join_timeout_ms);
    QObject::connect(server_.get(), &QWebSocketServer::newConnection, [this] { on_new_connection(); });
    listener_ = std::make_unique<Listener>(*this);
    // A burst of connections (the members of every room after a relay restart) waits in the
    // kernel's queue rather than having its handshakes dropped; the kernel caps it further.
    listener_->setListenBacklogSize(static_cast<int>(std::min<std::size_t>(options_.max_connections, 4096)));
    if (!listener_->listen(options_.address, options_.port)) {
        return Result<void>::failure(fmt::format("cannot listen on {}:{}: {}",
                                                 options_.address.toString().toStdString(), options_.port,
                                                 listener_->errorString().toStdString()));
    }
    save_timer_ = std::make_unique<QTimer>();
    save_timer_->setSingleShot(true);
    QObject::connect(save_timer_.get(), &QTimer::timeout, [this] { save_bindings(); });
    maintenance_timer_ = std::make_unique<QTimer>();
    QObject::connect(maintenance_timer_.get(), &QTimer::timeout, [this] {
        bindings_.expire(now_s());
        // A present host's time in the file moves on, so that a crash costs at most one interval.
        for (const auto& [name, room] : rooms_) {
            if (room.host) bindings_.host_present(name, true, now_s());
        }
        save_bindings_soon();
    });
    maintenance_timer_->start(kMaintenanceIntervalMs);
    save_bindings_soon();
    return Result<void>::success();
}

void RelayServer::save_bindings_soon() {
    if (!bindings_.dirty() || save_timer_->isActive()) return;
    const std::int64_t since = QDateTime::currentMSecsSinceEpoch() - last_save_ms_;
    if (since >= kSaveIntervalMs || since < 0) {
        save_bindings();
    } else {
        save_timer_->start(static_cast<int>(kSaveIntervalMs - since));
    }
}

void RelayServer::save_bindings() {
    last_save_ms_ = QDateTime::currentMSecsSinceEpoch();
    auto saved = bindings_.save(now_s());
    if (!saved) std::fprintf(stderr, "zanfold-relay: host bindings not saved: %s\n", saved.error().c_str());
}

std::uint16_t RelayServer::port() const { return listener_ ? listener_->serverPort() : 0; }

QString RelayServer::url() const {
    if (!listener_) return {};
    return QStringLiteral("%1://%2:%3")
        .arg(options_.cert_path.isEmpty() ? "ws" : "wss", listener_->serverAddress().toString())
        .arg(port());
}

std::size_t RelayServer::room_count() const { return rooms_.size(); }

std::size_t RelayServer::connection_count() const { return open_sockets_; }

std::string RelayServer::new_peer_id() {
    for (;;) {
        quint64 bits = QRandomGenerator::system()->generate64();
        std::string id = fmt::format("{:016x}", bits);
        if (!by_id_.contains(id)) return id;
    }
}

void RelayServer::on_accepted(qintptr descriptor) {
    const int fd = static_cast<int>(descriptor);
    sockaddr_storage from{};
    socklen_t from_size = sizeof from;
    QHostAddress address;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&from), &from_size) == 0) {
        address.setAddress(reinterpret_cast<const sockaddr*>(&from));
    }
    // A trusted proxy carries many clients; each is counted by the address it names, once its
    // upgrade request is read.
    const bool proxied = is_trusted_proxy(address);
    const std::string key = client_key(address);
    const auto held = per_address_.find(key);
    const bool address_full =
        !proxied && held != per_address_.end() && held->second >= options_.max_connections_per_address;
    if (open_sockets_ >= options_.max_connections || address_full) {
        // Refused before anything is read, so a flood of idle sockets holds no descriptors. A plain
        // connection is told why in the status line, which a WebSocket client shows.
        if (!tls_) {
            const std::string reason = address_full ? address_full_reason()
                                                    : fmt::format("too many connections: this relay serves at most {}",
                                                                  options_.max_connections);
            const std::string answer =
                fmt::format("HTTP/1.1 503 {}\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", reason);
            [[maybe_unused]] const ssize_t sent = ::send(fd, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            ::shutdown(fd, SHUT_WR);
        }
        ::close(fd);
        return;
    }
    QTcpSocket* socket = nullptr;
    if (tls_) {
        auto* tls_socket = new QSslSocket(listener_.get());
        tls_socket->setSslConfiguration(*tls_);
        socket = tls_socket;
    } else {
        socket = new QTcpSocket(listener_.get());
    }
    if (!socket->setSocketDescriptor(descriptor)) {
        ::close(static_cast<int>(descriptor));
        delete socket;
        return;
    }
    ++open_sockets_;
    QObject::connect(socket, &QObject::destroyed, listener_.get(), [this, socket] {
        --open_sockets_;
        tcp_of_.erase(socket);
    });
    if (!proxied) count_for_address(socket, key);
    // The join timeout counts from here, over the TLS handshake and the upgrade too, so that a
    // socket that sends nothing, or a header line now and then, gives its place up in time.
    QTimer::singleShot(options_.join_timeout_ms, socket, [this, socket] { on_join_time_up(socket); });
    auto* tls_socket = qobject_cast<QSslSocket*>(socket);
    if (!tls_socket) {
        server_->handleConnection(socket);
        return;
    }
    QObject::connect(tls_socket, &QSslSocket::encrypted, server_.get(),
                     [this, tls_socket] { server_->handleConnection(tls_socket); });
    QObject::connect(tls_socket, &QAbstractSocket::disconnected, tls_socket, [tls_socket] {
        if (!tls_socket->isEncrypted()) tls_socket->deleteLater();
    });
    tls_socket->startServerEncryption();
}

bool RelayServer::count_for_address(QTcpSocket* socket, const std::string& key) {
    std::size_t& held = per_address_[key];
    if (held >= options_.max_connections_per_address) return false;
    ++held;
    QObject::connect(socket, &QObject::destroyed, listener_.get(), [this, key] {
        auto found = per_address_.find(key);
        if (found != per_address_.end() && --found->second == 0) per_address_.erase(found);
    });
    return true;
}

void RelayServer::on_join_time_up(QTcpSocket* socket) {
    // An upgraded connection is a peer's; one the upgrade did not tell is looked for by its addresses,
    // so that a peer's connection is never taken for an unfinished one.
    auto upgraded = tcp_of_.find(socket);
    auto found = upgraded == tcp_of_.end() ? peers_.end() : peers_.find(upgraded->second);
    if (found == peers_.end()) {
        found = std::find_if(peers_.begin(), peers_.end(),
                             [&](const auto& entry) { return same_connection(socket, entry.first); });
    }
    if (found == peers_.end()) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    Peer& peer = *found->second;
    if (peer.joined || peer.dropping) return;
    drop(peer, QWebSocketProtocol::CloseCodePolicyViolated,
         QStringLiteral("no join within %1 ms").arg(options_.join_timeout_ms));
}

void RelayServer::on_new_connection() {
    while (QWebSocket* socket = server_->nextPendingConnection()) {
        socket->setMaxAllowedIncomingMessageSize(options_.max_message_bytes + kMaxFrameBytes);
        socket->setMaxAllowedIncomingFrameSize(kMaxFrameBytes);
        auto peer = std::make_unique<Peer>();
        peer->socket = socket;
        // The WebSocket keeps the accepted socket it came from; that one carries the join timeout.
        for (QTcpSocket* tcp : listener_->findChildren<QTcpSocket*>(Qt::FindDirectChildrenOnly)) {
            if (!same_connection(tcp, socket) || tcp_of_.contains(tcp)) continue;
            peer->tcp = tcp;
            tcp_of_.emplace(tcp, socket);
            // Frames are small and latency matters more than packet count: no Nagle delay.
            tcp->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            break;
        }
        peer->id = new_peer_id();
        Peer* raw = peer.get();
        // Through a trusted proxy the client is known now, from the request the proxy forwarded.
        const bool over_share = raw->tcp && is_trusted_proxy(socket->peerAddress()) &&
                                !count_for_address(raw->tcp, client_key(client_address(*raw)));
        by_id_.emplace(raw->id, raw);
        peers_.emplace(socket, std::move(peer));
        QObject::connect(socket, &QWebSocket::textFrameReceived,
                         [this, raw](const QString& frame, bool last) { on_frame(*raw, frame, last); });
        QObject::connect(socket, &QWebSocket::textMessageReceived,
                         [this, raw](const QString& text) { on_text(*raw, text); });
        QObject::connect(socket, &QWebSocket::bytesWritten, [this, raw](qint64 bytes) { on_written(*raw, bytes); });
        raw->since_progress.start();
        QObject::connect(socket, &QWebSocket::binaryMessageReceived, [this, raw](const QByteArray&) {
            send_notice(*raw, "warn", "binary messages are not relayed");
        });
        // Queued, so that a close the relay starts never ends a peer while a handler still uses it.
        QObject::connect(
            socket, &QWebSocket::disconnected, socket, [this, socket] { on_closed(socket); }, Qt::QueuedConnection);
        if (over_share) {
            drop(*raw, QWebSocketProtocol::CloseCodePolicyViolated, QString::fromStdString(address_full_reason()));
        }
    }
}

void RelayServer::on_text(Peer& peer, const QString& text) {
    if (peer.dropping) return;
    const std::string utf8 = text.toStdString();
    auto message = parse_client_message(utf8, options_.test_hooks);
    if (!message.has_value()) {
        send_notice(peer, "error", fmt::format("bad message: {}", message.error()));
        if (!peer.joined && !peer.dropping) drop(peer, QWebSocketProtocol::CloseCodeProtocolError, "join first");
        return;
    }
    if (auto* join = std::get_if<ClientJoin>(&message.value())) {
        if (peer.joined) {
            send_notice(peer, "warn", "already joined; a connection stays in one room");
            return;
        }
        handle_join(peer, join->room, join->name, join->host_token);
        return;
    }
    if (!peer.joined) {
        send_notice(peer, "error", "the first message must be a join");
        if (!peer.dropping) drop(peer, QWebSocketProtocol::CloseCodeProtocolError, "join first");
        return;
    }
    if (auto* send = std::get_if<ClientSend>(&message.value())) {
        handle_send(peer, send->to, send->payload_json);
    } else if (auto* inject = std::get_if<ClientInject>(&message.value())) {
        handle_inject(peer, inject->to, inject->mode, inject->text);
    }
}

void RelayServer::handle_join(Peer& peer, const std::string& room_name, const std::string& name,
                              const std::optional<std::string>& host_token) {
    if (room_name.empty() || room_name.size() > kMaxRoomBytes || name.size() > kMaxNameBytes) {
        send_notice(peer, "error", "a room is 1 to 256 bytes and a name at most 256 bytes");
        if (!peer.dropping) drop(peer, QWebSocketProtocol::CloseCodePolicyViolated, "bad join");
        return;
    }
    bool becomes_host = false;
    if (host_token) {
        switch (bindings_.claim(room_name, *host_token, client_key(client_address(peer)), now_s())) {
            case HostClaim::Host: becomes_host = true; break;
            case HostClaim::Mismatch: refuse_join(peer, party::kHostTokenRefused); return;
            case HostClaim::Full:
                refuse_join(peer, fmt::format("this relay keeps host tokens for at most {} rooms; try later",
                                              options_.max_bound_rooms));
                return;
            case HostClaim::TooMany:
                refuse_join(peer, fmt::format("this relay binds at most {} new rooms an hour to one address; try later",
                                              options_.binds_per_hour));
                return;
        }
    }
    Room& room = rooms_[room_name];
    room.name = room_name;
    peer.joined = true;
    peer.room = room_name;
    peer.name = name;
    peer.color = kMemberColors[room.joins++ % std::size(kMemberColors)];

    std::vector<MemberInfo> others;
    for (const std::string& id : room.members) {
        if (Peer* other = member(room_name, id)) others.push_back({other->id, other->name, other->color});
    }
    room.members.push_back(peer.id);
    // Which rooms a relay serves, for its operator: by digest, as the state file names them.
    std::fprintf(stderr, "zanfold-relay: room %s: %s joined, %zu member(s)\n", room_digest(room_name).c_str(),
                 becomes_host ? "host" : "peer", room.members.size());
    if (becomes_host) {
        room.host = peer.id;
        bindings_.host_present(room_name, true, now_s());
        save_bindings_soon();
    }

    const std::string joined = peer_joined_text({peer.id, peer.name, peer.color});
    const std::string host_changed = becomes_host ? host_changed_text(peer.id) : std::string();
    deliver(peer, welcome_text(peer.id, room_name, others, room.host));
    // A delivery may drop a member and with the last one the room: each is looked up afresh.
    for (const MemberInfo& other : others) {
        if (Peer* target = member(room_name, other.peer_id)) deliver(*target, joined);
        if (!becomes_host) continue;
        if (Peer* target = member(room_name, other.peer_id)) deliver(*target, host_changed);
    }
}

void RelayServer::handle_send(Peer& peer, const std::optional<std::string>& to, const std::string& payload_json) {
    // A peer sending to itself would only fill its own backlog: nothing is delivered.
    if (to && *to == peer.id) return;
    const std::string room_name = peer.room;
    const std::string forwarded = forwarded_text(peer.id, payload_json);
    if (to) {
        Peer* target = member(room_name, *to);
        if (!target) {
            send_notice(peer, "warn", fmt::format("no peer `{}` in this room", *to));
            return;
        }
        deliver(*target, forwarded);
        return;
    }
    auto room = rooms_.find(room_name);
    if (room == rooms_.end()) return;
    const std::vector<std::string> ids = room->second.members;
    for (const std::string& id : ids) {
        if (id == peer.id) continue;
        if (Peer* target = member(room_name, id)) deliver(*target, forwarded);
    }
}

void RelayServer::handle_inject(Peer& peer, const std::string& to, const std::string& mode, const std::string& text) {
    Peer* target = member(peer.room, to);
    if (!target) {
        send_notice(peer, "warn", fmt::format("no peer `{}` in this room", to));
        return;
    }
    QWebSocket* socket = target->socket;
    if (mode == "text") {
        send_text(socket, text);
    } else if (mode == "binary") {
        socket->sendBinaryMessage(QByteArray::fromStdString(text));
    } else if (mode == "ping") {
        socket->ping(QByteArray::fromStdString(text));
    } else if (mode == "close") {
        socket->close(QWebSocketProtocol::CloseCodeNormal, QString::fromStdString(text));
    } else if (mode == "abort") {
        socket->abort();
    } else {
        send_notice(peer, "warn", fmt::format("unknown inject mode `{}`", mode));
    }
}

void RelayServer::send_notice(Peer& peer, const char* level, const std::string& text) {
    deliver(peer, notice_text(level, text));
}

void RelayServer::refuse_join(Peer& peer, std::string_view reason) {
    send_notice(peer, "error", fmt::format("{}: not joined", reason));
    drop(peer, QWebSocketProtocol::CloseCodePolicyViolated, QString::fromUtf8(reason.data(), qsizetype(reason.size())));
}

void RelayServer::deliver(Peer& peer, const std::string& text) {
    if (peer.dropping) return;
    const qint64 before = peer.socket->bytesToWrite();
    send_text(peer.socket, text);
    const qint64 added = peer.socket->bytesToWrite() - before;
    if (added > 0) {
        // A peer's time to take what waits for it starts when something waits.
        if (peer.queued.empty()) peer.since_progress.restart();
        peer.queued.push_back(static_cast<std::uint64_t>(added));
        peer.queued_bytes += static_cast<std::uint64_t>(added);
        queued_total_ += static_cast<std::uint64_t>(added);
    }
    // The message being written never counts: only what piles up behind it while the peer reads
    // too little. Past one largest message more than the limit, the relay does not wait.
    if (peer.behind() > options_.max_backlog_bytes + options_.max_message_bytes) {
        cut_off(peer);
    } else if (peer.behind() > options_.max_backlog_bytes && !peer.watched) {
        peer.watched = true;
        QWebSocket* socket = peer.socket;
        QTimer::singleShot(options_.read_timeout_ms, socket, [this, socket] { check_reading(socket); });
    }
    if (queued_total_ > options_.max_queued_bytes) bound_queued_bytes();
}

void RelayServer::bound_queued_bytes() {
    // Peers already closing hold what they had only for their closing grace: the rest must fit.
    const auto waiting_total = [&] {
        std::uint64_t total = 0;
        for (const auto& [socket, peer] : peers_) total += peer->dropping ? 0 : peer->queued_bytes;
        return total;
    };
    if (waiting_total() <= options_.max_queued_bytes) return;
    std::vector<Peer*> waiting;
    for (auto& [socket, peer] : peers_) {
        if (!peer->dropping && peer->queued_bytes > 0) waiting.push_back(peer.get());
    }
    // A peer that reads keeps its backlog small: the largest backlogs are those of peers that stopped.
    std::sort(waiting.begin(), waiting.end(),
              [](const Peer* a, const Peer* b) { return a->queued_bytes > b->queued_bytes; });
    for (Peer* peer : waiting) {
        // Telling a room that a peer left queues a little for the others, and may cut off more.
        if (waiting_total() <= options_.max_queued_bytes) break;
        if (peer->dropping) continue;
        std::fprintf(stderr, "zanfold-relay: queued bytes over --max-queued %llu: a peer with %llu waiting cut off\n",
                     static_cast<unsigned long long>(options_.max_queued_bytes),
                     static_cast<unsigned long long>(peer->queued_bytes));
        cut_off(*peer);
    }
}

void RelayServer::cut_off(Peer& peer) {
    if (peer.dropping) return;
    peer.dropping = true;
    // A close frame would wait behind everything the peer does not take: the connection is reset,
    // and with it goes what was queued for it.
    queued_total_ -= peer.queued_bytes;
    peer.queued.clear();
    peer.queued_bytes = 0;
    peer.head_written = 0;
    peer.socket->abort();
    leave_room(peer);
}

void RelayServer::on_written(Peer& peer, qint64 bytes) {
    peer.since_progress.restart();
    auto left = static_cast<std::uint64_t>(std::max<qint64>(bytes, 0));
    while (left > 0 && !peer.queued.empty()) {
        const std::uint64_t take = std::min(left, peer.queued.front() - peer.head_written);
        peer.head_written += take;
        left -= take;
        if (peer.head_written == peer.queued.front()) {
            peer.queued_bytes -= peer.queued.front();
            queued_total_ -= peer.queued.front();
            peer.queued.pop_front();
            peer.head_written = 0;
        }
    }
}

void RelayServer::check_reading(QWebSocket* socket) {
    auto found = peers_.find(socket);
    if (found == peers_.end()) return;
    Peer& peer = *found->second;

    peer.watched = false;
    if (peer.dropping || peer.behind() <= options_.max_backlog_bytes) return;
    const qint64 idle_ms = peer.since_progress.elapsed();
    if (idle_ms >= options_.read_timeout_ms) {
        cut_off(peer);
        return;
    }
    // It read a while ago: it has the rest of its time from then.
    peer.watched = true;
    QTimer::singleShot(static_cast<int>(options_.read_timeout_ms - idle_ms), socket,
                       [this, socket] { check_reading(socket); });
}

void RelayServer::on_frame(Peer& peer, const QString& frame, bool last) {
    if (peer.dropping) return;
    peer.incoming_bytes += utf8_size(frame);
    if (peer.incoming_bytes > options_.max_message_bytes) {
        drop(peer, QWebSocketProtocol::CloseCodeTooMuchData,
             QStringLiteral("message too large: this relay forwards at most %1 bytes").arg(options_.max_message_bytes));
        return;
    }
    if (last) peer.incoming_bytes = 0;
}

void RelayServer::drop(Peer& peer, int code, const QString& reason) {
    if (peer.dropping) return;
    peer.dropping = true;
    leave_room(peer);
    QWebSocket* socket = peer.socket;
    QTimer::singleShot(kCloseGraceMs, socket, [socket] { socket->abort(); });
    // Last: closing may end the connection at once, and with it `peer`.
    socket->close(static_cast<QWebSocketProtocol::CloseCode>(code), reason);
}

void RelayServer::leave_room(Peer& peer) {
    if (!peer.joined) return;
    peer.joined = false;
    const std::string room_name = std::exchange(peer.room, std::string());
    auto room_it = rooms_.find(room_name);
    if (room_it == rooms_.end()) return;
    Room& room = room_it->second;
    std::erase(room.members, peer.id);
    if (room.host == peer.id) {
        room.host.reset();
        bindings_.host_present(room_name, false, now_s());
        save_bindings_soon();
    }
    if (room.members.empty()) {
        rooms_.erase(room_it);  // its host binding stays
        return;
    }
    const std::string left = peer_left_text(peer.id);
    const std::vector<std::string> ids = room.members;
    for (const std::string& id : ids) {
        if (Peer* other = member(room_name, id)) deliver(*other, left);
    }
}

bool RelayServer::is_trusted_proxy(const QHostAddress& address) const {
    return std::any_of(options_.trusted_proxies.begin(), options_.trusted_proxies.end(),
                       [&](const QHostAddress& proxy) { return proxy.isEqual(address); });
}

std::string RelayServer::address_full_reason() const {
    return fmt::format("too many connections from your address: this relay serves at most {} from one address",
                       options_.max_connections_per_address);
}

QHostAddress RelayServer::client_address(const Peer& peer) const {
    const QHostAddress from = peer.socket->peerAddress();
    if (!is_trusted_proxy(from)) return from;
    // The proxy sets the header itself; were a client's kept before it, the proxy's entry is the last.
    const QByteArray forwarded = peer.socket->request().rawHeader("X-Forwarded-For");
    QHostAddress client;
    if (client.setAddress(QString::fromLatin1(forwarded.split(',').last().trimmed()))) return client;
    return from;
}

RelayServer::Peer* RelayServer::member(const std::string& room, const std::string& peer_id) {
    auto found = by_id_.find(peer_id);
    if (found == by_id_.end() || found->second->room != room || found->second->dropping) return nullptr;
    return found->second;
}

void RelayServer::on_closed(QWebSocket* socket) {
    auto found = peers_.find(socket);
    if (found == peers_.end()) return;
    std::unique_ptr<Peer> peer = std::move(found->second);
    peers_.erase(found);
    by_id_.erase(peer->id);
    tcp_of_.erase(peer->tcp);
    QObject::disconnect(socket, nullptr, nullptr, nullptr);
    socket->deleteLater();
    peer->dropping = true;  // nothing more is sent to it while the others hear that it left
    queued_total_ -= peer->queued_bytes;
    leave_room(*peer);
}

}  // namespace zanfold::relay
