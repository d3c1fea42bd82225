#include "bin/zanfold_relay/relay_server.h"

#include <QCommandLineParser>
#include <QCryptographicHash>
#include <QFile>
#include <QRandomGenerator>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <fmt/format.h>

#include "bin/zanfold_relay/relay_protocol.h"

namespace zanfold::relay {

namespace {

// Limits on what one peer may send; the same sizes the app's client accepts.
constexpr quint64 kMaxMessageBytes = 64ull << 20;
constexpr quint64 kMaxFrameBytes = 16ull << 20;
constexpr std::size_t kMaxRoomBytes = 256;
constexpr std::size_t kMaxNameBytes = 256;
// How long a closed connection may take over its closing handshake before it is aborted.
constexpr int kCloseGraceMs = 2000;

// Member colours, handed out in join order within a room.
constexpr std::uint32_t kMemberColors[] = {0xE06C75, 0x61AFEF, 0x98C379, 0xE5C07B,
                                           0xC678DD, 0x56B6C2, 0xD19A66, 0xBE5046};

// A room keeps only a digest of its host token.
QByteArray token_digest(const std::string& token) {
    return QCryptographicHash::hash(QByteArray::fromStdString(token), QCryptographicHash::Sha256);
}

// Compares two digests without an early exit, so the time taken tells nothing about the token.
bool digests_equal(const QByteArray& a, const QByteArray& b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

void send_text(QWebSocket* socket, const std::string& text) { socket->sendTextMessage(QString::fromStdString(text)); }

}  // namespace

struct RelayServer::Peer {
    QWebSocket* socket = nullptr;
    std::string id;
    std::string room;  // empty until the join
    std::string name;
    std::uint32_t color = 0;
    bool joined = false;
    bool dropping = false;  // being closed by the relay: it neither sends nor receives any more
};

struct RelayServer::Room {
    std::string name;
    std::vector<std::string> members;  // peer ids in join order
    std::optional<std::string> host;
    QByteArray token_digest;  // empty until a join carries a token
    std::size_t joins = 0;    // colours rotate by it
};

Result<RelayOptions> parse_command_line(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription("Zanfold party relay");
    const QCommandLineOption help({"h", "help"}, "Show this help.");
    parser.addOption(help);
    parser.addOption({"address", "Address to listen on (default 127.0.0.1).", "address", "127.0.0.1"});
    parser.addOption({"port", "Port to listen on; 0 picks a free one (default 8787).", "port", "8787"});
    parser.addOption({"cert", "PEM certificate file; with --key the relay serves wss.", "file"});
    parser.addOption({"key", "PEM private key file for --cert.", "file"});
    parser.addOption({"test-hooks", "Accept test_inject messages (for tests only)."});
    const RelayOptions defaults;
    parser.addOption({"max-backlog", "Bytes that may wait unsent for one peer before it is dropped (default 4 MiB).",
                      "bytes", QString::number(defaults.max_backlog_bytes)});
    parser.addOption({"join-timeout", "Milliseconds a connection has to join (default 10000).", "ms",
                      QString::number(defaults.join_timeout_ms)});
    parser.addOption({"max-connections", "Open connections at most (default 1000).", "count",
                      QString::number(defaults.max_connections)});
    if (!parser.parse(arguments)) return Result<RelayOptions>::failure(parser.errorText().toStdString());
    if (parser.isSet(help)) return Result<RelayOptions>::failure(parser.helpText().toStdString());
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
    options.test_hooks = parser.isSet("test-hooks");
    // The limits are positive whole numbers.
    const auto positive = [&](const char* name, std::uint64_t most) -> std::optional<std::uint64_t> {
        bool number = false;
        const qulonglong value = parser.value(name).toULongLong(&number);
        if (!number || value == 0 || value > most) return std::nullopt;
        return value;
    };
    const std::pair<const char*, std::uint64_t> limits[] = {
        {"max-backlog", 1ull << 40}, {"join-timeout", 24ull * 3600 * 1000}, {"max-connections", 1u << 20}};
    std::uint64_t values[3] = {};
    for (std::size_t i = 0; i < std::size(limits); ++i) {
        const auto value = positive(limits[i].first, limits[i].second);
        if (!value) {
            return Result<RelayOptions>::failure(fmt::format("--{} needs a positive whole number, not `{}`",
                                                             limits[i].first,
                                                             parser.value(limits[i].first).toStdString()));
        }
        values[i] = *value;
    }
    options.max_backlog_bytes = values[0];
    options.join_timeout_ms = static_cast<int>(values[1]);
    options.max_connections = static_cast<std::size_t>(values[2]);
    return options;
}

RelayServer::RelayServer(RelayOptions options) : options_(std::move(options)) {}

RelayServer::~RelayServer() {
    for (auto& [socket, peer] : peers_) {
        QObject::disconnect(socket, nullptr, nullptr, nullptr);
        socket->abort();
        socket->deleteLater();
    }
}

Result<void> RelayServer::listen() {
    const bool secure = !options_.cert_path.isEmpty();
    server_ = std::make_unique<QWebSocketServer>(
        "zanfold-relay", secure ? QWebSocketServer::SecureMode : QWebSocketServer::NonSecureMode);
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
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(cert);
        tls.setPrivateKey(key);
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);  // clients offer no certificate
        server_->setSslConfiguration(tls);
    }
    QObject::connect(server_.get(), &QWebSocketServer::newConnection, [this] { on_new_connection(); });
    if (!server_->listen(options_.address, options_.port)) {
        return Result<void>::failure(fmt::format("cannot listen on {}:{}: {}",
                                                 options_.address.toString().toStdString(), options_.port,
                                                 server_->errorString().toStdString()));
    }
    return Result<void>::success();
}

