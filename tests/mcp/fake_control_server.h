// A stand-in for the app's control server: a real Unix socket that records each request line
// and answers like the app's workspace, or as a test scripts it, one connection at a time.
#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zanfold::mcp::testing {

using json = nlohmann::ordered_json;

// What the server does with one connection.
struct FakeAction {
    enum class Kind {
        Canvas,             // read the request, answer from the canvas stand-in
        Reply,              // read the request, write `bytes` exactly, close
        CloseWithoutReply,  // read the request, close
        CloseUnread,        // close at once without reading anything
    };
    Kind kind = Kind::Canvas;
    std::string bytes;
    std::chrono::milliseconds delay{0};  // waited after reading, before answering

    static FakeAction reply(std::string bytes, std::chrono::milliseconds delay = {}) {
        return {Kind::Reply, std::move(bytes), delay};
    }
    static FakeAction close_without_reply() { return {Kind::CloseWithoutReply, {}, {}}; }
    static FakeAction close_unread() { return {Kind::CloseUnread, {}, {}}; }
};

// The eight control methods over a small in-memory canvas, with the app's data shapes and texts.
class FakeCanvas {
public:
    // The reply object {"ok":…,"data"|"error":…} to one request.
    json apply(const std::string& method, const json& args);

private:
    struct Comment {
        long long id;
        long long start_line, end_line;
        std::string body;
    };
    struct Block {
        long long id;
        std::string kind, title, content;
        double x, y, w, h;
        std::vector<Comment> comments;
    };
    Block* find(long long id);
    json add_block(std::string kind, std::string title, std::string content);
    json add_comment(const json& args);

    std::vector<Block> blocks_;
    long long next_id_ = 0;
};

class FakeControlServer {
public:
    // Listens at `path` (a fresh socket file) until destroyed.
    explicit FakeControlServer(std::string path);
    ~FakeControlServer();
    FakeControlServer(const FakeControlServer&) = delete;
    FakeControlServer& operator=(const FakeControlServer&) = delete;

    const std::string& path() const { return path_; }
    // Actions for the next connections, in order; later connections get Canvas.
    void script(std::vector<FakeAction> actions);
    // Every request line received so far, bytes exactly as sent (the "\n" included).
    std::vector<std::string> requests() const;
    // How many connections were accepted.
    int connections() const { return connections_; }

private:
    void serve();
    void serve_one(int fd, FakeAction action);

    std::string path_;
    int listen_fd_ = -1;
    int wake_pipe_[2] = {-1, -1};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::deque<FakeAction> script_;
    std::vector<std::string> requests_;
    std::atomic<int> connections_{0};
    FakeCanvas canvas_;
};

}  // namespace zanfold::mcp::testing
