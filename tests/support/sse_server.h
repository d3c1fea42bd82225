// A loopback HTTP server for the chat client's tests: it reads one request per connection and
// answers with a script of byte pieces written with pauses between them, then closes the
// connection or leaves it open (a stall). Runs on the test's UI thread; pump the event loop.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zanfold::testing {

class ScriptedServer {
public:
    struct Step {
        QByteArray bytes;
        int delay_ms = 0;  // pause before these bytes are written
    };
    enum class End { Close, Stall };
    struct Script {
        std::vector<Step> steps;
        End end = End::Close;
    };
    // What the server received.
    struct Request {
        std::string method;
        std::string path;
        std::map<std::string, std::string> headers;  // names in lower case, values as sent
        std::string body;
    };

    explicit ScriptedServer(Script script) : script_(std::move(script)) {
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, [this] { accept(); });
    }

    std::string base_url(const std::string& suffix = "/v1") const {
        return "http://127.0.0.1:" + std::to_string(server_.serverPort()) + suffix;
    }
    const std::vector<Request>& requests() const { return requests_; }
    int connections() const { return connections_; }
    // True once the server has closed, or seen the client close, every connection.
    bool all_closed() const { return open_ == 0; }

    // The head of a 200 event-stream answer that ends when the connection closes.
    static QByteArray stream_head() {
        return "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
               "Connection: close\r\n\r\n";
    }
    // A head and body with a Content-Length.
    static QByteArray response(int status, const QByteArray& reason, const QByteArray& body) {
        return "HTTP/1.1 " + QByteArray::number(status) + " " + reason +
               "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
               QByteArray::number(body.size()) + "\r\n\r\n" + body;
    }
    // Pieces of uneven sizes (1, 2, 5, 3, 8, 13, ...) with a short pause before each.
    static std::vector<Step> uneven_pieces(const QByteArray& bytes, int delay_ms = 3) {
        static constexpr int sizes[] = {1, 2, 5, 3, 8, 13, 4, 21, 7, 34};
        std::vector<Step> steps;
        qsizetype at = 0;
        for (int turn = 0; at < bytes.size(); ++turn) {
            const qsizetype size = sizes[turn % std::size(sizes)];
            steps.push_back({bytes.mid(at, size), delay_ms});
            at += size;
        }
        return steps;
    }

private:
    struct Connection {
        QPointer<QTcpSocket> socket;
        QByteArray received;
        bool answered = false;
    };

    void accept() {
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            ++connections_;
            ++open_;
            auto connection = std::make_shared<Connection>();
            connection->socket = socket;
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, connection] { on_read(connection); });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
                --open_;
                socket->deleteLater();
            });
        }
    }

    void on_read(const std::shared_ptr<Connection>& connection) {
        connection->received += connection->socket->readAll();
        if (connection->answered) return;
        const qsizetype head_end = connection->received.indexOf("\r\n\r\n");
        if (head_end < 0) return;
        Request request;
        const QList<QByteArray> lines = connection->received.left(head_end).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0).toStdString();
        request.path = first.value(1).toStdString();
        qsizetype length = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            QByteArray line = lines[i];
            if (line.endsWith('\r')) line.chop(1);
            const qsizetype colon = line.indexOf(':');
            if (colon < 0) continue;
            const std::string name = line.left(colon).toLower().toStdString();
            QByteArray value = line.mid(colon + 1);
            if (value.startsWith(' ')) value.remove(0, 1);
            request.headers[name] = value.toStdString();
            if (name == "content-length") length = value.trimmed().toLongLong();
        }
        if (connection->received.size() < head_end + 4 + length) return;
        request.body = connection->received.mid(head_end + 4, length).toStdString();
        requests_.push_back(std::move(request));
        connection->answered = true;
        run_step(connection, 0);
    }

    void run_step(const std::shared_ptr<Connection>& connection, std::size_t index) {
        if (!connection->socket) return;
        if (index == script_.steps.size()) {
            if (script_.end == End::Close) connection->socket->disconnectFromHost();
            return;
        }
        const Step& step = script_.steps[index];
        QTimer::singleShot(step.delay_ms, connection->socket, [this, connection, index] {
            if (!connection->socket) return;
            connection->socket->write(script_.steps[index].bytes);
            connection->socket->flush();
            run_step(connection, index + 1);
        });
    }

    Script script_;
    QTcpServer server_;
    std::vector<Request> requests_;
    int connections_ = 0;
    int open_ = 0;
};

}  // namespace zanfold::testing
