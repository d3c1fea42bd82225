// A project window opening its canvas file, read off the UI thread: a read still going at the first
// frame leaves that frame opening and the blocks appear with a later one; a read ended by then comes
// into the first frame. While the file is still being read nothing writes over it (closing,
// quitting, autosave, a save), and a control call waits for the canvas.
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QPixmap>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>

#include <gtest/gtest.h>

#include "actions/key_bindings.h"
#include "app/canvas_changes.h"
#include "app/canvas_loader.h"
#include "app/canvas_writer.h"
#include "app/workspace.h"
#include "control/control_server.h"
#include "json/json.h"
#include "model/canvas_file.h"
#include "shell/menus.h"
#include "shell/shell_test_support.h"
#include "shell/windows.h"
#include "support/control_client.h"
#include "ui/app.h"
#include "ui/element.h"
#include "ui/window.h"

namespace zanfold {
namespace {

// Two code blocks at zoom 0.5, written compact: the window writes the pretty form, so any write
// of the window changes these bytes.
std::string canvas_bytes() {
    persist::CanvasFile file;
    file.viewport = {{-40.0f, -30.0f}, 0.5f};
    file.blocks.push_back(app::canvas_changes::code_block("alpha.rs", "fn alpha() {}\n", {{0, 0}, 400, 300}));
    file.blocks.back().id = 1;
    file.blocks.push_back(app::canvas_changes::code_block("beta.rs", "fn beta() {}\n", {{450, 0}, 400, 300}));
    file.blocks.back().id = 2;
    return json::to_compact(file);
}

std::string read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

bool is_pipe(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
}

// A canvas file that is a pipe: its reader waits until `feed` writes the canvas into it, which
// keeps the window's load in flight for as long as a test needs. A reader still waiting at the
// end gets an empty file, so that no thread stays blocked.
class HeldCanvasFile {
public:
    explicit HeldCanvasFile(std::filesystem::path path) : path_(std::move(path)) {
        ok_ = ::mkfifo(path_.c_str(), 0600) == 0;
    }
    ~HeldCanvasFile() {
        if (writer_ >= 0) ::close(writer_);
        if (!is_pipe(path_)) return;
        const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
    }
    bool ok() const { return ok_; }
    // Opens the pipe for the waiting reader, which keeps reading until `feed` ends the file, and
    // takes the pipe's name away, so that a plain file can be written in its place meanwhile.
    bool free_the_name() {
        if (writer_ < 0) writer_ = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
        if (writer_ < 0) return false;
        if (is_pipe(path_)) ::unlink(path_.c_str());
        return true;
    }
    // Writes the whole canvas to the waiting reader and ends the file. The pipe's name goes once
    // the reader holds it, so that the window's later writes make a plain file there.
    bool feed(const std::string& bytes) {
        if (!free_the_name()) return false;
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::write(writer_, bytes.data() + sent, bytes.size() - sent);
            if (n <= 0) break;
            sent += std::size_t(n);
        }
        ::close(writer_);
        writer_ = -1;
        return sent == bytes.size();
    }

private:
    std::filesystem::path path_;
    bool ok_ = false;
    int writer_ = -1;
};

// A key press on the window's element host, as the platform delivers it.
void press(windows::ProjectWindow& window, Qt::Key key, Qt::KeyboardModifiers modifiers) {
    QKeyEvent event(QEvent::KeyPress, key, modifiers);
    QCoreApplication::sendEvent(window.centralWidget(), &event);
}

// Keeps a picture beside the other test pictures, to be looked at.
void keep_picture(const QPixmap& picture, const std::string& name) {
    std::filesystem::create_directories(ZANFOLD_TEST_IMAGES_DIR);
    picture.save(QString::fromStdString(std::string(ZANFOLD_TEST_IMAGES_DIR) + "/" + name));
}

std::string text_of(const ui::Window& window, const ui::ElementId& id) {
    const ui::Element* element = window.find(id);
    return element ? element->text_content() : std::string("<none>");
}

class CanvasOpen : public shell_test::ShellFixture {
protected:
    void SetUp() override {
        ShellFixture::SetUp();
        actions::install_default_key_bindings(app_);
        menus::register_quit_handler(app_, [this] { quit_asked_ = true; });
        shell_.install_menus();
    }
    void TearDown() override {
        shell_.close_all();
        app::canvas_loader::wait_for_all();
        QCoreApplication::sendPostedEvents();
        ShellFixture::TearDown();
    }

