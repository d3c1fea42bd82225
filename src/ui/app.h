// The application side of the element layer: the keymap, the application-wide action handlers,
// the clipboard and the UI timer queue shared by every window.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include "ui/action.h"
#include "ui/keymap.h"

namespace zanfold::ui {

class PaintPool;

// ---- Clipboard --------------------------------------------------------------------------------

class Clipboard {
public:
    virtual ~Clipboard() = default;
    // Writes plain text.
    virtual void write_text(const std::string& text) = 0;
    // The plain text on the clipboard, or nothing when it holds none.
    virtual std::optional<std::string> read_text() = 0;
};

// The desktop's clipboard (through QGuiApplication).
class SystemClipboard final : public Clipboard {
public:
    void write_text(const std::string& text) override;
    std::optional<std::string> read_text() override;
};

// A clipboard in memory, for tests.
class MemoryClipboard final : public Clipboard {
public:
    void write_text(const std::string& text) override { text_ = text; }
    std::optional<std::string> read_text() override { return text_; }

private:
    std::optional<std::string> text_;
};

// ---- Timers -----------------------------------------------------------------------------------

// Single-shot UI timers on a clock that is either real (Qt timers) or advanced by hand (tests).
class TimerQueue {
public:
    using TimerId = std::uint64_t;
    explicit TimerQueue(bool manual_clock = false) : manual_(manual_clock) {}
    // Calls `fn` on the UI thread after `delay_ms`; 0 means on the next turn of the event loop.
    TimerId after(std::uint64_t delay_ms, std::function<void()> fn);
    // The timer does not fire (no effect when it already fired).
    void cancel(TimerId id);
    // Manual clock: moves time forward, firing due timers in order (also those they schedule).
    void advance(std::uint64_t ms);
    bool manual() const { return manual_; }
    std::uint64_t now_ms() const { return now_ms_; }
    std::size_t pending() const { return timers_.size(); }

private:
    void fire(TimerId id);
    struct Timer {
        std::uint64_t due_ms;
        std::function<void()> fn;
    };
    bool manual_;
    std::uint64_t now_ms_ = 0;
    TimerId next_id_ = 1;
    std::map<TimerId, Timer> timers_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // Qt timers of a dropped queue do nothing
};

// ---- The application ---------------------------------------------------------------------------

class App {
public:
    // `manual_clock` for tests: timers fire only when `timers().advance` is called.
    explicit App(std::unique_ptr<Clipboard> clipboard = std::make_unique<SystemClipboard>(), bool manual_clock = false);
    ~App();

    Keymap& keymap() { return keymap_; }
    // Hands the bindings to the keymap in one batch, in order.
    void bind_keys(std::vector<KeyBinding> bindings) { keymap_.add(std::move(bindings)); }

    // An application-wide handler of action type `A`, reached from any window after the elements.
    template <typename A>
    void on_action(std::function<void(const A&)> handler) {
        on_action_erased(typeid(A),
                         [handler = std::move(handler)](const Action& a) { handler(static_cast<const A&>(a)); });
    }
    void on_action_erased(std::type_index type, std::function<void(const Action&)> handler);
    // Runs the application-wide handler of the action; false when there is none.
    bool dispatch_global(const Action& action);
    // Whether an application-wide handler of this action type exists.
    bool has_global_handler(std::type_index type) const;

    Clipboard& clipboard() { return *clipboard_; }
    TimerQueue& timers() { return timers_; }
    // The threads its windows paint their bands on (made on first use).
    PaintPool& paint_pool();

private:
    Keymap keymap_;
    std::vector<std::pair<std::type_index, std::function<void(const Action&)>>> global_handlers_;
    std::unique_ptr<Clipboard> clipboard_;
    TimerQueue timers_;
    std::unique_ptr<PaintPool> paint_pool_;
};

// Runs `fn` with the owner on the UI thread on the next turn of the event loop, unless the owner
// is gone by then.
template <typename T>
void spawn_weak(App& app, std::weak_ptr<T> owner, std::function<void(T&)> fn) {
    app.timers().after(0, [owner = std::move(owner), fn = std::move(fn)] {
        if (auto strong = owner.lock()) fn(*strong);
    });
}

}  // namespace zanfold::ui
