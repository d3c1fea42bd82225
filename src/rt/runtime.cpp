#include "rt/runtime.h"

#include "base/thread_handoff.h"

#include <QCoreApplication>
#include <QThread>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <pthread.h>
#include <unistd.h>

#include <condition_variable>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace zanfold::rt {

namespace {

// Under ThreadSanitizer: a posted task whose making is handed to the thread that runs it, and its
// run to the thread that lets it go. Qt's event queue and the reference count of its slot object,
// which order these, are not instrumented: the hand-off is marked once the task (inside the slot
// object, the last thing made before the queue takes it) is built and after it ran, and taken
// before anything of it is read or freed. One mark for every queue, as Qt's queues are one lock
// each.
class HandedTask {
public:
    explicit HandedTask(std::function<void()> fn) : fn_(std::move(fn)) { handoff_release(token()); }
    HandedTask(HandedTask&& other) noexcept : fn_(std::move(other.fn_)) { handoff_release(token()); }
    HandedTask(const HandedTask& other) : fn_(other.fn_) { handoff_release(token()); }
    HandedTask& operator=(const HandedTask&) = delete;
    HandedTask& operator=(HandedTask&&) = delete;
    ~HandedTask() { handoff_acquire(token()); }
    void operator()() {
        handoff_acquire(token());
        fn_();
        handoff_release(token());
    }

private:
    static const void* token() {
        static const char mark = 0;
        return &mark;
    }
    std::function<void()> fn_;
};

}  // namespace

bool Executor::post(std::function<void()> fn) const {
    if (anchor_ == nullptr) return false;
    if constexpr (kThreadSanitizer)
        return QMetaObject::invokeMethod(anchor_, HandedTask(std::move(fn)), Qt::QueuedConnection);
    return QMetaObject::invokeMethod(anchor_, std::move(fn), Qt::QueuedConnection);
}

bool Executor::is_current() const { return anchor_ != nullptr && anchor_->thread() == QThread::currentThread(); }

Executor ui_executor() { return Executor(QCoreApplication::instance()); }

bool post_to_ui(std::function<void()> fn) { return ui_executor().post(std::move(fn)); }

bool on_ui_thread() {
    auto* app = QCoreApplication::instance();
    return app != nullptr && app->thread() == QThread::currentThread();
}

// One worker: its thread and an object living on it that callbacks are posted to.
// Both live as long as the process; the run time is never shut down.
struct Runtime::Worker {
    QThread thread;
    QObject anchor;
};

namespace {
thread_local bool background_thread = false;
}  // namespace

// The background threads: one queue of tasks, taken by whichever thread is free first.
struct Runtime::Background {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> tasks;

    // A background thread's life: lowers its own priority, then runs tasks as they come.
    void run() {
        background_thread = true;
        ::pthread_setname_np(::pthread_self(), kBackgroundThreadName);
        // Linux keeps a nice value per thread: this lowers this thread alone. Lowering is always
        // allowed; should it fail, the thread runs at the process's level, still off the workers.
        const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
        errno = 0;
        const int nice = ::getpriority(PRIO_PROCESS, tid);
        if (errno == 0) ::setpriority(PRIO_PROCESS, tid, std::min(nice + kBackgroundNice, 19));
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [&] { return !tasks.empty(); });
                task = std::move(tasks.front());
                tasks.pop_front();
            }
            task();
        }
    }
};

namespace {

[[noreturn]] void fail_to_create(const char* why) {
    std::fprintf(stderr, "fatal: could not create the async run time: %s\n", why);
    std::fflush(stderr);
    std::abort();
}

}  // namespace

Runtime::Runtime() {
    // A thread counts as created once its event loop runs a first callback.
    const auto start = [](const char* name) {
        auto* worker = new Worker;
        worker->thread.setObjectName(QString::fromLatin1(name));
        worker->anchor.moveToThread(&worker->thread);
        worker->thread.start();
        QSemaphore started;
        if (!Executor(&worker->anchor).post([&started] { started.release(); }) || !started.tryAcquire(1, 10000)) {
            fail_to_create("a worker thread did not start");
        }
        return worker;
    };
    for (auto*& worker : workers_) worker = start(kThreadName);
    writer_ = start(kWriterThreadName);
    background_ = new Background;
    for (int i = 0; i < kBackgroundCount; ++i) {
        try {
            std::thread(&Background::run, background_).detach();
        } catch (const std::system_error&) {
            fail_to_create("a background thread did not start");
        }
    }
}

Runtime& Runtime::instance() {
    // Deliberately never destroyed: threads must not be torn down at exit while
    // tasks may still run on them.
    static Runtime* runtime = new Runtime;
    return *runtime;
}

Executor Runtime::worker(int index) const { return Executor(&workers_[index]->anchor); }

Executor Runtime::next_worker() {
    return worker(static_cast<int>(turn_.fetch_add(1, std::memory_order_relaxed) % kWorkerCount));
}

void Runtime::spawn(std::function<void()> task) { next_worker().post(std::move(task)); }

Executor Runtime::writer() const { return Executor(&writer_->anchor); }

void Runtime::spawn_background(std::function<void()> task) {
    {
        std::lock_guard lock(background_->mutex);
        background_->tasks.push_back(std::move(task));
    }
    background_->wake.notify_one();
}

bool Runtime::is_background_thread() const { return background_thread; }

bool Runtime::is_worker_thread() const { return current_worker().valid(); }

Executor Runtime::current_worker() const {
    QThread* current = QThread::currentThread();
    for (auto* worker : workers_) {
        if (&worker->thread == current) return Executor(&worker->anchor);
    }
    return Executor();
}

}  // namespace zanfold::rt
