// The relay client: one WebSocket connection to the party relay, living on the shared run time.
//
// `connect` returns a shared `PartyConn` at once; the connection joins the room first, then carries
// `ToRelay` messages out and `FromRelay` messages in. Every failure arrives as an error text among the
// incoming items; the client never reconnects, pings or times out by itself.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <QList>
#include <QSslCertificate>

#include "party/relay.h"
#include "rt/runtime.h"

namespace zanfold::party {

// ---- Items and texts -------------------------------------------------------------------------------

// One incoming item: a relay message, or an error text (one of the texts below).
using PartyItem = std::variant<FromRelay, std::string>;

// "disconnected", or "disconnected: {}" with the reason of the relay's close frame when it gave one
// (for example "disconnected: host token does not match this room", `kHostTokenRefused`).
inline constexpr std::string_view kDisconnectedText = "disconnected";
inline constexpr std::string_view kJoinSendFailedText = "join send failed";
inline constexpr std::string_view kSendDroppedText = "send dropped";
// "connect failed: {}" names the relay and says why in words ("relay.example.org: name not found",
// "127.0.0.1:8787: connection refused", "…: TLS handshake failed: …", "…: no answer in 10 s");
// "bad msg: {}" carries the reader's description.

// ---- The handle ------------------------------------------------------------------------------------

struct Connection;  // the run-time side, private to client.cpp
struct Link;        // the queues shared by both sides

// The handle of one relay connection; used on the UI thread only. Dropping the last handle sends what
// was queued, then closes the connection.
class PartyConn {
public:
    // Made by `client::connect`; `connection` is null when the address was refused.
    PartyConn(std::shared_ptr<Link> link, std::shared_ptr<Connection> connection, rt::Executor executor);
    ~PartyConn();
    PartyConn(const PartyConn&) = delete;
    PartyConn& operator=(const PartyConn&) = delete;

    // Every waiting item, in arrival order; never waits; must not be re-entered.
    std::vector<PartyItem> drain();
    // Queues "send" to one peer; dropped without notice once the writer has ended.
    void unicast(std::string peer, Frame frame);
    // Queues "send" to every other peer of the room (`to` null).
    void broadcast(Frame frame);

private:
    void enqueue(ToRelay message);

    std::shared_ptr<Link> link_;
    std::shared_ptr<Connection> connection_;  // released on its own thread
    rt::Executor executor_;
};

// ---- Connecting ------------------------------------------------------------------------------------

namespace client {

// What a connection needs beyond the relay address; tests add the authority of a relay's certificate.
struct ConnectOptions {
    QList<QSslCertificate> extra_ca_certificates;
    // How long the connection may take to open and upgrade before it fails with "no answer".
    int connect_timeout_ms = 10000;
};

// Starts a connection on the run time and returns its handle before any network activity. A relay
// address that is not a ws:// or wss:// URL with a host, or a host token for a plain ws:// relay
// elsewhere than this machine, gives one "connect failed: {}" item and no connection.
std::shared_ptr<PartyConn> connect(rt::Runtime& runtime, std::string url, std::string room, std::string name,
                                   std::optional<std::string> host_token, ConnectOptions options = {});

// The item that ends a connection the relay closed: "disconnected", with ": {reason}" when the
// close frame gave one.
std::string disconnected_text(const std::string& close_reason);

// The reason a relay address is refused before connecting, or nothing when it may be used.
std::optional<std::string> refuse_address(const std::string& url, bool has_host_token);

// The address a connection opens: `url` with "room=<room>" (percent-encoded) added to its query,
// in place of any "room" the query had, the rest kept, and "/" for an empty path. Relays ignore
// it; a proxy in front of several relays hashes on it to send a whole room to one of them.
std::string connection_url(const std::string& url, const std::string& room);

}  // namespace client

}  // namespace zanfold::party