std::uint16_t RelayServer::port() const { return server_ ? server_->serverPort() : 0; }

QString RelayServer::url() const {
    if (!server_) return {};
    return QStringLiteral("%1://%2:%3")
        .arg(options_.cert_path.isEmpty() ? "ws" : "wss", server_->serverAddress().toString())
        .arg(port());
}

std::size_t RelayServer::room_count() const { return rooms_.size(); }

std::size_t RelayServer::connection_count() const { return peers_.size(); }

std::string RelayServer::new_peer_id() {
    for (;;) {
        quint64 bits = QRandomGenerator::system()->generate64();
        std::string id = fmt::format("{:016x}", bits);
        if (!by_id_.contains(id)) return id;
    }
}

void RelayServer::on_new_connection() {
    while (QWebSocket* socket = server_->nextPendingConnection()) {
        if (peers_.size() >= options_.max_connections) {
            QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated,
                          QString::fromStdString(fmt::format("too many connections: this relay serves at most {}",
                                                             options_.max_connections)));
            QTimer::singleShot(kCloseGraceMs, socket, [socket] { socket->abort(); });
            continue;
        }
        socket->setMaxAllowedIncomingMessageSize(kMaxMessageBytes);
        socket->setMaxAllowedIncomingFrameSize(kMaxFrameBytes);
        // Frames are small and latency matters more than packet count: no Nagle delay.
        if (auto* tcp = socket->findChild<QTcpSocket*>()) tcp->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        auto peer = std::make_unique<Peer>();
        peer->socket = socket;
        peer->id = new_peer_id();
        Peer* raw = peer.get();
        by_id_.emplace(raw->id, raw);
        peers_.emplace(socket, std::move(peer));
        QObject::connect(socket, &QWebSocket::textMessageReceived,
                         [this, raw](const QString& text) { on_text(*raw, text); });
        QObject::connect(socket, &QWebSocket::binaryMessageReceived, [this, raw](const QByteArray&) {
            send_notice(*raw, "warn", "binary messages are not relayed");
        });
        // Queued, so that a close the relay starts never ends a peer while a handler still uses it.
        QObject::connect(
            socket, &QWebSocket::disconnected, socket, [this, socket] { on_closed(socket); }, Qt::QueuedConnection);
        // The timer goes with the socket, so it never fires for a connection already gone.
        QTimer::singleShot(options_.join_timeout_ms, socket, [this, socket] {
            auto found = peers_.find(socket);
            if (found == peers_.end() || found->second->joined || found->second->dropping) return;
            drop(*found->second, QWebSocketProtocol::CloseCodePolicyViolated,
                 QStringLiteral("no join within %1 ms").arg(options_.join_timeout_ms));
        });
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
    Room& room = rooms_[room_name];
    room.name = room_name;
    bool becomes_host = false;
    if (host_token) {
        const QByteArray digest = token_digest(*host_token);
        if (room.token_digest.isEmpty()) room.token_digest = digest;
        becomes_host = digests_equal(digest, room.token_digest);
        if (!becomes_host) send_notice(peer, "warn", "host token does not match this room; joined as a guest");
    }
    peer.joined = true;
    peer.room = room_name;
    peer.name = name;
    peer.color = kMemberColors[room.joins++ % std::size(kMemberColors)];

    std::vector<MemberInfo> others;
    for (const std::string& id : room.members) {
        if (Peer* other = member(room_name, id)) others.push_back({other->id, other->name, other->color});
    }
    room.members.push_back(peer.id);
    if (becomes_host) room.host = peer.id;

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

void RelayServer::deliver(Peer& peer, const std::string& text) {
    if (peer.dropping) return;
    // One message always fits into an empty backlog, whatever its size; the limit bounds what piles up.
    const qint64 pending = peer.socket->bytesToWrite();
    if (pending > 0 && static_cast<std::uint64_t>(pending) + text.size() > options_.max_backlog_bytes) {
        drop(peer, QWebSocketProtocol::CloseCodePolicyViolated,
             QStringLiteral("send backlog over %1 bytes: the peer does not read").arg(options_.max_backlog_bytes));
        return;
    }
    send_text(peer.socket, text);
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
    if (room.host == peer.id) room.host.reset();
    if (room.members.empty()) {
        rooms_.erase(room_it);  // the token goes with the room
        return;
    }
    const std::string left = peer_left_text(peer.id);
    const std::vector<std::string> ids = room.members;
    for (const std::string& id : ids) {
        if (Peer* other = member(room_name, id)) deliver(*other, left);
    }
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
    socket->deleteLater();
    peer->dropping = true;  // nothing more is sent to it while the others hear that it left
    leave_room(*peer);
}

}  // namespace zanfold::relay
