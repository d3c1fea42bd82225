// Canvas saves handed to the run time's writer thread: the save key, the toast after the write,
// saves that queue behind a running write of the same file, autosave ticks that write only after a
// change, and the wait before the process exits.
#include "support/render_test_support.h"

#include "app/canvas_state.h"
#include "app/canvas_writer.h"
#include "model/canvas_file.h"
#include "rt/runtime.h"

#include <QProcess>
#include <QSemaphore>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace zanfold::testing {
namespace {

// Keeps run-time threads busy until released, so that work handed to them meanwhile waits: the
// writer thread, or the two workers that serve sockets and children.
class Held {
public:
    enum class Threads { Writer, Workers };
    explicit Held(Threads threads = Threads::Writer) : gates_(std::make_shared<Gates>()) {
        std::vector<rt::Executor> held;
        if (threads == Threads::Writer) held.push_back(rt::RUNTIME->writer());
        else
            for (int i = 0; i < rt::Runtime::kWorkerCount; ++i) held.push_back(rt::RUNTIME->worker(i));
        count_ = static_cast<int>(held.size());
        for (const rt::Executor& thread : held) {
            thread.post([gates = gates_] {
                gates->started.release();
                gates->go.acquire();
            });
        }
        gates_->started.acquire(count_);
    }
    ~Held() { release(); }
    void release() {
        if (released_) return;
        released_ = true;
        gates_->go.release(count_);
    }

private:
    struct Gates {
        QSemaphore started, go;
    };
    std::shared_ptr<Gates> gates_;  // shared with the threads, which may still be leaving acquire()
    int count_ = 0;
    bool released_ = false;
};

class CanvasSave : public RenderFixture {
protected:
    // Opens a window on a project whose canvas file holds one code block at the origin, zoom 1.
    void open_saved_canvas() {
        ASSERT_TRUE(persist::save(canvas_file(), {{0, 0}, 1.0f}, {code_at(1, {{0, 100}, 400, 300})}));
        open_window(true);
        ASSERT_EQ(ws->canvas().blocks().size(), 1u);
    }
    persist::CanvasFile saved() {
        auto loaded = persist::load(canvas_file());
        EXPECT_TRUE(loaded) << (loaded ? "" : loaded.error().message);
        return loaded ? loaded.value() : persist::CanvasFile{};
    }
    std::string flash() const {
        return ws->overlays().flash_message() ? std::string(ws->overlays().flash_message()->message.view()) : "";
    }
    // Drags block 1 by its header `dx` to the right.
    void drag_block(float dx) {
        window->draw(true);
        const ui::Point grab = window->center(ui::ElementId("blk-hdr", 1));
        window->mouse_down(grab);
        window->mouse_move({grab.x + dx / 2, grab.y});
        window->mouse_move({grab.x + dx, grab.y});
        window->mouse_up({grab.x + dx, grab.y});
    }
};

TEST_F(CanvasSave, SaveKeyWritesOffTheWindowThreadAndReportsAfterTheWrite) {
    open_saved_canvas();
    window->key("cmd--");
    const blocks::Viewport zoomed = ws->canvas().viewport();
    ASSERT_NE(zoomed.zoom, 1.0f);
    {
        Held held;
        window->key("cmd-s");
        // The press returned with the writer thread held: nothing is written and no toast yet.
        EXPECT_NE(flash().rfind("Saved", 0), 0u) << flash();
        EXPECT_EQ(saved().viewport.zoom, 1.0f);
        EXPECT_EQ(ws->canvas_writes_in_flight, 1u);
    }
    ASSERT_TRUE(wait_for_canvas_writes(*ws));
    EXPECT_EQ(flash(), "Saved \u2192 canvas.zanfold");
    EXPECT_EQ(saved().viewport, zoomed);
    EXPECT_EQ(ws->project().canvas_path(), canvas_file());
}

TEST_F(CanvasSave, SavesPressedDuringAWriteEndWithTheLastState) {
    open_saved_canvas();
    {
        Held held;
        window->key("cmd-s");
        window->key("cmd--");
        window->key("cmd-s");
        window->key("cmd--");
        window->key("cmd-s");
        EXPECT_EQ(ws->canvas_writes_in_flight, 3u);
        ASSERT_NE(ws->canvas().viewport().zoom, 1.0f);
    }
    ASSERT_TRUE(wait_for_canvas_writes(*ws));
    EXPECT_EQ(flash(), "Saved \u2192 canvas.zanfold");
    EXPECT_EQ(saved().viewport, ws->canvas().viewport()) << "the newest state is the one on disk";
}

// A folder nothing can be written into, for the person running the test: immutable (chattr +i, which
// binds root too) where the file system allows it, else without write permission for a non-root user.
class UnwritableFolder {
public:
    explicit UnwritableFolder(std::filesystem::path folder) : folder_(std::move(folder)) {
        if (chattr("+i")) {
            immutable_ = true;
            reason_ = fmt::format("{} (os error {})", std::strerror(EPERM), EPERM);
        } else if (::geteuid() != 0 && ::chmod(folder_.c_str(), 0555) == 0) {
            reason_ = fmt::format("{} (os error {})", std::strerror(EACCES), EACCES);
        }
    }
    ~UnwritableFolder() {
        if (immutable_) chattr("-i");
        ::chmod(folder_.c_str(), 0755);
    }
    // The system's text for a write refused here, as the program gives it; empty when the folder could not be made unwritable.
    const std::string& reason() const { return reason_; }

private:
    bool chattr(const char* change) const {
        QProcess process;
        process.start("chattr", {change, QString::fromStdString(folder_.string())});
        return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit &&
               process.exitCode() == 0;
    }
    std::filesystem::path folder_;
    bool immutable_ = false;
    std::string reason_;
};

// A project the user cannot write: opening it says so, the first autosave that fails says so with
// the file's name (once, until a write works), and a save names the file with its failure.
TEST_F(CanvasSave, AFolderThatCannotBeWrittenIsSaidOnOpeningAndWhenAWriteFails) {
    ASSERT_TRUE(persist::save(canvas_file(), {{0, 0}, 1.0f}, {code_at(1, {{0, 100}, 400, 300})}));
    UnwritableFolder unwritable(project_);
    if (unwritable.reason().empty()) GTEST_SKIP() << "no immutable folders here, and root writes any folder";
    open_window(true);
    ASSERT_EQ(ws->canvas().blocks().size(), 1u);
    EXPECT_EQ(flash(), "The folder " + project_.string() + " is read-only: changes to the canvas will not be kept");

    drag_block(60);
    ASSERT_TRUE(ws->autosave_tick());
    ASSERT_TRUE(wait_for_canvas_writes(*ws));
    EXPECT_EQ(flash(),
              "Autosave failed: canvas.zanfold: " + unwritable.reason() + " \u2014 changes are not being kept");
    // The next failure of the run is not said again.
    ws->flash("something else");
    drag_block(60);
    ASSERT_TRUE(ws->autosave_tick());
    ASSERT_TRUE(wait_for_canvas_writes(*ws));
    EXPECT_EQ(flash(), "something else");

    window->key("cmd-s");
    ASSERT_TRUE(wait_for_canvas_writes(*ws));
    EXPECT_EQ(flash(), "Save failed: canvas.zanfold: " + unwritable.reason());
    EXPECT_EQ(saved().blocks.front().rect.origin.x, 0.0f) << "the file is as it was";
}

TEST_F(CanvasSave, FailedSaveReportsItsErrorAfterTheWrite) {
    open_window(true);
    // A folder where the file should be: no write can replace it, whoever runs the test.
    std::filesystem::create_directory(canvas_file());
    window->key("cmd-s");
    ASSERT_TRUE(wait_for_canvas_writes(*ws));
    EXPECT_EQ(flash().rfind("Save failed: ", 0), 0u) << flash();
    EXPECT_FALSE(ws->project().saved_change_count());
}

// After a saved change is undone by hand, the autosave writes the canvas again: the file holds
// the saved state, not the one autosave wrote before it.
TEST_F(CanvasSave, AutosaveAfterASaveComparesWithWhatTheSaveWrote) {
    open_saved_canvas();
    ASSERT_TRUE(ws->autosave_tick());
    ASSERT_TRUE(wait_for_canvas_writes(*ws));
    drag_block(50);
    ASSERT_EQ(ws->canvas().blocks()[0].rect.origin.x, 50);
    window->key("cmd-s");
    ASSERT_TRUE(wait_for_canvas_writes(*ws));
    ASSERT_EQ(saved().blocks[0].rect.origin.x, 50);
    drag_block(-50);
    ASSERT_EQ(ws->canvas().blocks()[0].rect.origin.x, 0);
    ASSERT_TRUE(ws->autosave_tick());
    ASSERT_TRUE(wait_for_canvas_writes(*ws));
    EXPECT_EQ(saved().blocks[0].rect.origin.x, 0);
}

// Ticks while nothing changed hand nothing to the writer, whatever is drawn, pointed at or read;
// each change by input makes the next tick write it.
TEST_F(CanvasSave, AutosaveTicksWriteOnlyAfterTheCanvasChanged) {
    open_saved_canvas();
    ASSERT_TRUE(ws->autosave_tick());  // a window's first tick always writes
    ASSERT_TRUE(wait_for_canvas_writes(*ws));
    const auto idle_tick_writes = [&] {
        ws->autosave_tick();
        return ws->canvas_writes_in_flight != 0;
    };
    EXPECT_FALSE(idle_tick_writes());
    window->draw(true);
    window->mouse_move(window->center(ui::ElementId("blk-hdr", 1)));
    window->draw(true);
    EXPECT_FALSE(idle_tick_writes()) << "drawing and pointing changed nothing";

    window->key("cmd--");
    EXPECT_TRUE(idle_tick_writes()) << "a zoom step";
    ASSERT_TRUE(wait_for_canvas_writes(*ws));
    EXPECT_EQ(saved().viewport, ws->canvas().viewport());
    EXPECT_FALSE(idle_tick_writes());
    drag_block(50);
    ASSERT_NE(ws->canvas().blocks()[0].rect.origin.x, 0);
    EXPECT_TRUE(idle_tick_writes()) << "a moved block";
    ASSERT_TRUE(wait_for_canvas_writes(*ws));
    EXPECT_EQ(saved().blocks[0].rect, ws->canvas().blocks()[0].rect);
    EXPECT_FALSE(idle_tick_writes());
}

// A save is written while both workers that serve sockets and children are busy.
TEST_F(CanvasSave, SavesDoNotWaitForTheWorkers) {
    open_saved_canvas();
    window->key("cmd--");
    Held workers(Held::Threads::Workers);
    window->key("cmd-s");
    ASSERT_TRUE(wait_for_canvas_writes(*ws));
    EXPECT_EQ(flash(), "Saved \u2192 canvas.zanfold");
    EXPECT_EQ(saved().viewport, ws->canvas().viewport());
}

// ---- The writer ----

class CanvasWriter : public WorkspaceFixture {
protected:
    // A request for the canvas file with the zoom `zoom`, recording its outcome in `outcomes`.
    app::canvas_writer::Request request(float zoom) {
        return {
            canvas_file(), {{0, 0}, zoom}, {}, [this](const app::canvas_writer::Outcome& o) { outcomes.push_back(o); }};
    }
    std::vector<app::canvas_writer::Outcome> outcomes;
};

TEST_F(CanvasWriter, WaitingRequestsOfOneFileBecomeOneWriteOfTheNewest) {
    {
        Held held;
        app::canvas_writer::submit(request(1.0f));
        app::canvas_writer::submit(request(2.0f));
        app::canvas_writer::submit(request(3.0f));
    }
    ASSERT_TRUE(pump_until([&] { return outcomes.size() == 3; }));
    for (const auto& outcome : outcomes) {
        ASSERT_TRUE(outcome.written);
        EXPECT_EQ(outcome.bytes,
                  persist::canvas_text({{0, 0}, outcome.write == outcomes[0].write ? 1.0f : 3.0f}, {}).size());
    }
    EXPECT_NE(outcomes[0].write, outcomes[1].write);
    EXPECT_EQ(outcomes[1].write, outcomes[2].write) << "the two waiting asks were written once";
    EXPECT_EQ(persist::load(canvas_file()).value().viewport.zoom, 3.0f);
}

TEST_F(CanvasWriter, AWriteKeepsTheBlocksItWasAskedWithWhileTheCanvasChanges) {
    app::CanvasState canvas;
    canvas.mutable_blocks() = {code_at(1, {{0, 100}, 400, 300}), code_at(2, {{500, 100}, 400, 300})};
    auto request = this->request(1.0f);
    request.blocks = canvas.blocks_snapshot();
    EXPECT_EQ(request.blocks.get(), &canvas.blocks()) << "the snapshot shares the list";
    {
        Held held;
        app::canvas_writer::submit(std::move(request));
        // Changed while the write waits: the canvas goes on in a list of its own.
        canvas.mutable_blocks()[0].rect.origin = {50, 60};
        canvas.mutable_blocks()[1].comments.push_back({9, 0, 0, "x", "note", false});
        canvas.raise_block(1);
    }
    ASSERT_TRUE(pump_until([&] { return outcomes.size() == 1; }));
    ASSERT_TRUE(outcomes[0].written);
    const auto loaded = persist::load(canvas_file());
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded.value().blocks.size(), 2u);
    EXPECT_EQ(loaded.value().blocks[0].id, 1u);
    EXPECT_EQ(loaded.value().blocks[0].rect.origin, (blocks::WorldPoint{0, 100}));
    EXPECT_TRUE(loaded.value().blocks[1].comments.empty());
    ASSERT_EQ(canvas.blocks().size(), 2u);
    EXPECT_EQ(canvas.blocks()[1].id, 1u);
    EXPECT_EQ(canvas.blocks()[1].rect.origin, (blocks::WorldPoint{50, 60}));
    EXPECT_EQ(canvas.blocks()[0].comments.size(), 1u);
    // With no snapshot left, changes are made in place.
    const auto* list = &canvas.blocks();
    canvas.mutable_blocks()[0].rect.width = 10;
    EXPECT_EQ(&canvas.blocks(), list);
}

TEST_F(CanvasWriter, WaitForAllReturnsOnlyOnceTheWriteHasEnded) {
    bool written_when_returned = false;
    std::thread waiter;
    {
        Held held;
        app::canvas_writer::submit(request(4.0f));
        waiter = std::thread([&] {
            app::canvas_writer::wait_for_all();
            auto loaded = persist::load(canvas_file());
            written_when_returned = loaded && loaded.value().viewport.zoom == 4.0f;
        });
    }
    waiter.join();
    EXPECT_TRUE(written_when_returned);
    ASSERT_TRUE(pump_until([&] { return outcomes.size() == 1; }));
}

}  // namespace
}  // namespace zanfold::testing
