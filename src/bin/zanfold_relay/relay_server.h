// The party relay: a WebSocket server that keeps rooms of peers and forwards frames between them.
//
// Every connection first sends a "join"; the relay gives it an opaque peer id, answers "welcome"
// (its id, the other members, the host) and tells the others "peer_joined". A "send" is forwarded
// as "forwarded" to one member or to every other member, with `from` set by the relay. A member that
// leaves is announced with "peer_left". The first join that carries a host token binds that token to
// the room (host_bindings.h keeps the binding for a day after its host was last there, across
// restarts); a member that joins with the same token becomes the host ("host_changed" to the
// others). A join with another token is refused as the wire says (`party::kHostTokenRefused`): a
// notice, then a close with that reason, and the connection never enters the room.
//
// Every peer is bounded. What waits for a peer behind the message being written to it may pass
// `max_backlog_bytes` only while the peer reads: one that reads nothing for `read_timeout_ms` with
// more than that waiting (or lets more than `max_backlog_bytes` + one largest message pile up) is
// cut off as a peer that does not read: its connection is reset and what waited for it is freed.
// All peers together may have `max_queued_bytes` unsent: past it the peers with the largest
// backlog are cut off until the rest fits. A message larger than `kMaxMessageBytes` closes its
// sender with a reason. A connection has `join_timeout_ms` from its TCP accept to finish the TLS
// handshake (wss), the WebSocket upgrade and its join; then it is closed. Every TCP connection
// counts toward `max_connections` from its accept, before the WebSocket upgrade; past it a new one
// is answered "503" with the reason (plain ws) or closed (wss) at once. One client address holds at
// most `max_connections_per_address` of them, counted the same way, so that one address flooding
// leaves the places of the others free; a connection from a `trusted_proxies` entry is counted, once
// its upgrade request is read, as the client the proxy names, and closed with the reason when that
// client holds its share. One client address binds at most `binds_per_hour` new rooms an hour.
//
// Each join is logged on stderr with the room's digest (`room_digest`), never its name, so the
// operator of several relays behind a proxy sees which rooms each one serves.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QByteArray>
#include <QtGlobal>
#include <QHostAddress>
#include <QString>

#include "base/result.h"
#include "bin/zanfold_relay/host_bindings.h"

class QSslConfiguration;
class QTcpSocket;
class QTimer;
class QWebSocket;
class QWebSocketServer;

namespace zanfold::relay {

// The largest message a peer may send: its "forwarded" form stays within what clients accept (64 MiB).
inline constexpr std::uint64_t kMaxMessageBytes = (64ull << 20) - 256;

// ---- Options ---------------------------------------------------------------------------------------

// How the relay listens.
struct RelayOptions {
    QHostAddress address = QHostAddress::LocalHost;      // 127.0.0.1 unless told otherwise
    std::uint16_t port = 8787;                           // 0: any free port
    QString cert_path;                                   // PEM certificate; with key_path: TLS (wss)
    QString key_path;                                    // PEM private key
    bool test_hooks = false;                             // accept "test_inject" messages (tests only)
    std::uint64_t max_backlog_bytes = 4ull << 20;        // what may wait unsent for one peer
    int join_timeout_ms = 10000;                         // from connecting to the join
    std::size_t max_connections = 1000;                  // open connections, upgraded or not
    std::size_t max_connections_per_address = 100;       // of them from one client address
    int read_timeout_ms = 10000;                         // how long a peer over its backlog may read nothing
    std::filesystem::path state_path;                    // the host bindings' file; empty: in memory only
    std::size_t max_bound_rooms = 10000;                 // host bindings kept at most
    std::uint64_t max_message_bytes = kMaxMessageBytes;  // one message a peer sends, at most kMaxMessageBytes
    std::uint64_t max_queued_bytes = 128ull << 20;       // what may wait unsent for all peers together
    std::size_t binds_per_hour = 10;                     // new host bindings one client address makes per hour
    // Proxies in front: a connection from one counts as the client its X-Forwarded-For header names.
    std::vector<QHostAddress> trusted_proxies;
    std::string answer;  // --help, --version: the text printed on standard output instead of running
};

// The options for a command line (program name first); an error text for a bad one. "--help"
// and "--version" give options whose `answer` holds the usage or the version.
Result<RelayOptions> parse_command_line(const QStringList& arguments);

// ---- Server ----------------------------------------------------------------------------------------

class RelayServer {
public:
    explicit RelayServer(RelayOptions options);
    ~RelayServer();
    RelayServer(const RelayServer&) = delete;
    RelayServer& operator=(const RelayServer&) = delete;

