// One JSON request line in, one JSON reply line out, per connection: the layer the
// control server and the agent tool bridge share over the private Unix-socket
// server. A connection reads its line as a request record, hands it to the window
// as a Call on an unbounded channel, and writes back the reply that arrives on the
// call's one-shot channel (or an error reply when none can come).
#pragma once

#include "json/json.h"
#include "base/result.h"
#include "rt/channel.h"
#include "rt/runtime.h"
#include "rt/unix_socket_server.h"

#include <string>
#include <string_view>
#include <utility>

namespace zanfold::line_rpc {

// ---- Records ----

// What a connection hands to the window: the request and where its reply goes.
template <class Req, class Rep>
struct Call {
    Req request;
    typename rt::OneShot<Rep>::Sender reply;
};

template <class Req, class Rep>
using CallSender = typename rt::UiChannel<Call<Req, Rep>>::Sender;
template <class Req, class Rep>
using CallReceiver = typename rt::UiChannel<Call<Req, Rep>>::Receiver;

// The guard of one running server. Dropping it removes the socket file, when the
// path still names the socket this server bound, and stops accepting; connections
// already accepted are still answered.
using SocketGuard = unix_socket_server::BoundSocket;

// A started server: its guard and the receiving end of its calls.
template <class Req, class Rep>
struct Started {
    SocketGuard alive;
    CallReceiver<Req, Rep> calls;
};

// What sets one server apart: its folder rule, its names in the log, the reply
// that carries an error, the errors sent when the window cannot answer, and
// whether it binds its path again once that is gone.
template <class Rep>
struct Service {
    unix_socket_server::FolderRule folder;
    unix_socket_server::LogNames names;
    Rep (*error_reply)(std::string message);
    std::string_view channel_closed;  // the window's channel is closed
    std::string_view no_reply;        // the window dropped the call unanswered
    unix_socket_server::WhenPathGone when_gone = unix_socket_server::WhenPathGone::Stay;
};

// ---- Wire ----

// Reads one request from a trimmed line; failures read "bad json: {}" with the
// JSON reader's description.
template <class Req>
Result<Req> parse_line(std::string_view line);

// The reply as one compact JSON line ending in exactly one line feed.
template <class Rep>
std::string reply_line(const Rep& reply);

// The reply line that carries error.
template <class Rep>
std::string error_line(const Service<Rep>& service, std::string_view error);

// ---- Server ----

// Starts a server at path by the service's folder rule (see
// unix_socket_server::listen_at; the caller waits for the bind only). Each
// connection's line becomes a Call; a line that is not a request is answered
// with the reader's error.
template <class Req, class Rep>
Result<Started<Req, Rep>> listen_at(rt::Runtime& runtime, const std::string& path, const Service<Rep>& service,
                                    unix_socket_server::LineLimits limits = {});

// Serves one accepted connection on the calling run-time thread: reads one line,
// sends its call, writes the reply and closes.
template <class Req, class Rep>
void serve_connection(int fd, CallSender<Req, Rep> calls, const Service<Rep>& service,
                      unix_socket_server::LineLimits limits = {});

// ---- Definitions ----

template <class Req>
Result<Req> parse_line(std::string_view line) {
    auto request = json::from_text<Req>(line);
    if (!request) return fail("bad json: " + request.error());
    return request;
}

template <class Rep>
std::string reply_line(const Rep& reply) {
    std::string line;
    line.reserve(128);
    json::append_compact(line, reply);
    line += '\n';
    return line;
}

template <class Rep>
std::string error_line(const Service<Rep>& service, std::string_view error) {
    return reply_line(service.error_reply(std::string(error)));
}

namespace detail {

// Parses the line and hands it to the window as a call; its reply (or the reason
// there is none) is the connection's reply.
template <class Req, class Rep>
unix_socket_server::LineHandler line_handler(CallSender<Req, Rep> calls, const Service<Rep>& service) {
    return [calls = std::move(calls), service](std::string_view line, unix_socket_server::Respond respond) mutable {
        auto request = parse_line<Req>(line);
        if (!request) return respond(error_line(service, request.error()));
        auto [reply_tx, reply_rx] = rt::OneShot<Rep>::create();
        if (!calls.send(Call<Req, Rep>{std::move(*request), std::move(reply_tx)})) {
            return respond(error_line(service, service.channel_closed));
        }
        std::move(reply_rx).on_ready(rt::Runtime::instance().current_worker(),
                                     [respond = std::move(respond), service](rt::OneShotOutcome<Rep> reply) {
                                         respond(reply ? reply_line(*reply) : error_line(service, service.no_reply));
                                     });
    };
}

}  // namespace detail

template <class Req, class Rep>
Result<Started<Req, Rep>> listen_at(rt::Runtime& runtime, const std::string& path, const Service<Rep>& service,
                                    unix_socket_server::LineLimits limits) {
    auto [calls_tx, calls_rx] = rt::UiChannel<Call<Req, Rep>>::create();
    auto socket = unix_socket_server::listen_at(runtime, path, service.folder, service.names,
                                                detail::line_handler<Req, Rep>(std::move(calls_tx), service),
                                                std::move(limits), service.when_gone);
    if (!socket) return fail(socket.error());
    return Started<Req, Rep>{std::move(*socket), std::move(calls_rx)};
}

template <class Req, class Rep>
void serve_connection(int fd, CallSender<Req, Rep> calls, const Service<Rep>& service,
                      unix_socket_server::LineLimits limits) {
    unix_socket_server::serve_connection(fd, detail::line_handler<Req, Rep>(std::move(calls), service),
                                         std::move(limits));
}

}  // namespace zanfold::line_rpc
