// A project window opening its canvas file, read off the UI thread: a read still going at the first
// frame leaves that frame opening and the blocks appear with a later one; a read ended by then comes
// into the first frame. While the file is still being read nothing writes over it (closing,
// quitting, autosave, a save), and a control call waits for the canvas, but never long: one still
// waiting is answered that the canvas is opening, and is not carried out.
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QPixmap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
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
#include "ui/events.h"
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

// A canvas file whose background read is held until `feed` writes the canvas into it, which keeps
// the window's load in flight for as long as a test needs. Until then the file holds `kHeldBytes`.
// A read still held at the end is let go, so that no thread stays blocked.
class HeldCanvasFile {
public:
    static constexpr const char* kHeldBytes = "held";
    // With `first_read_only`, the reads after the first one go on at once.
    explicit HeldCanvasFile(std::filesystem::path path, bool first_read_only = false) : path_(std::move(path)) {
        std::ofstream(path_, std::ios::binary | std::ios::trunc) << kHeldBytes;
        ok_ = std::filesystem::is_regular_file(path_);
        app::canvas_loader::set_read_hold([released = released_.get_future().share(), first_read_only,
                                           reads = std::make_shared<std::atomic<int>>(0)] {
            if (!first_read_only || (*reads)++ == 0) released.wait();
        });
    }
    ~HeldCanvasFile() {
        release();
        app::canvas_loader::set_read_hold({});
    }
    bool ok() const { return ok_; }
    // Whether the file still holds what it held when the read began (nothing wrote over it).
    bool untouched() const { return read_bytes(path_) == kHeldBytes; }
    // Writes the whole canvas into the file and lets the held read go on.
    bool feed(const std::string& bytes) {
        std::ofstream(path_, std::ios::binary | std::ios::trunc) << bytes;
        const bool written = read_bytes(path_) == bytes;
        release();
        return written;
    }

private:
    void release() {
        if (released_once_) return;
        released_once_ = true;
        released_.set_value();
    }
    std::filesystem::path path_;
    bool ok_ = false;
    std::promise<void> released_;
    bool released_once_ = false;
};

// A key press on the window's element host, as the platform delivers it.
void press(windows::ProjectWindow& window, Qt::Key key, Qt::KeyboardModifiers modifiers) {
    QKeyEvent event(QEvent::KeyPress, key, modifiers);
    QCoreApplication::sendEvent(window.centralWidget(), &event);
}

// The control request that moves block 2 to (900, 40).
constexpr const char* kMoveBlock2 = R"({"method":"move_block","args":{"id":2,"x":900,"y":40}})"
                                    "\n";

// `line` sent on the control socket from another thread, whose reply comes while the test runs the
// event loop.
std::future<std::optional<std::string>> send_control(std::string line) {
    return std::async(std::launch::async, [line = std::move(line)] {
        return testing::send_request(control_server::default_socket_path(), line);
    });
}

