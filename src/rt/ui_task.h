#pragma once
// UI tasks: work on the UI thread that holds only a weak handle of its owner
// (a window's workspace) and ends by itself once the owner is gone.
//   spawn_ui_task: drains a UiChannel, applying each message to the owner.
//   ui_every / ui_after: repeating and single-shot UI timers.

#include "rt/channel.h"

#include <chrono>
#include <functional>
#include <memory>

class QTimer;

namespace zanfold::rt {

// ---- Channel-driven tasks ----

// How many messages a task applies before it lets other UI events run.
inline constexpr int kUiTaskBatch = 64;

// Drains rx on the UI thread: apply(owner, message) for each message in order.
// Ends when the channel is closed and empty, or when owner is gone (then the
// receiver is dropped with what it still held); on_end runs when it ends.
// Call on the UI thread.
template <class W, class T>
void spawn_ui_task(std::weak_ptr<W> owner, typename UiChannel<T>::Receiver rx, std::function<void(W&, T)> apply,
                   std::function<void()> on_end = {});

// ---- Timers ----

// A UI timer; destroying it (or stop) stops the timer. UI thread only.
class UiTimer {
public:
    UiTimer() = default;
    UiTimer(UiTimer&& other) noexcept;
    UiTimer& operator=(UiTimer&& other) noexcept;
    ~UiTimer();
    // Stops the timer; its function is not called again.
    void stop();
    // True while the timer will still fire.
    bool active() const;

    // A timer calling tick every interval (or once); tick returns false to stop.
    static UiTimer start(std::chrono::milliseconds interval, bool repeat, std::function<bool()> tick);

private:
    QTimer* timer_ = nullptr;
};

// Calls fn(owner) every interval until the timer is stopped or owner is gone.
template <class W>
UiTimer ui_every(std::weak_ptr<W> owner, std::chrono::milliseconds interval, std::function<void(W&)> fn) {
    return UiTimer::start(interval, true, [owner = std::move(owner), fn = std::move(fn)] {
        auto strong = owner.lock();
        if (!strong) return false;
        fn(*strong);
        return true;
    });
}

// Calls fn(owner) once after delay, unless stopped first or owner is gone.
template <class W>
UiTimer ui_after(std::weak_ptr<W> owner, std::chrono::milliseconds delay, std::function<void(W&)> fn) {
    return UiTimer::start(delay, false, [owner = std::move(owner), fn = std::move(fn)] {
        if (auto strong = owner.lock()) fn(*strong);
        return false;
    });
}

// ---- spawn_ui_task, defined here because it is a template ----

namespace detail {

template <class W, class T>
struct UiTask : std::enable_shared_from_this<UiTask<W, T>> {
    std::weak_ptr<W> owner;
    typename UiChannel<T>::Receiver rx;
    std::function<void(W&, T)> apply;
    std::function<void()> on_end;
    std::atomic<bool> scheduled{false};
    bool ended = false;

    // Called from any thread after a send or the last sender's drop.
    void schedule() {
        if (scheduled.exchange(true)) return;
        auto self = this->shared_from_this();
        if (!post_to_ui([self] { self->drain(); })) scheduled.store(false);
    }

    void drain() {
        auto keep_alive = this->shared_from_this();
        scheduled.store(false);
        for (int applied = 0; !ended; ++applied) {
            if (applied == kUiTaskBatch) {
                schedule();
                return;
            }
            auto strong = owner.lock();
            if (!strong) return end();
            std::optional<T> message;
            switch (rx.try_recv(message)) {
                case UiChannel<T>::Receiver::Poll::Value: apply(*strong, std::move(*message)); break;
                case UiChannel<T>::Receiver::Poll::Empty: return;
                case UiChannel<T>::Receiver::Poll::Closed: return end();
            }
        }
    }

    void end() {
        if (ended) return;
        ended = true;
        rx.close();  // also drops the waker that kept this task alive
        if (on_end) on_end();
    }
};

}  // namespace detail

template <class W, class T>
void spawn_ui_task(std::weak_ptr<W> owner, typename UiChannel<T>::Receiver rx, std::function<void(W&, T)> apply,
                   std::function<void()> on_end) {
    auto task = std::make_shared<detail::UiTask<W, T>>();
    task->owner = std::move(owner);
    task->rx = std::move(rx);
    task->apply = std::move(apply);
    task->on_end = std::move(on_end);
    // The channel keeps the task alive through its waker until the task ends.
    task->rx.set_waker([task] { task->schedule(); });
    task->schedule();
}

}  // namespace zanfold::rt
