// The signals that end the program (SIGTERM from a session manager at logout, SIGINT, SIGHUP),
// turned into events of the UI loop so that the program ends as quitting does: every window saves
// what changed, ends its children and removes its sockets, and the program exits 0.
#pragma once

#include <functional>

class QObject;

namespace zanfold::end_signals {

// From now on SIGTERM, SIGINT and SIGHUP run `quit` on the UI thread (the thread calling this,
// once its event loop runs) instead of ending the process; `owner` keeps the watcher alive.
void quit_on_end_signals(QObject& owner, std::function<void()> quit);

}  // namespace zanfold::end_signals