    // A project folder without a canvas file (a test puts a held one there).
    std::filesystem::path empty_project(const std::string& name) {
        const auto folder = dir_.path() / name;
        std::filesystem::create_directories(folder);
        return folder;
    }
    // A project folder holding `bytes` as its canvas file.
    std::filesystem::path project_with(const std::string& name, const std::string& bytes) {
        const auto folder = empty_project(name);
        std::ofstream(folder / app::kCanvasFileName, std::ios::binary) << bytes;
        return folder;
    }
    windows::ProjectWindow& open(const std::filesystem::path& folder) {
        windows::open_project_window_full(shell_, folder, std::nullopt, false, true);
        return *shell_.windows().back();
    }

    ui::App app_{std::make_unique<ui::MemoryClipboard>()};
    windows::Shell shell_{app_, [] {}};
    bool quit_asked_ = false;
};

TEST_F(CanvasOpen, TheFirstFrameShowsTheCanvasOpeningAndTheBlocksFollowOnceTheFileIsRead) {
    // The file is held back until the test feeds it.
    const auto folder = empty_project("proj");
    HeldCanvasFile held(folder / app::kCanvasFileName);
    ASSERT_TRUE(held.ok());
    windows::ProjectWindow& window = open(folder);
    const ui::Window& frame = window.element_window();

    // The first paint while the file is still being read: the empty canvas, opening.
    const QPixmap first = window.centralWidget()->grab();
    keep_picture(first, "canvas-opening.png");
    ASSERT_NE(frame.find("canvas-opening"), nullptr);
    EXPECT_EQ(frame.find({"blk-frame", 1}), nullptr);

    // The blocks arrive with a later frame, at the file's zoom, and the note goes.
    ASSERT_TRUE(held.feed(canvas_bytes()));
    ASSERT_TRUE(testing::pump_until([&] { return frame.find({"blk-title", 2}) != nullptr; }));
    EXPECT_NE(text_of(frame, {"blk-title", 1}).find("alpha.rs"), std::string::npos);
    EXPECT_NE(text_of(frame, {"blk-title", 2}).find("beta.rs"), std::string::npos);
    EXPECT_EQ(frame.find("canvas-opening"), nullptr);
    EXPECT_NE(text_of(frame, "status-pill").find("2 blocks"), std::string::npos);
    EXPECT_NE(text_of(frame, "status-pill").find("50%"), std::string::npos) << text_of(frame, "status-pill");
    EXPECT_EQ(window.workspace().project().canvas_path(), folder / app::kCanvasFileName);
}

TEST_F(CanvasOpen, AReadEndedBeforeTheFirstFrameComesIntoThatFrameAndWhatWaitedRunsAfterIt) {
    const auto folder = project_with("quick", canvas_bytes());
    windows::ProjectWindow& window = open(folder);
    const ui::Window& frame = window.element_window();
    app::Workspace& ws = window.workspace();
    // Calls that wait for the canvas note the frames built when they run.
    std::vector<std::pair<char, std::uint64_t>> ran;
    const auto note = [&](char name) {
        return [&ran, &frame, name](app::Workspace&) { ran.emplace_back(name, frame.frame_count()); };
    };
    ws.after_canvas_loaded(note('a'));
    ws.after_canvas_loaded(note('b'));

    // The read has ended, and no event loop has run since: its outcome waits on the UI thread's
    // queue when the first paint comes, which takes it and shows the blocks at the file's zoom.
    app::canvas_loader::wait_for_all();
    ASSERT_TRUE(ws.canvas_loading());
    const QPixmap first = window.centralWidget()->grab();
    keep_picture(first, "canvas-first-frame.png");
    EXPECT_EQ(frame.frame_count(), 1u);
    EXPECT_EQ(frame.find("canvas-opening"), nullptr);
    EXPECT_NE(frame.find({"blk-title", 1}), nullptr);
    EXPECT_NE(text_of(frame, "status-pill").find("50%"), std::string::npos) << text_of(frame, "status-pill");
    EXPECT_FALSE(ws.canvas_loading());
    EXPECT_EQ(ws.project().canvas_path(), folder / app::kCanvasFileName);

    // What waited runs after that frame, in order, and a call asked for meanwhile goes after it.
    EXPECT_TRUE(ran.empty());
    ws.after_canvas_loaded(note('c'));
    EXPECT_TRUE(ran.empty());
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(ran.size(), 3u);
    for (std::size_t i = 0; i < ran.size(); ++i) {
        EXPECT_EQ(ran[i].first, "abc"[i]);
        EXPECT_GE(ran[i].second, 1u) << "ran before the frame was built";
    }
    // The outcome's own task found nothing left to install: a block added now stays.
    ASSERT_TRUE(shell_test::wait_until_ready(window));
    ws.after_canvas_loaded(note('d'));
    EXPECT_EQ(ran.back().first, 'd');
    EXPECT_EQ(ws.canvas().blocks().size(), 2u);
}

TEST_F(CanvasOpen, ClosingOrQuittingDuringTheLoadLeavesTheFileAsItWas) {
    const std::string bytes = canvas_bytes();
    // Quitting: the Quit key ends the event loop, and the shell then closes every window.
    const auto quit_folder = project_with("quit", bytes);
    windows::ProjectWindow& quitting = open(quit_folder);
    press(quitting, Qt::Key_Q, Qt::ControlModifier);
    ASSERT_TRUE(quit_asked_);
    shell_.close_all();
    // Closing the window.
    const auto close_folder = project_with("close", bytes);
    ASSERT_TRUE(open(close_folder).close());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(shell_.windows().empty());

    // A window left open rewrites its file with its first autosave; by then the others would
    // have written theirs.
    const auto open_folder = project_with("open", bytes);
    open(open_folder);
    ASSERT_TRUE(testing::pump_until([&] { return read_bytes(open_folder / app::kCanvasFileName) != bytes; }));
    app::canvas_loader::wait_for_all();
    app::canvas_writer::wait_for_all();
    EXPECT_EQ(read_bytes(quit_folder / app::kCanvasFileName), bytes);
    EXPECT_EQ(read_bytes(close_folder / app::kCanvasFileName), bytes);
}

TEST_F(CanvasOpen, WhileTheFileIsReadAControlChangeWaitsAndSavesAreRefused) {
    const auto folder = empty_project("held");
    const auto canvas = folder / app::kCanvasFileName;
    HeldCanvasFile held(canvas);
    ASSERT_TRUE(held.ok());
    windows::ProjectWindow& window = open(folder);
    ASSERT_TRUE(shell_test::wait_until_ready(window));  // the control server listens
    app::Workspace& ws = window.workspace();
    ASSERT_TRUE(ws.canvas_loading());

    const std::string socket = control_server::default_socket_path();
    auto reply = std::async(std::launch::async, [&] {
        return testing::send_request(socket, R"({"method":"move_block","args":{"id":2,"x":900,"y":40}})"
                                             "\n");
    });
    const auto answered = [&] { return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
    // Two autosave periods of a running event loop: the call gets no answer, nothing is written.
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(2 * app::kAutosavePeriod);
    EXPECT_FALSE(testing::pump_until(answered, int(waited.count())));
    press(window, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(ws.visible_flash(std::chrono::steady_clock::now()), app::kCanvasStillOpening);
    EXPECT_TRUE(is_pipe(canvas)) << "something wrote over the canvas file being read";

    // The file is read: the call is carried out on its canvas.
    ASSERT_TRUE(held.feed(canvas_bytes()));
    ASSERT_TRUE(testing::pump_until(answered));
    const std::optional<std::string> line = reply.get();
    ASSERT_TRUE(line);
    EXPECT_NE(line->find("\"ok\":true"), std::string::npos) << *line;
    const blocks::Block* moved = ws.find_block(2);
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved->rect.origin, (blocks::WorldPoint{900, 40}));
    EXPECT_FALSE(ws.canvas_loading());
}

TEST_F(CanvasOpen, ALocalChangeDuringTheLoadIsRefusedAndTheFilesBlocksComeIn) {
    const auto folder = empty_project("held");
    HeldCanvasFile held(folder / app::kCanvasFileName);
    ASSERT_TRUE(held.ok());
    windows::ProjectWindow& window = open(folder);
    ASSERT_TRUE(shell_test::wait_until_ready(window));
    app::Workspace& ws = window.workspace();
    // A file dropped on the window would become a block of the empty canvas the load replaces.
    std::ofstream(folder / "early.rs") << "fn early() {}\n";
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString((folder / "early.rs").string()))});
    QDragEnterEvent enter(QPoint(300, 200), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window.centralWidget(), &enter);
    QDropEvent drop(QPointF(300, 200), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window.centralWidget(), &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_EQ(ws.visible_flash(std::chrono::steady_clock::now()), app::kCanvasStillOpening);
    EXPECT_TRUE(ws.canvas().blocks().empty());

    ASSERT_TRUE(held.feed(canvas_bytes()));
    ASSERT_TRUE(testing::pump_until([&] { return window.element_window().find({"blk-title", 2}) != nullptr; }));
    EXPECT_EQ(ws.canvas().blocks().size(), 2u);
}

