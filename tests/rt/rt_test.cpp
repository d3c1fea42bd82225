#include "rt/channel.h"
#include "rt/runtime.h"
#include "rt/ui_task.h"
#include "support/test_app.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSemaphore>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace zanfold::rt {
namespace {

using zanfold::testing::pump_for;
using zanfold::testing::pump_until;
using zanfold::testing::test_app;

// Names of the process's threads as the kernel reports them.
std::multiset<std::string> thread_names() {
    std::multiset<std::string> names;
    for (const auto& task : QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm("/proc/self/task/" + task + "/comm");
        if (comm.open(QIODevice::ReadOnly)) names.insert(comm.readAll().trimmed().toStdString());
    }
    return names;
}

TEST(Runtime, IsOneProcessWideObjectWithTwoNamedWorkersAndAWriterThread) {
    test_app();
    rt::Runtime& first = *rt::RUNTIME;
    EXPECT_EQ(&first, &rt::RUNTIME.get());
    EXPECT_EQ(thread_names().count("zanfold-llm"), 2u);

    // Tasks run on the workers, never on the calling thread, spread over both.
    std::set<QThread*> seen;
    for (int i = 0; i < 4; ++i) {
        QThread* where = rt::RUNTIME->block_on([] { return QThread::currentThread(); });
        EXPECT_NE(where, QThread::currentThread());
        EXPECT_EQ(where->objectName(), "zanfold-llm");
        seen.insert(where);
    }
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_FALSE(rt::RUNTIME->is_worker_thread());
    EXPECT_TRUE(rt::RUNTIME->block_on([] { return rt::RUNTIME->is_worker_thread(); }));
    // block_on from a worker runs inline instead of waiting on itself.
    EXPECT_EQ(rt::RUNTIME->block_on([] { return rt::RUNTIME->block_on([] { return 7; }); }), 7);

    // The writer thread is a third thread, none of the workers.
    EXPECT_EQ(thread_names().count("zanfold-save"), 1u);
    std::atomic<QThread*> writer{nullptr};
    std::atomic<bool> on_worker{true};
    ASSERT_TRUE(rt::RUNTIME->writer().post([&] {
        on_worker = rt::RUNTIME->is_worker_thread();
        writer = QThread::currentThread();
    }));
    ASSERT_TRUE(pump_until([&] { return writer.load() != nullptr; }));
    EXPECT_EQ(writer.load()->objectName(), "zanfold-save");
    EXPECT_FALSE(on_worker);
    EXPECT_EQ(seen.count(writer.load()), 0u);
}

// Background tasks run on two threads of their own, below the workers in priority: with both
// background threads busy, worker tasks still run; with both workers busy, background tasks too.
TEST(Runtime, BackgroundTasksRunOnTwoLowerThreadsOffTheWorkers) {
    test_app();
    rt::RUNTIME->spawn_background([] {});
    ASSERT_TRUE(pump_until([] { return thread_names().count("zanfold-bg") == 2u; }));
    struct Seen {
        std::atomic<bool> on_worker{true}, on_ui{true};
        std::atomic<int> nice{-100};
        std::atomic<bool> done{false};
    };
    const int own_nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    Seen seen;
    rt::RUNTIME->spawn_background([&] {
        seen.on_worker = rt::RUNTIME->is_worker_thread();
        seen.on_ui = on_ui_thread();
        seen.nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
        seen.done = rt::RUNTIME->is_background_thread();
    });
    ASSERT_TRUE(pump_until([&] { return seen.done.load(); }));
    EXPECT_FALSE(seen.on_worker);
    EXPECT_FALSE(seen.on_ui);
    EXPECT_EQ(seen.nice, std::min(own_nice + rt::Runtime::kBackgroundNice, 19));
    EXPECT_FALSE(rt::RUNTIME->is_background_thread());

    // Both kinds of thread held in turn: the other kind still runs what it is given.
    for (const bool hold_background : {true, false}) {
        SCOPED_TRACE(hold_background ? "background threads held" : "workers held");
        struct Gates {
            QSemaphore started, go;
        };
        // Shared with the held threads, which may still be leaving acquire() when this loop turns.
        auto gates = std::make_shared<Gates>();
        const auto hold = [gates] {
            gates->started.release();
            gates->go.acquire();
        };
        const int held = hold_background ? rt::Runtime::kBackgroundCount : rt::Runtime::kWorkerCount;
        for (int i = 0; i < held; ++i) {
            if (hold_background) rt::RUNTIME->spawn_background(hold);
            else rt::RUNTIME->worker(i).post(hold);
        }
        ASSERT_TRUE(gates->started.tryAcquire(held, 10000));
        std::atomic<bool> ran{false};
        if (hold_background) rt::RUNTIME->spawn([&] { ran = true; });
        else rt::RUNTIME->spawn_background([&] { ran = true; });
        EXPECT_TRUE(pump_until([&] { return ran.load(); }, 5000));
        gates->go.release(held);
        ASSERT_TRUE(pump_until([&] { return ran.load(); }));
    }
}

TEST(Runtime, PostsToTheUiThread) {
    test_app();
    std::atomic<bool> ran{false};
    QThread* where = nullptr;
    rt::RUNTIME->spawn([&] {
        EXPECT_FALSE(on_ui_thread());
        post_to_ui([&] {
            where = QThread::currentThread();
            ran = true;
        });
    });
    ASSERT_TRUE(pump_until([&] { return ran.load(); }));
    EXPECT_EQ(where, QCoreApplication::instance()->thread());
    EXPECT_TRUE(on_ui_thread());
}

// ---- UiChannel ----

struct Sink {
    std::vector<int> got;
};

TEST(UiChannel, ManySendersDeliverInOrderPerSenderAndCloseWhenAllAreDropped) {
    test_app();
    auto sink = std::make_shared<Sink>();
    auto [tx, rx] = UiChannel<int>::create();
    bool ended = false;
    spawn_ui_task<Sink, int>(
        sink, std::move(rx), [](Sink& s, int v) { s.got.push_back(v); }, [&] { ended = true; });
    constexpr int kPerSender = 500;
    for (int sender = 0; sender < 2; ++sender) {
        rt::RUNTIME->worker(sender).post([tx = tx, sender] {
            for (int i = 0; i < kPerSender; ++i) EXPECT_TRUE(tx.send(sender * kPerSender + i));
        });
    }
    tx.reset();  // the two posted copies are now the only senders
    ASSERT_TRUE(pump_until([&] { return ended; }));
    ASSERT_EQ(sink->got.size(), 2u * kPerSender);
    int last[2] = {-1, -1};
    for (int v : sink->got) {
        int sender = v / kPerSender;
        EXPECT_LT(last[sender], v);
        last[sender] = v;
    }
}

TEST(UiChannel, DroppedReceiverMakesSendsFail) {
    auto [tx, rx] = UiChannel<int>::create();
    EXPECT_TRUE(tx.send(1));
    EXPECT_FALSE(tx.is_closed());
    { auto gone = std::move(rx); }
    EXPECT_TRUE(tx.is_closed());
    EXPECT_FALSE(tx.send(2));
}

TEST(UiChannel, TryRecvTellsEmptyFromClosedAndDrainsBeforeClosing) {
    auto [tx, rx] = UiChannel<int>::create();
    std::optional<int> out;
    using Poll = UiChannel<int>::Receiver::Poll;
    EXPECT_EQ(rx.try_recv(out), Poll::Empty);
    tx.send(5);
    auto copy = tx;
    tx.reset();
    EXPECT_EQ(rx.try_recv(out), Poll::Value);
    EXPECT_EQ(out, 5);
    EXPECT_EQ(rx.try_recv(out), Poll::Empty);  // a copy still lives
    copy.send(6);
    copy.reset();
    EXPECT_EQ(rx.try_recv(out), Poll::Value);  // queued values outlive the senders
    EXPECT_EQ(rx.try_recv(out), Poll::Closed);
}

TEST(UiChannel, TaskEndsWhenItsOwnerIsGoneAndDropsWhatIsQueued) {
    test_app();
    auto sink = std::make_shared<Sink>();
    auto [tx, rx] = UiChannel<OneShot<int>::Sender>::create();
    bool ended = false;
    spawn_ui_task<Sink, OneShot<int>::Sender>(
        sink, std::move(rx), [](Sink& s, OneShot<int>::Sender reply) { reply.send(int(s.got.size())); },
        [&] { ended = true; });

    // While the owner lives, requests are answered.
    auto [reply_tx, reply_rx] = OneShot<int>::create();
    tx.send(std::move(reply_tx));
    OneShotOutcome<int> answer;
    bool answered = false;
    std::move(reply_rx).on_ready(ui_executor(), [&](OneShotOutcome<int> v) {
        answer = v;
        answered = true;
    });
    ASSERT_TRUE(pump_until([&] { return answered; }));
    EXPECT_EQ(answer, 0);

    // Once it is gone, the next request is dropped unanswered and the channel closes.
    sink.reset();
    auto [late_tx, late_rx] = OneShot<int>::create();
    tx.send(std::move(late_tx));
    ASSERT_TRUE(pump_until([&] { return ended; }));
    EXPECT_EQ(std::move(late_rx).wait(), std::nullopt);
    EXPECT_TRUE(tx.is_closed());
    EXPECT_FALSE(tx.send(OneShot<int>::Sender{}));
}

// ---- OneShot ----

TEST(OneShot, OutcomesOfSendingAndDropping) {
    test_app();
    struct Case {
        const char* name;
        bool send;
        bool callback_first;  // the callback is installed before the sender acts
    };
    const Case cases[] = {
        {"value, callback first", true, true},
        {"value, callback after", true, false},
        {"dropped, callback first", false, true},
        {"dropped, callback after", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto [tx, rx] = OneShot<std::string>::create();
        // Set by the callback on the worker, polled here.
        std::atomic<bool> done{false};
        OneShotOutcome<std::string> outcome;
        QThread* where = nullptr;
        auto install = [&, rx = std::move(rx)]() mutable {
            std::move(rx).on_ready(rt::RUNTIME->worker(1), [&](OneShotOutcome<std::string> v) {
                outcome = std::move(v);
                where = QThread::currentThread();
                done = true;
            });
        };
        if (c.callback_first) install();
        std::atomic<bool> settled{false};  // the value is sent, or its sender dropped
        rt::RUNTIME->worker(0).post(
            [tx = std::make_shared<OneShot<std::string>::Sender>(std::move(tx)), send = c.send, &settled] {
                {
                    auto sender = std::move(*tx);  // dropped at the end of this block when nothing is sent
                    if (send) {
                        EXPECT_TRUE(sender.send("reply"));
                    }
                }
                settled = true;
            });
        if (!c.callback_first) {
            ASSERT_TRUE(pump_until([&] { return settled.load(); }));
            install();
        }
        ASSERT_TRUE(pump_until([&] { return done.load(); }));
        EXPECT_EQ(outcome, c.send ? OneShotOutcome<std::string>("reply") : std::nullopt);
        ASSERT_NE(where, nullptr);  // the callback ran on the executor it was given
        EXPECT_NE(where, QThread::currentThread());
        EXPECT_EQ(where->objectName(), "zanfold-llm");
    }
}

// Polls until the thread `tid` of this process sleeps (blocked, as in a wait); false after 10 s.
bool wait_until_asleep(pid_t tid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    const std::string stat = "/proc/self/task/" + std::to_string(tid) + "/stat";
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(stat);
        std::string line;
        std::getline(in, line);
        // The state is the field after the parenthesised command name.
        const auto name_end = line.rfind(')');
        if (name_end != std::string::npos && line.size() > name_end + 2 && line[name_end + 2] == 'S') return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

TEST(OneShot, SendToADroppedReceiverFailsAndWaitBlocksUntilTheOutcome) {
    {
        auto [tx, rx] = OneShot<int>::create();
        EXPECT_FALSE(tx.is_closed());
        { auto gone = std::move(rx); }
        EXPECT_TRUE(tx.is_closed());
        EXPECT_FALSE(tx.send(1));
    }
    {
        auto [tx, rx] = OneShot<int>::create();
        std::thread sender([tx = std::move(tx), waiter = ::gettid()]() mutable {
            EXPECT_TRUE(wait_until_asleep(waiter));
            tx.send(42);
        });
        EXPECT_EQ(std::move(rx).wait(), 42);
        sender.join();
    }
    {
        auto [tx, rx] = OneShot<int>::create();
        std::thread dropper([tx = std::move(tx), waiter = ::gettid()]() mutable {
            EXPECT_TRUE(wait_until_asleep(waiter));
            auto gone = std::move(tx);
        });
        EXPECT_EQ(std::move(rx).wait(), std::nullopt);
        dropper.join();
    }
}

// ---- Timers ----

// Pumps until a fresh 5 ms repeating timer has ticked three times: a 5 ms timer that still
// ran would have ticked in that time too.
bool pump_witness_ticks() {
    auto witness = std::make_shared<int>(0);
    UiTimer timer = ui_every<int>(witness, std::chrono::milliseconds(5), [](int& ticks) { ++ticks; });
    return pump_until([&] { return *witness >= 3; });
}

TEST(UiTimer, RepeatsUntilStoppedOrTheOwnerIsGone) {
    test_app();
    auto owner = std::make_shared<int>(0);
    UiTimer timer = ui_every<int>(owner, std::chrono::milliseconds(5), [](int& ticks) { ++ticks; });
    ASSERT_TRUE(pump_until([&] { return *owner >= 3; }));
    timer.stop();
    int stopped_at = *owner;
    ASSERT_TRUE(pump_witness_ticks());
    EXPECT_EQ(*owner, stopped_at);
    EXPECT_FALSE(timer.active());

    // A timer whose owner is gone stops at its next tick.
    auto counter = std::make_shared<int>(0);
    std::weak_ptr<int> watch = counter;
    int seen = 0;
    UiTimer orphan = ui_every<int>(counter, std::chrono::milliseconds(5), [&](int&) { ++seen; });
    ASSERT_TRUE(pump_until([&] { return seen >= 1; }));
    counter.reset();
    ASSERT_TRUE(pump_until([&] { return !orphan.active(); }));
    int after = seen;
    ASSERT_TRUE(pump_witness_ticks());
    EXPECT_EQ(seen, after);
}

TEST(UiTimer, SingleShotFiresOnceAndCanStopItselfFromItsTick) {
    test_app();
    auto owner = std::make_shared<int>(0);
    UiTimer once = ui_after<int>(owner, std::chrono::milliseconds(5), [](int& n) { ++n; });
    ASSERT_TRUE(pump_until([&] { return *owner == 1; }));
    ASSERT_TRUE(pump_witness_ticks());
    EXPECT_EQ(*owner, 1);
    EXPECT_FALSE(once.active());

    UiTimer self_stopping;
    self_stopping = ui_every<int>(owner, std::chrono::milliseconds(5), [&](int& n) {
        ++n;
        self_stopping = UiTimer{};  // destroys the running timer from inside its own tick
    });
    ASSERT_TRUE(pump_until([&] { return *owner == 2; }));
    ASSERT_TRUE(pump_witness_ticks());
    EXPECT_EQ(*owner, 2);
}

}  // namespace
}  // namespace zanfold::rt
