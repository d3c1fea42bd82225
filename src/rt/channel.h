#pragma once
// Channels between run-time threads and the UI thread.
//   UiChannel<T>: unbounded, many senders, one receiver drained on the UI thread.
//   OneShot<T>:   one value from one sender; a sender dropped without sending is
//                 its own outcome ("no reply").

#include "rt/runtime.h"

#include <QSemaphore>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace zanfold::rt {

// ---- UiChannel<T> ----

template <class T>
struct UiChannel {
    class Sender;
    class Receiver;
    // A new channel: its first sender and its receiver.
    static std::pair<Sender, Receiver> create();

private:
    struct State {
        std::mutex mutex;
        std::deque<T> queue;
        int senders = 0;
        bool receiver_alive = true;
        std::function<void()> waker;  // called (unlocked) after a send or the last sender's drop
    };
    static void wake(State& state) {
        std::function<void()> waker;
        {
            std::lock_guard lock(state.mutex);
            waker = state.waker;
        }
        if (waker) waker();
    }
};

// A sending end; copies are further senders. The channel closes for the
// receiver once every sender is gone and the queue is drained.
template <class T>
class UiChannel<T>::Sender {
public:
    Sender() = default;
    Sender(const Sender& other) : state_(other.state_) { add_ref(); }
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(Sender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~Sender() { reset(); }

    // Queues value without waiting; false (value dropped) when the receiver is gone.
    bool send(T value) const {
        if (!state_) return false;
        {
            std::lock_guard lock(state_->mutex);
            if (!state_->receiver_alive) return false;
            state_->queue.push_back(std::move(value));
        }
        wake(*state_);
        return true;
    }
    // True when the receiver is gone, so sends fail.
    bool is_closed() const {
        if (!state_) return true;
        std::lock_guard lock(state_->mutex);
        return !state_->receiver_alive;
    }
    // Drops this sender now.
    void reset() {
        if (!state_) return;
        bool last;
        {
            std::lock_guard lock(state_->mutex);
            last = --state_->senders == 0;
        }
        if (last) wake(*state_);
        state_.reset();
    }

private:
    friend struct UiChannel<T>;
    explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) { add_ref(); }
    void add_ref() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        ++state_->senders;
    }
    std::shared_ptr<State> state_;
};

// The receiving end; dropping it closes the channel for the senders and drops
// what is still queued.
template <class T>
class UiChannel<T>::Receiver {
public:
    enum class Poll { Value, Empty, Closed };

    Receiver() = default;
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        close();
        state_ = std::move(other.state_);
        return *this;
    }
    ~Receiver() { close(); }

    // Takes the next value into out: Value, Empty (senders remain) or Closed.
    Poll try_recv(std::optional<T>& out) {
        out.reset();
        if (!state_) return Poll::Closed;
        std::lock_guard lock(state_->mutex);
        if (!state_->queue.empty()) {
            out.emplace(std::move(state_->queue.front()));
            state_->queue.pop_front();
            return Poll::Value;
        }
        return state_->senders == 0 ? Poll::Closed : Poll::Empty;
    }
    // Installs the function called after each send and after the last sender's drop
    // (from the sending thread); an empty function removes it.
    void set_waker(std::function<void()> waker) {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        state_->waker = std::move(waker);
    }
    // Closes the channel: senders fail from now on; queued values are dropped.
    void close() {
        if (!state_) return;
        std::deque<T> dropped;
        std::function<void()> waker;
        {
            std::lock_guard lock(state_->mutex);
            state_->receiver_alive = false;
            dropped.swap(state_->queue);
            waker.swap(state_->waker);
        }
        state_.reset();
        // dropped and waker are destroyed here, outside the lock.
    }

private:
    friend struct UiChannel<T>;
    explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

template <class T>
std::pair<typename UiChannel<T>::Sender, typename UiChannel<T>::Receiver> UiChannel<T>::create() {
    auto state = std::make_shared<State>();
    return {Sender(state), Receiver(state)};
}

// ---- OneShot<T> ----

// The outcome seen by a OneShot receiver: the value, or none when the sender
// was dropped without sending ("no reply").
template <class T>
using OneShotOutcome = std::optional<T>;