TEST_F(CanvasOpen, ACanvasOpenedDuringTheLoadIsNotReplacedByTheLateRead) {
    // The background read is held on a pipe whose name is then given to a plain canvas file.
    const auto folder = empty_project("reopened");
    HeldCanvasFile held(folder / app::kCanvasFileName);
    ASSERT_TRUE(held.ok());
    windows::ProjectWindow& window = open(folder);
    app::Workspace& ws = window.workspace();
    window.centralWidget()->grab();
    ASSERT_TRUE(held.free_the_name());
    std::ofstream(folder / app::kCanvasFileName, std::ios::binary) << canvas_bytes();
    // Open Canvas before the background read is in: the file is read at once and shown.
    ASSERT_TRUE(ws.canvas_loading());
    press(window, Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(ws.visible_flash(std::chrono::steady_clock::now()), "Opened canvas.zanfold");
    ASSERT_EQ(ws.canvas().blocks().size(), 2u);
    // A block added to it now...
    std::ofstream(folder / "later.rs") << "fn later() {}\n";
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString((folder / "later.rs").string()))});
    QDragEnterEvent enter(QPoint(300, 200), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window.centralWidget(), &enter);
    QDropEvent drop(QPointF(300, 200), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window.centralWidget(), &drop);
    ASSERT_EQ(ws.canvas().blocks().size(), 3u);

    // ...stays when the first read's outcome arrives: it is dropped.
    ASSERT_TRUE(held.feed(canvas_bytes()));
    app::canvas_loader::wait_for_all();
    window.centralWidget()->grab();
    ASSERT_TRUE(shell_test::wait_until_ready(window));
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(ws.canvas().blocks().size(), 3u);
}

