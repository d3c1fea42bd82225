// A WebSocket client over a plain socket of the test's own, for what the app's client cannot do:
// connect from another loopback address, keep a tiny receive buffer, or stop reading.
#pragma once

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zanfold::testing {

class RawWebSocket {
public:
    static constexpr int kWaitMs = 15000;

    // Connects to 127.0.0.1:`port` from `source` (any loopback address; null: the system's
    // choice) with a receive buffer of `receive_buffer` bytes (0: the system's) and upgrades, with
    // `headers` ("Name: value\r\n" lines) added to the request.
    explicit RawWebSocket(std::uint16_t port, const char* source = nullptr, int receive_buffer = 0,
                          const std::string& headers = {}) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (receive_buffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        if (source) {
            sockaddr_in from{};
            from.sin_family = AF_INET;
            ::inet_pton(AF_INET, source, &from.sin_addr);
            if (::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) return;
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
        ok_ = write_all("GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" +
                        headers + "\r\n");
        // The handshake's answer, byte by byte so that nothing after it is read.
        std::string answer;
        while (ok_ && answer.find("\r\n\r\n") == std::string::npos) {
            char c = 0;
            ok_ = read_byte(&c);
            answer += c;
        }
        ok_ = ok_ && answer.rfind("HTTP/1.1 101", 0) == 0;
    }
    ~RawWebSocket() {
        if (fd_ >= 0) ::close(fd_);
    }
    RawWebSocket(const RawWebSocket&) = delete;
    RawWebSocket& operator=(const RawWebSocket&) = delete;

    bool ok() const { return ok_; }
    int fd() const { return fd_; }

    // Sends one masked text message, as a client must.
    bool send_text(const std::string& text) {
        std::string frame(1, static_cast<char>(0x81));
        if (text.size() < 126) {
            frame += static_cast<char>(0x80 | text.size());
        } else {
            frame += static_cast<char>(0x80 | 126);
            frame += static_cast<char>(text.size() >> 8);
            frame += static_cast<char>(text.size() & 0xff);
        }
        const char mask[4] = {0x11, 0x22, 0x33, 0x44};
        frame.append(mask, 4);
        for (std::size_t i = 0; i < text.size(); ++i) frame += static_cast<char>(text[i] ^ mask[i % 4]);
        return write_all(frame);
    }

    // The next whole text message; nothing when the connection ended (or a close frame came) first,
    // or nothing came for the wait.
    std::optional<std::string> next_text() {
        for (;;) {
            if (auto frame = take_frame()) {
                if (frame->first == 0x8) return std::nullopt;
                if (frame->first == 0x1) return frame->second;
                continue;
            }
            char buffer[65536];
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, kWaitMs) <= 0) return std::nullopt;
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0) return std::nullopt;
            pending_.append(buffer, static_cast<std::size_t>(n));
        }
    }

    // Reads everything until the relay ends the connection; false when it is still open after the wait.
    bool reaches_end() {
        char buffer[65536];
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, kWaitMs) <= 0) return false;
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
            if (n < 0 && errno != EINTR) return false;
        }
    }

protected:
    // Takes one whole server frame (unmasked, unfragmented) off the front of `pending`: its opcode
    // with the final bit as 0x80, and its payload.
    static std::optional<std::pair<int, std::string>> take_frame(std::string& pending) {
        if (pending.size() < 2) return std::nullopt;
        const auto b0 = static_cast<unsigned char>(pending[0]);
        std::uint64_t length = static_cast<unsigned char>(pending[1]) & 0x7f;
        std::size_t header = 2;
        if (length >= 126) {
            const std::size_t bytes = length == 126 ? 2 : 8;
            if (pending.size() < 2 + bytes) return std::nullopt;
            length = 0;
            for (std::size_t i = 0; i < bytes; ++i) length = length << 8 | static_cast<unsigned char>(pending[2 + i]);
            header += bytes;
        }
        if (pending.size() < header + length) return std::nullopt;
        std::pair<int, std::string> frame{b0, pending.substr(header, length)};
        pending.erase(0, header + length);
        return frame;
    }

    bool write_all(const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
    bool read_byte(char* c) {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, kWaitMs) > 0 && ::read(fd_, c, 1) == 1;
    }

    int fd_ = -1;
    bool ok_ = false;

private:
    std::optional<std::pair<int, std::string>> take_frame() {
        auto frame = take_frame(pending_);
        if (frame) frame->first &= 0x0f;
        return frame;
    }
    std::string pending_;
};

}  // namespace zanfold::testing
