// zanfold-relay: the party relay as a program. Prints "listening on <url>" once it accepts connections.
// SIGTERM and SIGINT end it through the event loop, so the host bindings reach the state file.
#include <csignal>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>

#include "bin/zanfold_relay/relay_server.h"

namespace {

// The write end [1] is the signal handler's and the read end [0] the event loop's; they are global
// because a handler is given nothing but the signal number.
int g_quit_pipe[2] = {-1, -1};

// Does nothing but write(), which is allowed inside a signal handler where Qt calls are not. The
// result can be ignored: if the non-blocking pipe is full, bytes already wait to wake the
// notifier.
void on_quit_signal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_quit_pipe[1], &byte, 1);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("zanfold-relay");
    auto options = zanfold::relay::parse_command_line(QCoreApplication::arguments());
    if (!options.has_value()) {
        std::fprintf(stderr, "zanfold-relay: %s\n", options.error().c_str());
        return 2;
    }
    if (!options.value().answer.empty()) {
        std::fputs(options.value().answer.c_str(), stdout);
        return 0;
    }
    if (::pipe2(g_quit_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror("zanfold-relay: pipe");
        return 1;
    }
    QSocketNotifier quit_notifier(g_quit_pipe[0], QSocketNotifier::Read);
    QObject::connect(&quit_notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    struct sigaction action {};
    // Installed before the server starts: a signal during listen() leaves its byte in the pipe,
    // and exec() finds it there.
    action.sa_handler = on_quit_signal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);

    // Declared after `app`, so it is destroyed first, and its destructor saves unsaved bindings.
    zanfold::relay::RelayServer server(options.value());
    auto listening = server.listen();
    if (!listening.has_value()) {
        std::fprintf(stderr, "zanfold-relay: %s\n", listening.error().c_str());
        return 1;
    }
    std::printf("listening on %s\n", server.url().toStdString().c_str());
    // Piped stdout is block-buffered; without the flush a parent process waiting for this line
    // would not see it.
    std::fflush(stdout);
    return app.exec();
}