template <class T>
struct OneShot {
    class Sender;
    class Receiver;
    // A new one-shot channel.
    static std::pair<Sender, Receiver> create();

private:
    struct State {
        std::mutex mutex;
        std::condition_variable ready_cv;
        bool done = false;  // a value was sent or the sender was dropped
        std::optional<T> value;
        bool receiver_alive = true;
        Executor where;  // where the callback runs, once installed
        std::function<void(OneShotOutcome<T>)> callback;
    };
    // Marks the channel done and runs the callback, if any, on its executor.
    static void finish(const std::shared_ptr<State>& state, std::optional<T> value) {
        std::function<void(OneShotOutcome<T>)> callback;
        Executor where;
        {
            std::lock_guard lock(state->mutex);
            if (state->done) return;
            state->done = true;
            if (!state->callback) {
                state->value = std::move(value);
                state->ready_cv.notify_all();
                return;
            }
            callback.swap(state->callback);
            where = state->where;
        }
        deliver(where, std::move(callback), std::move(value));
    }
    // Runs callback with the outcome on where.
    static void deliver(const Executor& where, std::function<void(OneShotOutcome<T>)> callback,
                        OneShotOutcome<T> outcome) {
        auto shared = std::make_shared<OneShotOutcome<T>>(std::move(outcome));
        where.post([callback = std::move(callback), shared] { callback(std::move(*shared)); });
    }
};

// The sending end: move-only; send once, or drop it to answer "no reply".
template <class T>
class OneShot<T>::Sender {
public:
    Sender() = default;
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&& other) noexcept {
        drop();
        state_ = std::move(other.state_);
        return *this;
    }
    ~Sender() { drop(); }

    // Sends the value; false when the receiver is already gone (value dropped).
    bool send(T value) {
        if (!state_) return false;
        auto state = std::move(state_);
        {
            std::lock_guard lock(state->mutex);
            if (!state->receiver_alive) {
                state->done = true;
                return false;
            }
        }
        finish(state, std::move(value));
        return true;
    }
    // True when the receiver is gone, so a send would be dropped.
    bool is_closed() const {
        if (!state_) return true;
        std::lock_guard lock(state_->mutex);
        return !state_->receiver_alive;
    }

private:
    friend struct OneShot<T>;
    explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) {}
    void drop() {
        if (state_) finish(std::exchange(state_, nullptr), std::nullopt);
    }
    std::shared_ptr<State> state_;
};

// The receiving end: move-only; wait for the outcome or hand it a callback.
template <class T>
class OneShot<T>::Receiver {
public:
    Receiver() = default;
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        drop();
        state_ = std::move(other.state_);
        return *this;
    }
    ~Receiver() { drop(); }

    // Runs callback on `where` with the outcome once it is known (at once when it
    // already is); consumes the receiver.
    void on_ready(Executor where, std::function<void(OneShotOutcome<T>)> callback) && {
        auto state = std::exchange(state_, nullptr);
        if (!state) return;
        std::optional<T> ready;
        {
            std::lock_guard lock(state->mutex);
            if (!state->done) {
                state->where = where;
                state->callback = std::move(callback);
                return;
            }
            ready = std::move(state->value);
        }
        deliver(where, std::move(callback), std::move(ready));
    }
    // Blocks the calling thread until the outcome is known (never on the UI thread).
    OneShotOutcome<T> wait() && {
        auto state = std::exchange(state_, nullptr);
        if (!state) return std::nullopt;
        std::unique_lock lock(state->mutex);
        state->ready_cv.wait(lock, [&] { return state->done; });
        return std::move(state->value);
    }

private:
    friend struct OneShot<T>;
    explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}
    void drop() {
        auto state = std::exchange(state_, nullptr);
        if (!state) return;
        std::optional<T> dropped;
        std::lock_guard lock(state->mutex);
        state->receiver_alive = false;
        dropped.swap(state->value);
    }
    std::shared_ptr<State> state_;
};

template <class T>
std::pair<typename OneShot<T>::Sender, typename OneShot<T>::Receiver> OneShot<T>::create() {
    auto state = std::make_shared<State>();
    return {Sender(state), Receiver(state)};
}

// The value of a signal that carries nothing (a shutdown signal, for example).
struct Signal {};

}  // namespace zanfold::rt