    // Reads the state file and starts listening; the error names what failed (state folder,
    // address, certificate, key). A state file that cannot be used is logged and ignored.
    Result<void> listen();
    // The port listened on (the chosen one when the options asked for 0).
    std::uint16_t port() const;
    // "ws://127.0.0.1:8787" or "wss://…".
    QString url() const;
    // Rooms that have at least one member.
    std::size_t room_count() const;
    // Open connections, upgraded or not.
    std::size_t connection_count() const;

private:
    struct Peer;
    struct Room;
    class Listener;

    // A TCP connection was accepted: counted, then upgraded (after TLS for wss), or refused when the
    // relay or its address is full.
    void on_accepted(qintptr descriptor);
    // Counts `socket` as one of `key`'s connections until it is destroyed; false when `key` holds
    // its share already.
    bool count_for_address(QTcpSocket* socket, const std::string& key);
    // The join timeout of a connection accepted as `socket` ran out: closed unless it joined.
    void on_join_time_up(QTcpSocket* socket);
    void on_new_connection();
    void on_text(Peer& peer, const QString& text);
    void on_closed(QWebSocket* socket);
    void handle_join(Peer& peer, const std::string& room, const std::string& name,
                     const std::optional<std::string>& host_token);
    void handle_send(Peer& peer, const std::optional<std::string>& to, const std::string& payload_json);
    void handle_inject(Peer& peer, const std::string& to, const std::string& mode, const std::string& text);
    void send_notice(Peer& peer, const char* level, const std::string& text);
    // Refuses a join: a notice with `reason`, then a close with it; the peer never enters the room.
    void refuse_join(Peer& peer, std::string_view reason);
    // Sends `text` to `peer`; cuts the peer off when what waits behind the message in flight passes
    // the hard bound, and starts watching it when it passes the backlog limit. Any peer may be cut
    // off when all together have too much waiting.
    void deliver(Peer& peer, const std::string& text);
    // `bytes` of what was queued for `peer` reached the network.
    void on_written(Peer& peer, qint64 bytes);
    // Cuts off the peers with the largest backlog while all peers together have more than
    // `max_queued_bytes` unsent.
    void bound_queued_bytes();
    // Ends a peer that does not read at once: what waits for it is thrown away, not sent.
    void cut_off(Peer& peer);
    // Drops a peer that is over its backlog limit and read nothing for the read timeout; else looks again later.
    void check_reading(QWebSocket* socket);
    // Counts the UTF-8 bytes of a message as its frames come; closes a sender past its `max_message_bytes`.
    void on_frame(Peer& peer, const QString& frame, bool last);
    // Saves the host bindings now, or within a second of the last save.
    void save_bindings_soon();
    void save_bindings();
    // Closes `peer` with `code` and `reason`; a member leaves its room at once ("peer_left"), and a
    // connection that does not finish the closing handshake soon is aborted.
    void drop(Peer& peer, int code, const QString& reason);
    // The address new host bindings of `peer` are counted by: its own, or behind a trusted proxy
    // the client's address the proxy gave.
    QHostAddress client_address(const Peer& peer) const;
    bool is_trusted_proxy(const QHostAddress& address) const;
    // Why a connection from an address that holds its share of the connections is refused.
    std::string address_full_reason() const;
    // Takes a member out of its room and tells the others.
    void leave_room(Peer& peer);
    // The member of room `room` with this id that is not being dropped, or null.
    Peer* member(const std::string& room, const std::string& peer_id);
    std::string new_peer_id();

    RelayOptions options_;
    std::unique_ptr<QSslConfiguration> tls_;  // set for wss
    std::unique_ptr<Listener> listener_;
    std::unique_ptr<QWebSocketServer> server_;
    std::size_t open_sockets_ = 0;    // accepted TCP connections not yet destroyed
    std::uint64_t queued_total_ = 0;  // what waits unsent for all peers
    HostBindings bindings_;
    std::unique_ptr<QTimer> save_timer_;
    std::unique_ptr<QTimer> maintenance_timer_;
    std::int64_t last_save_ms_ = 0;
    std::map<QWebSocket*, std::unique_ptr<Peer>> peers_;
    std::map<std::string, Peer*> by_id_;
    std::map<QTcpSocket*, QWebSocket*> tcp_of_;       // peers by the accepted connection they came from
    std::map<std::string, std::size_t> per_address_;  // open connections by client address (`client_key`)
    std::map<std::string, Room> rooms_;
};

}  // namespace zanfold::relay
