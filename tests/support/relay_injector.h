#pragma once
// A bare WebSocket member of a relay room that makes the relay deliver any text to a peer (the
// relay's test hook), so a test can hand a window forged relay messages (a welcome, a host change,
// a frame "from" any peer id, an unreadable message), and that records what the room sends it.

#include "party/frame.h"
#include "party/relay.h"
#include "support/app_test_support.h"

#include <QObject>
#include <QUrl>
#include <QWebSocket>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zanfold::testing {

class RelayInjector {
public:
    RelayInjector(const std::string& url, const std::string& room) {
        QObject::connect(&socket_, &QWebSocket::textMessageReceived,
                         [this](const QString& text) { received_.push_back(text.toStdString()); });
        socket_.open(QUrl(QString::fromStdString(url)));
        EXPECT_TRUE(pump_until([&] { return socket_.state() == QAbstractSocket::ConnectedState; }));
        send(party::write_to_relay(party::ToRelay{party::ToRelay::Join{room, "injector", std::nullopt}}));
        EXPECT_TRUE(pump_until([&] { return !received_.empty(); }));
        if (auto welcome = party::read_from_relay(received_.front())) {
            if (auto* w = std::get_if<party::FromRelay::Welcome>(&welcome.value().value)) id_ = w->you;
        }
    }
    const std::string& id() const { return id_; }

    // The relay sends `text` to `target` as it stands.
    void inject(const std::string& target, const std::string& text) {
        json::Value message = json::Value::object();
        message.set("type", "test_inject");
        message.set("to", target);
        message.set("mode", "text");
        message.set("text", text);
        send(json::to_compact(message));
    }
    // `target` receives `message` as if the relay had sent it.
    void deliver(const std::string& target, party::FromRelay message) {
        inject(target, party::write_from_relay(message));
    }
    // `target` receives `frame` as forwarded from `from`.
    void forward(const std::string& target, const std::string& from, party::Frame frame) {
        deliver(target, party::FromRelay{party::FromRelay::Forwarded{from, std::move(frame)}});
    }

    // The frames forwarded to this member so far, with their senders.
    std::vector<std::pair<std::string, party::Frame>> frames() const {
        std::vector<std::pair<std::string, party::Frame>> out;
        for (const auto& text : received_) {
            auto message = party::read_from_relay(text);
            if (!message) continue;
            if (auto* f = std::get_if<party::FromRelay::Forwarded>(&message.value().value))
                out.emplace_back(f->from, f->payload);
        }
        return out;
    }
    // The first frame of kind T forwarded here, waiting for it while the UI loop runs.
    template <class T>
    std::optional<T> wait_frame(int timeout_ms = 15000) {
        std::optional<T> found;
        pump_until(
            [&] {
                for (auto& [from, frame] : frames())
                    if (auto* v = std::get_if<T>(&frame.value)) {
                        found = *v;
                        return true;
                    }
                return false;
            },
            timeout_ms);
        return found;
    }
    void clear() { received_.clear(); }

private:
    void send(const std::string& text) {
        socket_.sendTextMessage(QString::fromStdString(text));
        socket_.flush();
    }
    QWebSocket socket_;
    std::vector<std::string> received_;
    std::string id_;
};

}  // namespace zanfold::testing
