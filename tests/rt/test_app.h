#pragma once
// A QCoreApplication for tests that need the UI thread's event loop, and a
// pump that runs it until a condition holds.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <functional>

namespace zanfold::testing {

// The process's application object, created on first use on the calling (main) thread.
inline QCoreApplication& test_app() {
  static int argc = 1;
  static char name[] = "zanfold-test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = new QCoreApplication(argc, argv);
  return *app;
}

// Runs the UI event loop until done() or timeout_ms pass; returns done().
inline bool pump_until(const std::function<bool()>& done, int timeout_ms = 10000) {
  test_app();
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > timeout_ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::usleep(200);
  }
  return true;
}

// Runs the UI event loop for ms milliseconds.
inline void pump_for(int ms) {
  QElapsedTimer clock;
  clock.start();
  pump_until([&] { return clock.elapsed() >= ms; }, ms + 1000);
}

}  // namespace zanfold::testing
