#include "bin/zanfold_relay/relay_server.h"

#include <QCommandLineParser>
#include <QCryptographicHash>
#include <QFile>
#include <QRandomGenerator>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTcpSocket>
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

std::string RelayServer::new_peer_id() {
    for (;;) {
        quint64 bits = QRandomGenerator::system()->generate64();
        std::string id = fmt::format("{:016x}", bits);
        if (!by_id_.contains(id)) return id;
    }
}

void RelayServer::on_new_connection() {
    while (QWebSocket* socket = server_->nextPendingConnection()) {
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
        QObject::connect(socket, &QWebSocket::disconnected, [this, socket] { on_closed(socket); });
    }
}

void RelayServer::on_text(Peer& peer, const QString& text) {
    const std::string utf8 = text.toStdString();
    auto message = parse_client_message(utf8, options_.test_hooks);
    if (!message.has_value()) {
        send_notice(peer, "error", fmt::format("bad message: {}", message.error()));
        if (!peer.joined) peer.socket->close(QWebSocketProtocol::CloseCodeProtocolError, "join first");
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
        peer.socket->close(QWebSocketProtocol::CloseCodeProtocolError, "join first");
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
        peer.socket->close(QWebSocketProtocol::CloseCodePolicyViolated, "bad join");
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
        if (Peer* other = member(room, id)) others.push_back({other->id, other->name, other->color});
    }
    room.members.push_back(peer.id);
    if (becomes_host) room.host = peer.id;

    send_text(peer.socket, welcome_text(peer.id, room_name, others, room.host));
    const std::string joined = peer_joined_text({peer.id, peer.name, peer.color});
    const std::string host_changed = becomes_host ? host_changed_text(peer.id) : std::string();
    for (const MemberInfo& other : others) {
        Peer* target = member(room, other.peer_id);
        if (!target) continue;
        send_text(target->socket, joined);
        if (becomes_host) send_text(target->socket, host_changed);
    }
}

void RelayServer::handle_send(Peer& peer, const std::optional<std::string>& to, const std::string& payload_json) {
    Room& room = rooms_[peer.room];
    const std::string forwarded = forwarded_text(peer.id, payload_json);
    if (to) {
        Peer* target = member(room, *to);
        if (!target) {
            send_notice(peer, "warn", fmt::format("no peer `{}` in this room", *to));
            return;
        }
        send_text(target->socket, forwarded);
        return;
    }
    for (const std::string& id : room.members) {
        if (id == peer.id) continue;
        if (Peer* target = member(room, id)) send_text(target->socket, forwarded);
    }
}

void RelayServer::handle_inject(Peer& peer, const std::string& to, const std::string& mode, const std::string& text) {
    Peer* target = member(rooms_[peer.room], to);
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
    send_text(peer.socket, notice_text(level, text));
}

RelayServer::Peer* RelayServer::member(const Room& room, const std::string& peer_id) {
    auto found = by_id_.find(peer_id);
    if (found == by_id_.end() || found->second->room != room.name) return nullptr;
    return found->second;
}

void RelayServer::on_closed(QWebSocket* socket) {
    auto found = peers_.find(socket);
    if (found == peers_.end()) return;
    std::unique_ptr<Peer> peer = std::move(found->second);
    peers_.erase(found);
    by_id_.erase(peer->id);
    socket->deleteLater();
    if (!peer->joined) return;
    auto room_it = rooms_.find(peer->room);
    if (room_it == rooms_.end()) return;
    Room& room = room_it->second;
    std::erase(room.members, peer->id);
    if (room.host == peer->id) room.host.reset();
    if (room.members.empty()) {
        rooms_.erase(room_it);  // the token goes with the room
        return;
    }
    const std::string left = peer_left_text(peer->id);
    for (const std::string& id : room.members) {
        if (Peer* other = member(room, id)) send_text(other->socket, left);
    }
}

}  // namespace zanfold::relay
