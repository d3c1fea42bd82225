/*
 * Looks up named actions, runs application-wide handlers, reaches the desktop clipboard and keeps
 * single-shot timers. The registry and the handler list are vectors searched from the front, so
 * the earliest match wins. A timer waits in one map under its id until `fire` takes it out,
 * whether a Qt timer or `advance` calls it. Cancelling only removes the map entry, and a later
 * `fire` for that id finds nothing and returns.
 */
#include "ui/app.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTimer>

#include "base/text.h"
#include "ui/paint_bands.h"

namespace zanfold::ui {

// ---- Action registry (process-wide) ----------------------------------------------------------

ActionRegistry& ActionRegistry::global() {
    // Built on the first call, so static initialisers in other source files can register actions
    // whatever order they run in.
    static ActionRegistry registry;
    return registry;
}

bool ActionRegistry::add(ActionEntry entry) {
    if (find(entry.name)) return false;
    entries_.push_back(std::move(entry));
    return true;
}

// The pointer aims into the vector, so a later successful `add` can invalidate it.
const ActionEntry* ActionRegistry::find(std::string_view name) const {
    for (const ActionEntry& entry : entries_)
        if (entry.name == name) return &entry;
    return nullptr;
}

std::unique_ptr<Action> ActionRegistry::build(std::string_view name, const json::Value& value) const {
    const ActionEntry* entry = find(name);
    if (!entry) return nullptr;
    return entry->build(value);
}

// ---- Clipboard --------------------------------------------------------------------------------

void SystemClipboard::write_text(const std::string& content) {
    if (auto* clipboard = QGuiApplication::clipboard()) clipboard->setText(text::to_qstring(content));
}

std::optional<std::string> SystemClipboard::read_text() {
    auto* clipboard = QGuiApplication::clipboard();
    if (!clipboard) return std::nullopt;
    QString content = clipboard->text();
    // A null string means no text; an empty but non-null one is returned as an empty string.
    if (content.isNull()) return std::nullopt;
    return text::from_qstring(content);
}

// ---- Timers -----------------------------------------------------------------------------------

TimerQueue::TimerId TimerQueue::after(std::uint64_t delay_ms, std::function<void()> fn) {
    TimerId id = next_id_++;
    timers_.emplace(id, Timer{now_ms_ + delay_ms, std::move(fn)});
    if (!manual_)
        QTimer::singleShot(std::chrono::milliseconds(delay_ms), [this, id, alive = std::weak_ptr<int>(alive_)] {
            // The weak pointer is checked before `this` is touched, because the Qt timer can
            // outlive the queue.
            if (alive.lock()) fire(id);
        });
    return id;
}

void TimerQueue::cancel(TimerId id) { timers_.erase(id); }

void TimerQueue::fire(TimerId id) {
    auto found = timers_.find(id);
    if (found == timers_.end()) return;
    // The callback is moved out and its entry erased before the call, so it can schedule or cancel
    // timers freely.
    auto fn = std::move(found->second.fn);
    timers_.erase(found);
    fn();
}

// From 100, `advance(50)` runs up to 150. A timer due at 120 sees the clock at 120; if it
// schedules another 20 ms later, that one (140) also fires, while one 40 ms later (160) stays
// pending.
void TimerQueue::advance(std::uint64_t ms) {
    std::uint64_t until = now_ms_ + ms;
    while (true) {
        // The earliest due timer (ties: the one scheduled first).
        auto next = timers_.end();
        for (auto it = timers_.begin(); it != timers_.end(); ++it)
            if (it->second.due_ms <= until && (next == timers_.end() || it->second.due_ms < next->second.due_ms))
                next = it;
        if (next == timers_.end()) break;
        now_ms_ = std::max(now_ms_, next->second.due_ms);
        fire(next->first);
    }
    now_ms_ = until;
}

// ---- App ----------------------------------------------------------------------------------------

App::App(std::unique_ptr<Clipboard> clipboard, bool manual_clock)
    : clipboard_(std::move(clipboard)), timers_(manual_clock) {}

// Defined here because the header only forward-declares `PaintPool`, and deleting it needs the
// full type.
App::~App() = default;

PaintPool& App::paint_pool() {
    if (!paint_pool_) paint_pool_ = std::make_unique<PaintPool>();
    return *paint_pool_;
}

void App::on_action_erased(std::type_index type, std::function<void(const Action&)> handler) {
    global_handlers_.emplace_back(type, std::move(handler));
}

bool App::dispatch_global(const Action& action) {
    for (auto& [type, handler] : global_handlers_) {
        if (type == action.type()) {
            handler(action);
            return true;
        }
    }
    return false;
}

bool App::has_global_handler(std::type_index type) const {
    for (const auto& entry : global_handlers_)
        if (entry.first == type) return true;
    return false;
}

}  // namespace zanfold::ui
