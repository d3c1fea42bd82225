#pragma once
// The shared async run time: two worker threads with Qt event loops, on which
// every socket, child process and network stream of the application lives, a
// thread of its own for writing files, two background threads below all others
// in priority for long computations (highlight jobs), and the UI (main) thread
// that results are posted back to.

#include "base/thread_handoff.h"

#include <QObject>
#include <QSemaphore>

#include <atomic>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace zanfold::rt {

// ---- Executors: a thread with an event loop that callbacks are posted to ----

// A place to run callbacks: the thread of an anchor object with an event loop.
class Executor {
public:
    Executor() = default;
    explicit Executor(QObject* anchor) : anchor_(anchor) {}
    // Queues fn on the executor's thread; false (fn dropped) when there is none.
    bool post(std::function<void()> fn) const;
    // True when the calling thread is the executor's thread.
    bool is_current() const;
    // True when the executor names a thread.
    bool valid() const { return anchor_ != nullptr; }

private:
    QObject* anchor_ = nullptr;
};

// The UI thread (where QCoreApplication lives); invalid before the application exists.
Executor ui_executor();
// Queues fn on the UI thread; false when there is no application object.
bool post_to_ui(std::function<void()> fn);
// True on the UI thread.
bool on_ui_thread();

// ---- The run time ----

// Two QThreads named "zanfold-llm", each running an event loop, the writer
// thread "zanfold-save" and two background threads "zanfold-bg"; never shut down.
class Runtime {
public:
    static constexpr int kWorkerCount = 2;
    static constexpr const char* kThreadName = "zanfold-llm";
    static constexpr const char* kWriterThreadName = "zanfold-save";
    static constexpr int kBackgroundCount = 2;
    static constexpr const char* kBackgroundThreadName = "zanfold-bg";
    // The nice value the background threads add to the process's own: the scheduler gives them
    // about a tenth of the time of a thread at the process's level when both want a core.
    static constexpr int kBackgroundNice = 10;

    // The process-wide run time, created on first use; ends the program when its
    // threads cannot be started.
    static Runtime& instance();

    // Worker `index` (0 or 1).
    Executor worker(int index) const;
    // The next worker in turn, spreading tasks over both threads.
    Executor next_worker();
    // Runs task on a worker thread (the next in turn).
    void spawn(std::function<void()> task);
    // The thread that writes files (canvas saves): long work there never delays the
    // sockets and children that the workers serve.
    Executor writer() const;
    // Runs task on a background thread: long computation with no socket or child of its own
    // (highlight jobs), which must never hold a worker that sockets and children wait on. The
    // threads run below every other thread of the process in priority and take tasks in the
    // order given, whichever is free first.
    void spawn_background(std::function<void()> task);
    // True when the calling thread is one of the background threads.
    bool is_background_thread() const;
    // True when the calling thread is one of the run time's workers.
    bool is_worker_thread() const;
    // The worker the calling thread is (invalid on any other thread).
    Executor current_worker() const;
    // Runs fn on a worker and waits for its result; runs it inline on a worker.
    template <class F>
    auto block_on(F&& fn) -> std::invoke_result_t<F&>;

    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

private:
    Runtime();
    struct Worker;
    struct Background;
    Worker* workers_[kWorkerCount] = {};
    Worker* writer_ = nullptr;
    Background* background_ = nullptr;
    std::atomic<unsigned> turn_{0};
};

template <class F>
auto Runtime::block_on(F&& fn) -> std::invoke_result_t<F&> {
    using R = std::invoke_result_t<F&>;
    if (is_worker_thread()) return fn();
    // Qt's semaphore is not instrumented: what the task wrote is handed back at it by hand.
    QSemaphore done;
    if constexpr (std::is_void_v<R>) {
        spawn([&] {
            fn();
            handoff_release(&done);
            done.release();
        });
        done.acquire();
        handoff_acquire(&done);
    } else {
        std::optional<R> result;
        spawn([&] {
            result.emplace(fn());
            handoff_release(&done);
            done.release();
        });
        done.acquire();
        handoff_acquire(&done);
        return std::move(*result);
    }
}

}  // namespace zanfold::rt

namespace zanfold::rt {

// Get-or-create access to the shared run time: `rt::RUNTIME->spawn(...)`.
struct RuntimeAccess {
    rt::Runtime& operator*() const { return rt::Runtime::instance(); }
    rt::Runtime* operator->() const { return &rt::Runtime::instance(); }
    rt::Runtime& get() const { return rt::Runtime::instance(); }
};
inline constexpr RuntimeAccess RUNTIME{};

}  // namespace zanfold::rt
