#include "app/canvas_loader.h"

#include "base/project_paths.h"
#include "json/codec.h"
#include "rt/runtime.h"  // the UI executor

#include <pthread.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

namespace zanfold::app::canvas_loader {

namespace {

// How many bytes the viewport is looked for in: a written canvas has it within its first hundred.
constexpr std::size_t kHeadBytes = 4096;
// A canvas file's head holds "version" and "viewport" before "blocks".
constexpr int kHeadMembers = 2;
// The name of a reading thread (at most 15 bytes).
constexpr const char* kThreadName = "zanfold-load";

// The reads handed over whose thread has not finished them yet.
struct Reads {
    std::mutex mutex;
    std::condition_variable ended;
    std::size_t running = 0;
};

Reads& reads() {
    // Never destroyed: a read still running when the process exits must find it.
    static Reads* const all = new Reads;
    return *all;
}

// What every reading thread runs before it reads.
struct ReadHold {
    std::mutex mutex;
    std::function<void()> hold;
};

ReadHold& read_hold() {
    static ReadHold* const hold = new ReadHold;  // never destroyed, as `reads`
    return *hold;
}

void run_read_hold() {
    std::function<void()> hold;
    {
        ReadHold& state = read_hold();
        std::lock_guard lock(state.mutex);
        hold = state.hold;
    }
    if (hold) hold();
}

}  // namespace

// The outcome passes from the reading thread to the UI thread here; whichever of the posted `done`
// and `take_if_ended` comes first takes it.
class Read {
public:
    void put(Loaded outcome) {
        std::lock_guard lock(mutex_);
        outcome_.emplace(std::move(outcome));
    }
    std::optional<Loaded> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(outcome_, std::nullopt);
    }

private:
    std::mutex mutex_;
    std::optional<Loaded> outcome_;
};

std::optional<Loaded> take_if_ended(Read& read) { return read.take(); }

std::shared_ptr<Read> submit(std::filesystem::path path, std::function<void(Loaded)> done) {
    auto read = std::make_shared<Read>();
    if (!rt::ui_executor().valid()) {
        done(persist::load(path));
        return read;
    }
    Reads& all = reads();
    {
        std::lock_guard lock(all.mutex);
        ++all.running;
    }
    // A thread of its own rather than a run-time worker: a file read can block for as long as its
    // file system takes, and the workers carry every socket and child of the process.
    std::thread([read, path = std::move(path), done = std::move(done)]() mutable {
        ::pthread_setname_np(::pthread_self(), kThreadName);
        run_read_hold();
        read->put(persist::load(path));
        rt::post_to_ui([read, done = std::move(done)] {
            if (auto outcome = read->take()) done(std::move(*outcome));
        });
        Reads& all = reads();
        std::lock_guard lock(all.mutex);
        --all.running;
        all.ended.notify_all();
    }).detach();
    return read;
}

void set_read_hold(std::function<void()> hold) {
    ReadHold& state = read_hold();
    std::lock_guard lock(state.mutex);
    state.hold = std::move(hold);
}

void wait_for_all() {
    Reads& all = reads();
    std::unique_lock lock(all.mutex);
    all.ended.wait(lock, [&] { return all.running == 0; });
}

std::optional<blocks::Viewport> peek_viewport(const std::filesystem::path& path) {
    // Read as the file itself is (project_paths::read_fixed_file): a pipe or a device there must
    // not stop the UI thread, and a link out of the folder is not followed.
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    auto bytes = project_paths::read_fixed_file(folder, path.filename(), kHeadBytes, project_paths::Span::Head);
    const std::string head = bytes ? std::move(bytes).value() : std::string();

    json::detail::TextReader reader(head);
    if (reader.peek_ws() != '{') return std::nullopt;
    reader.eat();
    bool first = true;
    for (int member = 0; member < kHeadMembers; ++member) {
        if (reader.next_key(first) != 1) return std::nullopt;
        reader.eat();
        std::string_view key;
        if (!reader.read_string(key)) return std::nullopt;
        const bool is_viewport = key == "viewport";
        if (!reader.parse_colon()) return std::nullopt;
        if (is_viewport) {
            blocks::Viewport view;
            if (!json::detail::Codec<blocks::Viewport>::read(reader, view)) return std::nullopt;
            return view;
        }
        if (!reader.skip_value()) return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace zanfold::app::canvas_loader