TEST_F(CanvasOpen, ACorruptFileLeavesTheWindowEmptyAndSaysWhyWhenOpenedAgain) {
    const std::string broken = R"({"version":1,"viewport":{"pan":{"x":0.0,"y":0.0},"zoom":1.0},"blocks":[{"id":)";
    const auto folder = project_with("broken", broken);
    windows::ProjectWindow& window = open(folder);
    const ui::Window& frame = window.element_window();
    ASSERT_TRUE(testing::pump_until([&] { return window.ready() && !window.workspace().canvas_loading(); }));
    window.centralWidget()->grab();
    // As at creation before: an empty window, no toast, no canvas path.
    EXPECT_EQ(frame.find("canvas-opening"), nullptr);
    EXPECT_EQ(frame.find("toast"), nullptr);
    EXPECT_NE(text_of(frame, "status-pill").find("0 blocks"), std::string::npos);
    EXPECT_FALSE(window.workspace().project().canvas_path());

    // Reopening the canvas says why it does not open, in the reader's words.
    press(window, Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
    const auto expected = persist::load(folder / app::kCanvasFileName);
    ASSERT_FALSE(expected);
    window.centralWidget()->grab();
    EXPECT_EQ(text_of(frame, "toast"), "Open failed: " + expected.error().message);

    // Two autosave periods later the broken file still has its bytes.
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(2 * app::kAutosavePeriod);
    testing::pump_until([] { return false; }, int(waited.count()));
    app::canvas_writer::wait_for_all();
    EXPECT_EQ(read_bytes(folder / app::kCanvasFileName), broken);
}

// Records, after each paint of the window, which of the watched blocks that frame built.
class BuiltBlocksWatch : public QObject {
public:
    BuiltBlocksWatch(const ui::Window& frame, std::vector<std::uint64_t> ids) : frame_(frame), ids_(std::move(ids)) {}
    std::vector<std::vector<bool>> frames;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint) return QObject::eventFilter(watched, event);
        static_cast<QObject*>(watched)->event(event);
        std::vector<bool> built;
        for (const std::uint64_t id : ids_) built.push_back(frame_.find({"blk-frame", id}) != nullptr);
        frames.push_back(std::move(built));
        return true;
    }

