// A chat-completions server on the loopback interface that streams scripted answers, and what a
// test of the real pi agent needs beside it: the pinned npm package's path, Node.js on PATH and the
// stream chunks of a scripted answer.
#pragma once

#include "support/loopback_listener.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace zanfold::testing {

// The pi agent of the pinned npm package (scripts/install-deps installs it).
inline const std::filesystem::path kRealPi = ZANFOLD_SOURCE_DIR "/tests/support/node/node_modules/.bin/pi";

// Tries the PATH folders in order and returns the first executable `node`, or nothing when PATH is
// unset or has none. With "/usr/bin::/opt/bin" the empty middle entry gives the relative path
// "node", which is skipped.
inline std::optional<std::filesystem::path> find_node() {
    const char* path = std::getenv("PATH");
    std::string_view rest = path != nullptr ? path : "";
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        const std::filesystem::path candidate = std::filesystem::path(std::string(rest.substr(0, colon))) / "node";
        if (candidate.is_absolute() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        rest.remove_prefix(colon == std::string_view::npos ? rest.size() : colon + 1);
    }
    return std::nullopt;
}

// A chat-completions server on 127.0.0.1 that answers the n-th request with the
// n-th scripted stream of chunks; it serves a bounded number of requests.
class ScriptedModelServer {
public:
    // The listener is opened before the thread starts because `serve` reads `listener_` without a
    // lock. Starting the thread in the body also means `mutex_` and `requests_`, declared after
    // `thread_`, already exist.
    explicit ScriptedModelServer(std::vector<std::vector<std::string>> turns) : turns_(std::move(turns)) {
        listener_ = listen_on_loopback(port_);
        thread_ = std::thread([this] { serve(); });
    }
    ~ScriptedModelServer() {
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        // Shutting the listener down makes a blocked `accept4` fail, which ends `serve`. If a
        // request is being read at that moment, the join waits for that read to finish or time
        // out.
        thread_.join();
    }
    int port() const { return port_; }
    // The requests seen so far: head and body.
    std::vector<std::pair<std::string, std::string>> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    void serve() {
        // Two connections more than there are turns are served, and these get only `[DONE]`. With
        // one scripted turn, the first connection gets its chunks, the second and third an empty
        // stream, and then the thread ends.
        for (std::size_t turn = 0; turn < turns_.size() + 2; ++turn) {
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            timeval timeout{20, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
            // A client that closes early or stays silent for 20 seconds yields a partial request,
            // which is still recorded and uses up its turn.
            auto request = read_request(fd);
            {
                // Recorded before the answer is sent, so a test that has received an answer finds
                // its request in `requests()`.
                std::lock_guard lock(mutex_);
                requests_.push_back(request);
            }
            // There is no Content-Length: closing the socket marks the end of the body.
            std::string response =
                "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
                "Connection: close\r\n\r\n";
            if (turn < turns_.size()) {
                for (const std::string& chunk : turns_[turn]) response += "data: " + chunk + "\n\n";
            }
            response += "data: [DONE]\n\n";
            ::send(fd, response.data(), response.size(), MSG_NOSIGNAL);
            ::close(fd);
        }
    }

    // Reads until the head and as many body bytes as its Content-Length names have arrived;
    // without that header the body counts as empty.
    static std::pair<std::string, std::string> read_request(int fd) {
        std::string data;
        char buffer[16384];
        std::size_t head_end = std::string::npos;
        std::size_t length = 0;
        for (;;) {
            if (head_end == std::string::npos) {
                head_end = data.find("\r\n\r\n");
                if (head_end != std::string::npos) {
                    std::string head = data.substr(0, head_end);
                    // Only this copy is lowered, to find the header in any case; the returned head
                    // keeps its original spelling.
                    for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                    const std::size_t at = head.find("content-length:");
                    if (at != std::string::npos) length = std::stoul(head.substr(at + 15));
                }
            }
            // The 4 is the blank line's "\r\n\r\n": a head of 120 bytes with a length of 50 is
            // complete at 174. Testing before `recv` avoids waiting for bytes that will not come.
            if (head_end != std::string::npos && data.size() >= head_end + 4 + length) break;
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0) break;
            data.append(buffer, static_cast<std::size_t>(got));
        }
        // Without a blank line, whatever arrived is returned as the head.
        if (head_end == std::string::npos) return {data, ""};
        return {data.substr(0, head_end), data.substr(head_end + 4)};
    }

    std::vector<std::vector<std::string>> turns_;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> requests_;
};

// `delta` must be a JSON value already, as it is inserted unescaped. A null `finish` writes
// `null`, while "stop" is written in quotes. `serve` adds the "data: " framing.
inline std::string chunk(const std::string& delta, const char* finish) {
    return std::string(
               R"({"id":"c","object":"chat.completion.chunk","created":0,"model":"scripted","choices":[{"index":0,"delta":)") +
           delta + ",\"finish_reason\":" + (finish != nullptr ? std::string("\"") + finish + "\"" : "null") + "}]}";
}

}  // namespace zanfold::testing