bool answered(const std::future<std::optional<std::string>>& reply) {
    return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// The reply to `line` on the control socket, the event loop running until it comes.
std::optional<std::string> control_reply(std::string line) {
    auto reply = send_control(std::move(line));
    if (!testing::pump_until([&] { return answered(reply); })) return std::nullopt;
    return reply.get();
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

TEST_F(CanvasOpen, WhileTheFileIsReadAControlCallIsAnsweredThatItIsOpeningAndIsNeverCarriedOut) {
    const auto folder = empty_project("held");
    const auto canvas = folder / app::kCanvasFileName;
    HeldCanvasFile held(canvas);
    ASSERT_TRUE(held.ok());
    windows::ProjectWindow& window = open(folder);
    ASSERT_TRUE(shell_test::wait_until_ready(window));  // the control server listens
    app::Workspace& ws = window.workspace();
    ASSERT_TRUE(ws.canvas_loading());
    const std::string socket = control_server::default_socket_path();

    // A raw call on the wire: answered, while the read is still held, with the wire's failure form.
    const std::optional<std::string> line = control_reply(kMoveBlock2);
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, json::to_compact(control::ControlReply::err(std::string(app::kCanvasStillOpening))) + "\n");
    EXPECT_TRUE(ws.canvas_loading());

    // The same through zanfold-mcp: its tool result is an error that says so in the same words.
    QProcess mcp;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ZANFOLD_CONTROL_SOCK", QString::fromStdString(socket));
    mcp.setProcessEnvironment(env);
    mcp.start(ZANFOLD_MCP_BIN, {});
    ASSERT_TRUE(mcp.waitForStarted(10000));
    mcp.write(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"move_block",)"
              R"("arguments":{"id":1,"x":700,"y":70}}})"
              "\n");
    mcp.closeWriteChannel();
    ASSERT_TRUE(testing::pump_until([&] { return mcp.state() == QProcess::NotRunning; }));
    const std::string out = mcp.readAllStandardOutput().trimmed().toStdString();
    auto parsed = json::parse_value(out);
    ASSERT_TRUE(parsed) << out;
    json::Value& result = parsed.value()["result"];
    EXPECT_EQ(result["isError"], json::Value(true)) << out;
    ASSERT_EQ(result["content"].as_array().size(), 1u) << out;
    EXPECT_EQ(result["content"].as_array()[0]["text"], json::Value(app::kCanvasStillOpening)) << out;

    // A save is refused meanwhile, and nothing has written over the file.
    press(window, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(ws.visible_flash(std::chrono::steady_clock::now()), app::kCanvasStillOpening);
    EXPECT_TRUE(held.untouched()) << "something wrote over the canvas file being read";

    // The file comes in: neither answered call is carried out then.
    ASSERT_TRUE(held.feed(canvas_bytes()));
    ASSERT_TRUE(testing::pump_until([&] { return !ws.canvas_loading(); }));
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(ws.canvas().blocks().size(), 2u);
    EXPECT_EQ(ws.find_block(1)->rect.origin, (blocks::WorldPoint{0, 0}));
    EXPECT_EQ(ws.find_block(2)->rect.origin, (blocks::WorldPoint{450, 0}));

    // A call now is carried out at once.
    const std::optional<std::string> later_line = control_reply(kMoveBlock2);
    ASSERT_TRUE(later_line);
    EXPECT_NE(later_line->find("\"ok\":true"), std::string::npos) << *later_line;
    EXPECT_EQ(ws.find_block(2)->rect.origin, (blocks::WorldPoint{900, 40}));
}

TEST_F(CanvasOpen, AControlCallThatComesWhileTheFileIsReadIsCarriedOutOnTheCanvasOnceItIsIn) {
    const auto folder = empty_project("held");
    HeldCanvasFile held(folder / app::kCanvasFileName);
    ASSERT_TRUE(held.ok());
    windows::ProjectWindow& window = open(folder);
    ASSERT_TRUE(shell_test::wait_until_ready(window));
    app::Workspace& ws = window.workspace();
    ASSERT_TRUE(ws.canvas_loading());

    auto reply = send_control(kMoveBlock2);
    // The call reaches the window and waits there; the file then comes in well before it would be
    // answered that the canvas is still opening.
    EXPECT_FALSE(testing::pump_until([&] { return answered(reply); }, 100));
    ASSERT_TRUE(held.feed(canvas_bytes()));
    ASSERT_TRUE(testing::pump_until([&] { return answered(reply); }));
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
    // The background read of the window's creation is held while the file is given a canvas.
    const auto folder = empty_project("reopened");
    HeldCanvasFile held(folder / app::kCanvasFileName, true);
    ASSERT_TRUE(held.ok());
    windows::ProjectWindow& window = open(folder);
    app::Workspace& ws = window.workspace();
    window.centralWidget()->grab();
    std::ofstream(folder / app::kCanvasFileName, std::ios::binary) << canvas_bytes();
    // Open Canvas before the first read is in: its own read comes in and is shown.
    ASSERT_TRUE(ws.canvas_loading());
    press(window, Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(testing::pump_until([&] { return !ws.canvas_loading(); }));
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

// One code block "gamma.rs" with id 1 at zoom 2: what the file holds when the window opens it again.
std::string other_canvas_bytes() {
    persist::CanvasFile file;
    file.viewport = {{10.0f, 10.0f}, 2.0f};
    file.blocks.push_back(app::canvas_changes::code_block("gamma.rs", "fn gamma() {}\n", {{0, 0}, 400, 300}));
    file.blocks.back().id = 1;
    return json::to_compact(file);
}

TEST_F(CanvasOpen, OpenCanvasByItsKeyReadsTheFileWhileTheWindowGoesOnAndThenShowsIt) {
    const auto folder = project_with("reopen", canvas_bytes());
    windows::ProjectWindow& window = open(folder);
    const ui::Window& frame = window.element_window();
    app::Workspace& ws = window.workspace();
    ASSERT_TRUE(shell_test::wait_until_ready(window));
    ASSERT_TRUE(testing::pump_until([&] { return !ws.canvas_loading(); }));
    ASSERT_EQ(ws.canvas().blocks().size(), 2u);
    const std::uint64_t next_id_before = ws.canvas().next_id();

    // The key, with the read of the file held: the window keeps building frames of the canvas it
    // shows, and writes nothing over the file meanwhile.
    HeldCanvasFile held(folder / app::kCanvasFileName);
    ASSERT_TRUE(held.ok());
    press(window, Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(ws.canvas_loading());
    const std::uint64_t frames_before = frame.frame_count();
    window.centralWidget()->grab();
    window.centralWidget()->grab();
    EXPECT_GE(frame.frame_count(), frames_before + 2);
    EXPECT_NE(frame.find({"blk-title", 2}), nullptr);
    EXPECT_NE(frame.find("canvas-opening"), nullptr);
    press(window, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(ws.visible_flash(std::chrono::steady_clock::now()), app::kCanvasStillOpening);
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(2 * app::kAutosavePeriod);
    testing::pump_until([] { return false; }, int(waited.count()));
    EXPECT_TRUE(held.untouched()) << "something wrote over the canvas file being read";

    // The file's canvas comes in with a later frame, said by the toast; ids handed out before are
    // not given again.
    ASSERT_TRUE(held.feed(other_canvas_bytes()));
    ASSERT_TRUE(testing::pump_until([&] { return !ws.canvas_loading(); }));
    window.centralWidget()->grab();
    EXPECT_EQ(text_of(frame, "toast"), "Opened canvas.zanfold");
    EXPECT_NE(text_of(frame, {"blk-title", 1}).find("gamma.rs"), std::string::npos);
    EXPECT_EQ(frame.find({"blk-title", 2}), nullptr);
    EXPECT_EQ(frame.find("canvas-opening"), nullptr);
    EXPECT_NE(text_of(frame, "status-pill").find("200%"), std::string::npos) << text_of(frame, "status-pill");
    EXPECT_EQ(ws.canvas().next_id(), next_id_before);
    EXPECT_EQ(ws.project().canvas_path(), folder / app::kCanvasFileName);
}

// A canvas file that does not parse (cut short, a merge's markers, a byte that is not UTF-8): the
// window opens empty and says why, in the reader's words with its position; Ctrl+S first asks to
// be pressed again, and only the second replaces the file.
TEST_F(CanvasOpen, AFileThatDoesNotParseSaysWhyAndIsReplacedOnlyBySavingTwice) {
    const std::pair<const char*, std::string> cases[] = {
        {"cut short", R"({"version":1,"viewport":{"pan":{"x":0.0,"y":0.0},"zoom":1.0},"blocks":[{"id":)"},
        {"a merge's markers", "<<<<<<< HEAD\n{\"version\":1}\n=======\n{\"version\":2}\n>>>>>>> theirs\n"},
        {"a byte that is not UTF-8", "{\"version\":1,\"viewport\":\"\xff\"}"},
    };
    int n = 0;
    for (const auto& [name, broken] : cases) {
        SCOPED_TRACE(name);
        const auto folder = project_with("broken" + std::to_string(++n), broken);
        windows::ProjectWindow& window = open(folder);
        const ui::Window& frame = window.element_window();
        ASSERT_TRUE(testing::pump_until([&] { return window.ready() && !window.workspace().canvas_loading(); }));
        const auto expected = persist::load(folder / app::kCanvasFileName);
        ASSERT_FALSE(expected);
        window.centralWidget()->grab();
        EXPECT_EQ(frame.find("canvas-opening"), nullptr);
        EXPECT_EQ(text_of(frame, "toast"), "Open failed: " + expected.error().message);
        if (n != 3)
            EXPECT_NE(expected.error().message.find(" at line "), std::string::npos) << expected.error().message;
        EXPECT_NE(text_of(frame, "status-pill").find("0 blocks"), std::string::npos);
        EXPECT_FALSE(window.workspace().project().canvas_path());

        // Reopening the canvas says why it does not open, in the reader's words.
        press(window, Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
        ASSERT_TRUE(testing::pump_until([&] { return !window.workspace().canvas_loading(); }));
        window.centralWidget()->grab();
        EXPECT_EQ(text_of(frame, "toast"), "Open failed: " + expected.error().message);

        // Two autosave periods later the broken file still has its bytes.
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(2 * app::kAutosavePeriod);
        testing::pump_until([] { return false; }, int(waited.count()));
        app::canvas_writer::wait_for_all();
        EXPECT_EQ(read_bytes(folder / app::kCanvasFileName), broken);

        // The first Ctrl+S asks for a second; the second replaces the file.
        press(window, Qt::Key_S, Qt::ControlModifier);
        window.centralWidget()->grab();
        // The toast is cut to the window's width: the whole text is the workspace's.
        const std::string not_saved = "Not saved: canvas.zanfold could not be read (" + expected.error().message +
                                      "). Press Ctrl+S again to replace it";
        ASSERT_TRUE(window.workspace().overlays().flash_message());
        EXPECT_EQ(window.workspace().overlays().flash_message()->message.view(), not_saved);
        EXPECT_EQ(not_saved.rfind(text_of(frame, "toast").substr(0, 40), 0), 0u) << text_of(frame, "toast");
        app::canvas_writer::wait_for_all();
        EXPECT_EQ(read_bytes(folder / app::kCanvasFileName), broken);
        press(window, Qt::Key_S, Qt::ControlModifier);
        ASSERT_TRUE(testing::pump_until([&] { return window.workspace().project().canvas_path().has_value(); }));
        window.centralWidget()->grab();
        EXPECT_EQ(text_of(frame, "toast"), "Saved \u2192 canvas.zanfold");
        EXPECT_TRUE(persist::load(folder / app::kCanvasFileName));
        shell_.close_all();
    }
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

// What a cloned project can carry by a fixed name in place of a file: a pipe (a plain read waits on
// it for ever), a link to a device (read until memory runs out), a link out of the project (the
// program would read, or write, what lies outside), or a file beyond the size read.
struct PlantedFile {
    const char* name;
    std::function<void(const std::filesystem::path& at, const std::filesystem::path& outside)> plant;
    std::string refusal;  // the text the refusal gives, after the file's name
};

std::vector<PlantedFile> planted_files() {
    return {
        {"a pipe", [](const auto& at, const auto&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
         " is not a regular file"},
        {"a link to /dev/zero", [](const auto& at, const auto&) { std::filesystem::create_symlink("/dev/zero", at); },
         " is outside the project folder"},
        {"a link out of the project",
         [](const auto& at, const auto& outside) { std::filesystem::create_symlink(outside, at); },
         " is outside the project folder"},
    };
}

// What lies at `path` itself: its kind and, for a link, where it leads.
std::string kind_of(const std::filesystem::path& path) {
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(path, ec);
    if (std::filesystem::is_symlink(status)) return "link to " + std::filesystem::read_symlink(path, ec).string();
    return std::to_string(int(status.type()));
}

// Opening a project, a control call, a save: each is answered at once, and nothing is written
// through what was planted.
TEST_F(CanvasOpen, ACanvasFileThatIsAPipeALinkOutOrTooLargeIsRefusedAndNeverWrittenOver) {
    std::vector<PlantedFile> cases = planted_files();
    cases.push_back({"a file beyond the size read",
                     [](const auto& at, const auto&) {
                         // Sparse: no byte of it is ever written, and none must be read.
                         std::ofstream(at, std::ios::binary).close();
                         std::filesystem::resize_file(at, persist::kMaxCanvasBytes + 1);
                     },
                     " is larger than 256 MiB"});
    cases.push_back({"a folder", [](const auto& at, const auto&) { std::filesystem::create_directory(at); },
                     " is not a regular file"});
    int n = 0;
    for (const PlantedFile& c : cases) {
        SCOPED_TRACE(c.name);
        const auto folder = empty_project("planted" + std::to_string(++n));
        const auto outside = dir_.path() / ("outside" + std::to_string(n) + ".zanfold");
        std::ofstream(outside, std::ios::binary) << canvas_bytes();
        const auto canvas = folder / app::kCanvasFileName;
        c.plant(canvas, outside);
        const std::string before = kind_of(canvas);
        windows::ProjectWindow& window = open(folder);
        ASSERT_TRUE(shell_test::wait_until_ready(window));
        app::Workspace& ws = window.workspace();
        ASSERT_TRUE(testing::pump_until([&] { return !ws.canvas_loading(); }));
        const std::string refusal = "Open failed: `canvas.zanfold`" + c.refusal;
        EXPECT_EQ(ws.visible_flash(std::chrono::steady_clock::now()), refusal);
        EXPECT_TRUE(ws.canvas().blocks().empty());

        // The control socket answers while the window runs.
        auto reply = std::async(std::launch::async, [] {
            return testing::send_request(control_server::default_socket_path(), R"({"method":"list_canvas","args":{}})"
                                                                                "\n");
        });
        ASSERT_TRUE(
            testing::pump_until([&] { return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        const std::optional<std::string> line = reply.get();
        ASSERT_TRUE(line);
        EXPECT_NE(line->find("\"ok\":true"), std::string::npos) << *line;

        // A save is refused too, and nothing writes over the file or through the link.
        press(window, Qt::Key_S, Qt::ControlModifier);
        EXPECT_EQ(ws.visible_flash(std::chrono::steady_clock::now()),
                  "Not saved: `canvas.zanfold`" + c.refusal + " (the file is kept as it is)");
        app::canvas_writer::wait_for_all();
        EXPECT_EQ(kind_of(canvas), before);
        EXPECT_EQ(read_bytes(outside), canvas_bytes());
        shell_.close_all();
    }
}

// "Open Agent History" by its key with a session log that is a pipe or a link: the history
// block comes at once, with none of the sessions the link leads to.
TEST_F(CanvasOpen, AnAgentHistoryLogThatIsAPipeOrALinkOutIsNotReadAndTheWindowGoesOn) {
    const auto folder = project_with("history", canvas_bytes());
    windows::ProjectWindow& window = open(folder);
    ASSERT_TRUE(shell_test::wait_until_ready(window));
    app::Workspace& ws = window.workspace();
    ASSERT_TRUE(testing::pump_until([&] { return !ws.canvas_loading(); }));
    const auto log = folder / ".zanfold" / "sessions.jsonl";
    std::filesystem::create_directories(log.parent_path());
    // What the link out leads to: a log of one session, which must not show.
    const auto outside = dir_.path() / "outside-sessions.jsonl";
    std::ofstream(outside, std::ios::binary)
        << R"({"id":1,"ts_ms":0,"actor":"x","prompt":"p","summary":"","actions":[],"block_ids":[]})"
        << "\n";

    // The action's key, as the window's key dispatch runs it.
    const auto keystroke = ui::Keystroke::parse("cmd-shift-h");
    ASSERT_TRUE(keystroke);
    for (const PlantedFile& c : planted_files()) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(log);
        c.plant(log, outside);
        const std::size_t blocks_before = ws.canvas().blocks().size();
        window.element_window().build_frame({1400, 900});
        EXPECT_TRUE(window.element_window().dispatch_key_down({keystroke.value(), false}));
        ASSERT_EQ(ws.canvas().blocks().size(), blocks_before + 1);
        EXPECT_EQ(ws.visible_flash(std::chrono::steady_clock::now()), "\u2726 history \u00B7 0 sessions");
        // The window goes on answering input.
        window.centralWidget()->grab();
        EXPECT_NE(window.element_window().find("status-pill"), nullptr);
    }
}

}  // namespace
}  // namespace zanfold
