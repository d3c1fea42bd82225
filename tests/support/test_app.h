#pragma once
// A QCoreApplication for tests that need the UI thread's event loop, and a
// pump that runs it until a condition holds.

#include "support/process_app.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <functional>

namespace zanfold::testing {

// The process's application object, created on first use on the calling (main) thread.
inline QCoreApplication& test_app() { return process_app<QCoreApplication>("zanfold-test"); }

// Runs the UI event loop until done() or timeout_ms pass; returns done().
inline bool pump_until(const std::function<bool()>& done, int timeout_ms = 10000) {
    test_app();
    return pump_events_until(done, timeout_ms);
}

// Runs the UI event loop for ms milliseconds.
inline void pump_for(int ms) {
    QElapsedTimer clock;
    clock.start();
    pump_until([&] { return clock.elapsed() >= ms; }, ms + 1000);
}

}  // namespace zanfold::testing
