/*
 * Wraps a heap-allocated QTimer in a move-only handle that is its sole owner, so dropping the
 * handle returned by start ends the ticking.
 */
#include "rt/ui_task.h"

#include <QTimer>

namespace zanfold::rt {

UiTimer UiTimer::start(std::chrono::milliseconds interval, bool repeat, std::function<bool()> tick) {
    UiTimer handle;
    auto* timer = new QTimer;
    timer->setSingleShot(!repeat);
    timer->setInterval(interval);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, tick = std::move(tick)] {
        // Only halts the timer: the object and tick's captures stay until the handle stops or
        // goes.
        if (!tick()) timer->stop();
    });
    timer->start();
    handle.timer_ = timer;
    return handle;
}

UiTimer::UiTimer(UiTimer&& other) noexcept : timer_(std::exchange(other.timer_, nullptr)) {}

UiTimer& UiTimer::operator=(UiTimer&& other) noexcept {
    // Without this check, self-assignment would stop and lose the running timer.
    if (this != &other) {
        stop();
        timer_ = std::exchange(other.timer_, nullptr);
    }
    return *this;
}

UiTimer::~UiTimer() { stop(); }

void UiTimer::stop() {
    if (timer_ == nullptr) return;
    // The timer may be stopped from inside its own tick, so it is deleted later.
    timer_->stop();
    QObject::disconnect(timer_, nullptr, nullptr, nullptr);
    timer_->deleteLater();
    timer_ = nullptr;
}

// Turns false after a single shot fires, though timer_ is still set.
bool UiTimer::active() const { return timer_ != nullptr && timer_->isActive(); }

}  // namespace zanfold::rt
