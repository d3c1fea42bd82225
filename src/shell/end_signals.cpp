#include "end_signals.h"

#include <QObject>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace zanfold::end_signals {

namespace {

// The pipe the handler writes a byte into; the UI loop watches its reading end. Only write(2)
// runs inside the handler, as a signal handler may do nothing else.
int signal_pipe[2] = {-1, -1};

void on_signal(int number) {
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const ssize_t written = ::write(signal_pipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

void quit_on_end_signals(QObject& owner, std::function<void()> quit) {
    if (signal_pipe[0] < 0 && ::pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;  // the defaults stay
    auto* notifier = new QSocketNotifier(signal_pipe[0], QSocketNotifier::Read, &owner);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [quit = std::move(quit)] {
        unsigned char byte = 0;
        bool any = false;
        while (::read(signal_pipe[0], &byte, 1) == 1) any = true;
        if (any) quit();
    });
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(number, &action, nullptr);
}

}  // namespace zanfold::end_signals
