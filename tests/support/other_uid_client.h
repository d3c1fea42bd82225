#pragma once
// A client of another user for the peer checks of the socket servers: a forked
// child becomes uid and gid 65534, sends one request line and tells what came back.

#include "support/test_app.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

namespace zanfold::testing {

// Sends request to the socket at path as uid and gid 65534 while the UI loop runs
// here, and returns what the child saw: "closed unanswered", "answered", "could not
// connect", "could not change user", "no close", or why it did not tell.
// Needs root; the socket and its folders must be open to that user.
inline std::string request_as_other_uid(const std::string& path, std::string_view request) {
    // The child only makes system calls: no allocation after fork in a threaded process.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), std::min(path.size(), sizeof address.sun_path - 1));
    const pid_t child = ::fork();
    if (child < 0) return "not started";
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(2);
        timeval timeout{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        char reply[64];
        const ssize_t got = ::recv(fd, reply, sizeof reply, 0);
        // Closed unread, the request may turn the close into a reset.
        const bool closed = got == 0 || (got < 0 && errno == ECONNRESET);
        ::_exit(closed ? 0 : got > 0 ? 1 : 4);
    }
    int status = 0;
    if (!pump_until([&] { return ::waitpid(child, &status, WNOHANG) == child; })) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        return "did not end in time";
    }
    if (!WIFEXITED(status)) return "ended by a signal";
    static constexpr const char* kOutcomes[] = {"closed unanswered", "answered", "could not connect",
                                                "could not change user", "no close"};
    const int code = WEXITSTATUS(status);
    return code < 5 ? kOutcomes[code] : "unknown exit " + std::to_string(code);
}

}  // namespace zanfold::testing