private:
    const ui::Window& frame_;
    std::vector<std::uint64_t> ids_;
};

TEST_F(CanvasOpen, TheFirstFrameWithTheBlocksBuildsThoseOnScreenAndTheNextTheirNeighbours) {
    // Block 1 on screen, 2 just above the window (within the culling margin), 3 far off; block 4
    // is off screen but its comments column reaches into the window.
    persist::CanvasFile file;
    file.viewport = {{0.0f, 0.0f}, 1.0f};
    const std::vector<blocks::WorldRect> rects = {
        {{20, 20}, 200, 100}, {{20, -300}, 200, 100}, {{5000, 5000}, 200, 100}, {{-300, 20}, 200, 100}};
    for (std::size_t i = 0; i < rects.size(); ++i) {
        file.blocks.push_back(
            app::canvas_changes::code_block("f" + std::to_string(i) + ".rs", "fn f() {}\n", rects[i]));
        file.blocks.back().id = i + 1;
    }
    file.blocks.back().comments.push_back({7, 0, 0, "fn f() {}", "a note", false});
    const auto folder = project_with("near", json::to_compact(file));
    windows::ProjectWindow& window = open(folder);
    BuiltBlocksWatch watch(window.element_window(), {1, 2, 3, 4});
    window.centralWidget()->installEventFilter(&watch);

    ASSERT_TRUE(testing::pump_until([&] { return !watch.frames.empty() && watch.frames.back()[1]; }));
    const auto first = std::find_if(watch.frames.begin(), watch.frames.end(), [](const auto& f) { return f[0]; });
    ASSERT_NE(first, watch.frames.end());
    EXPECT_EQ(*first, (std::vector<bool>{true, false, false, true}));
    EXPECT_EQ(watch.frames.back(), (std::vector<bool>{true, true, false, true}));
    window.centralWidget()->removeEventFilter(&watch);
}

}  // namespace
}  // namespace zanfold
