/*
 * Carries one request to the app over a Unix socket and turns the one-line answer into a JSON
 * value or an error text. `call_control` picks the path from the environment and hands over to
 * `call_control_at`, which checks the path's owner, connects, sends, reads and parses, in that
 * order. The low-level helpers give an empty optional for success and a text for failure, and the
 * first text ends the exchange. No state is kept between calls, so a changed environment or a
 * restarted app is picked up by the next one.
 */
#include "bin/zanfold_mcp/control_client.h"

#include <fmt/core.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace zanfold::mcp {
namespace {

// The size of one `recv`, not a limit on the reply: `read_line` joins as many chunks as the line
// needs.
constexpr std::size_t kReadBufferBytes = 8192;

std::string os_error(int code) { return std::strerror(code); }

// Closes the connection on every way out of an exchange.
class Socket {
public:
    // Takes ownership of `fd`. A negative one from a failed `socket` call is allowed and is never
    // closed.
    explicit Socket(int fd) : fd_(fd) {}
    // A copy would close the same descriptor twice, perhaps after its number had been reused.
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    int fd() const { return fd_; }

private:
    int fd_;
};

// A variable set to "" counts as unset, so callers move on to their next choice. The pointer
// refers to the environment's own storage.
const char* non_empty_env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

// Only a socket file of our own user is spoken to: anything else at the path could be another
// user's listener waiting for our tool arguments.
std::optional<std::string> refuse_foreign_path(const std::string& path) {
    struct stat info {};
    // `lstat` does not follow a symbolic link, so a link at the path is refused as not a socket,
    // wherever it leads.
    if (::lstat(path.c_str(), &info) != 0) return fmt::format("connect {}: {}", path, os_error(errno));
    if (!S_ISSOCK(info.st_mode)) return fmt::format("{} is not a socket", path);
    if (info.st_uid != ::geteuid()) return fmt::format("{} belongs to another user", path);
    return std::nullopt;
}

// `send` may take only part of the bytes, so the loop drops what went out and offers the rest.
// With MSG_NOSIGNAL a closed peer gives an EPIPE error here instead of a signal.
std::optional<std::string> send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            return os_error(errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return std::nullopt;
}

// Reads up to and including the first "\n", or to the end of the stream, into `line`; gives the
// system's error text when a read fails.
std::optional<std::string> read_line(int fd, std::string& line) {
    char buffer[kReadBufferBytes];
    for (;;) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return os_error(errno);
        }
        // The end of the stream is not an error here: what was gathered stays in `line`, and the
        // caller judges an empty one.
        if (got == 0) return std::nullopt;
        const std::string_view chunk(buffer, static_cast<std::size_t>(got));
        const auto newline = chunk.find('\n');
        if (newline != std::string_view::npos) {
            // Bytes after the line feed are dropped, since a connection carries a single reply.
            line.append(chunk.substr(0, newline + 1));
            return std::nullopt;
        }
        line.append(chunk);
    }
}

std::string parse_message(const json::parse_error& error) {
    // The library prefixes its messages with a bracketed tag; the rest is the readable part.
    std::string_view text = error.what();
    if (const auto tag_end = text.find("] "); text.starts_with('[') && tag_end != std::string_view::npos) {
        text.remove_prefix(tag_end + 2);
    }
    return std::string(text);
}

ControlOutcome failure(std::string text) { return {std::move(text)}; }

}  // namespace

std::string_view trim_space(std::string_view text) {
    constexpr std::string_view kSpace = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {};
    // For " a b\n" the first kept index is 1 and the last is 3, so the length is 3 - 1 + 1 = 3.
    // The result views the caller's text.
    return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// Builds each code point to check its range: E2 82 AC gives 0x2, then 0x82, then 0x20AC, which
// three bytes may hold. Leads C0 and C1 could only start overlong pairs, so two-byte forms need no
// later range test.
bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        std::uint32_t code = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2, code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3, code = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4, code = lead & 0x07;
        } else {
            return false;
        }
        // Must come before the loop below, which reads `length - 1` bytes past the lead.
        if (i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF)) ||
            (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

// Counts brackets without matching their kinds; malformed text is left for the parser to report.
bool nests_too_deep(std::string_view text) {
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            // Skips the escaped character, so the quote in \" does not end the string.
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // Depth 128 passes; the 129th open bracket ends the scan.
            if (++depth > kMaxJsonDepth) return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

std::string default_socket_path() {
    const char* home = non_empty_env("HOME");
    if (home != nullptr && is_valid_utf8(home)) return std::string(home) + "/.zanfold/control.sock";
    const char* tmp = non_empty_env("TMPDIR");
    // The user id in the folder name keeps users who share a temporary directory apart.
    return fmt::format("{}/zanfold-{}/control.sock", tmp != nullptr ? tmp : "/tmp", ::geteuid());
}

std::string control_socket_path() {
    const char* chosen = non_empty_env("ZANFOLD_CONTROL_SOCK");
    // A value that is not valid UTF-8 is passed over silently for the default path.
    if (chosen != nullptr && is_valid_utf8(chosen)) return chosen;
    return default_socket_path();
}

ControlOutcome call_control(const std::string& method, const json& args) {
    return call_control_at(control_socket_path(), method, args, kControlReadTimeout);
}

ControlOutcome call_control_at(const std::string& path, const std::string& method, const json& args,
                               std::chrono::milliseconds read_timeout) {
    if (auto refused = refuse_foreign_path(path)) return failure(std::move(*refused));

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // `>=` keeps one byte for the closing zero, which the zeroed `address` supplies because the
    // copy below leaves it out.
    if (path.size() >= sizeof address.sun_path) {
        return failure(fmt::format("connect {}: {}", path, os_error(ENAMETOOLONG)));
    }
    std::memcpy(address.sun_path, path.data(), path.size());

    const Socket socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.fd() < 0) return failure(fmt::format("connect {}: {}", path, os_error(errno)));
    if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return failure(fmt::format("connect {}: {}", path, os_error(errno)));
    }

    // Without the timeout the exchange still works, it only waits longer.
    timeval timeout{};
    // 1500 ms becomes 1 s and 500000 µs. The limit holds for each `recv`, not the whole reply, and
    // zero would mean waiting without end.
    timeout.tv_sec = static_cast<time_t>(read_timeout.count() / 1000);
    timeout.tv_usec = static_cast<suseconds_t>((read_timeout.count() % 1000) * 1000);
    ::setsockopt(socket.fd(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

    json request = json::object();
    request["method"] = method;
    request["args"] = args;
    // Indent -1 keeps the JSON on one line and line feeds inside strings are escaped, so the "\n"
    // added next is the only raw one. `replace` writes U+FFFD for invalid UTF-8, where the default
    // handler would throw.
    std::string line = request.dump(-1, ' ', false, json::error_handler_t::replace);
    line += '\n';
    if (auto error = send_all(socket.fd(), line)) return failure(std::move(*error));

    std::string reply;
    if (auto error = read_line(socket.fd(), reply)) return failure(std::move(*error));
    if (reply.empty()) return failure("socket closed before reply");
    if (!is_valid_utf8(reply)) return failure("reply is not valid UTF-8");

    // Runs before the parse so that no overly deep value is ever built.
    if (nests_too_deep(reply)) return failure("bad reply: recursion limit exceeded");
    try {
        return {json::parse(trim_space(reply))};
    } catch (const json::parse_error& error) {
        return failure(fmt::format("bad reply: {}", parse_message(error)));
    }
}

}  // namespace zanfold::mcp
