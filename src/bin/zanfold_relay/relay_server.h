// The party relay: a WebSocket server that keeps rooms of peers and forwards frames between them.
//
// Every connection first sends a "join"; the relay gives it an opaque peer id, answers "welcome"
// (its id, the other members, the host) and tells the others "peer_joined". A "send" is forwarded
// as "forwarded" to one member or to every other member, with `from` set by the relay. A member that
// leaves is announced with "peer_left". The first join that carries a host token binds that token to
// the room; a member that joins with the same token becomes the host ("host_changed" to the others).
//
// Every peer is bounded: one whose unsent backlog passes `max_backlog_bytes` (it stopped reading)
// is closed with a policy-violation close and leaves its room; a connection that has not joined
// within `join_timeout_ms` is closed; past `max_connections` a new connection is closed at once.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QByteArray>
#include <QHostAddress>
#include <QString>

#include "base/result.h"

class QWebSocket;
class QWebSocketServer;

namespace zanfold::relay {

// ---- Options ---------------------------------------------------------------------------------------

// How the relay listens.
struct RelayOptions {
    QHostAddress address = QHostAddress::LocalHost;  // 127.0.0.1 unless told otherwise
    std::uint16_t port = 8787;                       // 0: any free port
    QString cert_path;                               // PEM certificate; with key_path: TLS (wss)
    QString key_path;                                // PEM private key
    bool test_hooks = false;                         // accept "test_inject" messages (tests only)
    std::uint64_t max_backlog_bytes = 4ull << 20;    // what may wait unsent for one peer
    int join_timeout_ms = 10000;                     // from connecting to the join
    std::size_t max_connections = 1000;              // open connections, joined or not
};

// The options for a command line (program name first); an error text for a bad one.
Result<RelayOptions> parse_command_line(const QStringList& arguments);

// ---- Server ----------------------------------------------------------------------------------------

class RelayServer {
public:
    explicit RelayServer(RelayOptions options);
    ~RelayServer();
    RelayServer(const RelayServer&) = delete;
    RelayServer& operator=(const RelayServer&) = delete;

    // Starts listening; the error names what failed (address, certificate, key).
    Result<void> listen();
    // The port listened on (the chosen one when the options asked for 0).
    std::uint16_t port() const;
    // "ws://127.0.0.1:8787" or "wss://…".
    QString url() const;
    // Rooms that have at least one member.
    std::size_t room_count() const;
    // Open connections, joined or not.
    std::size_t connection_count() const;

private:
    struct Peer;
    struct Room;

    void on_new_connection();
    void on_text(Peer& peer, const QString& text);
    void on_closed(QWebSocket* socket);
    void handle_join(Peer& peer, const std::string& room, const std::string& name,
                     const std::optional<std::string>& host_token);
    void handle_send(Peer& peer, const std::optional<std::string>& to, const std::string& payload_json);
    void handle_inject(Peer& peer, const std::string& to, const std::string& mode, const std::string& text);
    void send_notice(Peer& peer, const char* level, const std::string& text);
    // Sends `text` to `peer`, or drops the peer when that would pass its backlog limit.
    void deliver(Peer& peer, const std::string& text);
    // Closes `peer` with `code` and `reason`; a member leaves its room at once ("peer_left"), and a
    // connection that does not finish the closing handshake soon is aborted.
    void drop(Peer& peer, int code, const QString& reason);
    // Takes a member out of its room and tells the others.
    void leave_room(Peer& peer);
    // The member of room `room` with this id that is not being dropped, or null.
    Peer* member(const std::string& room, const std::string& peer_id);
    std::string new_peer_id();

    RelayOptions options_;
    std::unique_ptr<QWebSocketServer> server_;
    std::map<QWebSocket*, std::unique_ptr<Peer>> peers_;
    std::map<std::string, Peer*> by_id_;
    std::map<std::string, Room> rooms_;
};

}  // namespace zanfold::relay
