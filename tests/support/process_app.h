#pragma once
// The one Qt application object of a test process, and the loop that pumps its events.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <functional>

namespace zanfold::testing {

// The process's application object of type App (QCoreApplication or QApplication), created
// on first use on the calling (main) thread and named `name`.
template <class App>
App& process_app(const char* name) {
    static int argc = 1;
    static char* argv[] = {const_cast<char*>(name), nullptr};
    static App* app = new App(argc, argv);
    return *app;
}

// Processes the UI thread's events until done() or timeout_ms pass; returns done().
inline bool pump_events_until(const std::function<bool()>& done, int timeout_ms) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeout_ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::usleep(200);
    }
    return true;
}

}  // namespace zanfold::testing
