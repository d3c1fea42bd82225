#include "app/canvas_writer.h"

#include "base/logging.h"
#include "rt/runtime.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace zanfold::app::canvas_writer {

namespace {

using Done = std::function<void(const Outcome&)>;

// The write waiting behind a running write of the same file, and everyone who asked for it.
struct Waiting {
    std::optional<Request> request;
    std::vector<Done> askers;
};

// The files being written now, each with the write waiting behind it.
struct Writes {
    std::mutex mutex;
    std::condition_variable ended;
    std::map<std::string, Waiting> running;
};

Writes& writes() {
    // Never destroyed, and waited for when the process exits, so a write never outlives its state.
    static Writes* const all = [] {
        auto* created = new Writes;
        std::atexit(wait_for_all);
        return created;
    }();
    return *all;
}

std::atomic<std::uint64_t> writes_made{0};

// The writer thread's one buffer for the pieces of a canvas's text, kept between writes (it
// holds about one piece, never the whole text).
std::string& piece_buffer() {
    static thread_local std::string buffer;
    return buffer;
}

Outcome write(const Request& request) {
    double build_ms = 0;
    static const std::vector<blocks::Block> none;
    auto written = persist::save_in_pieces(request.path, request.viewport, request.blocks ? *request.blocks : none,
                                           piece_buffer(), &build_ms);
    const std::size_t bytes = written ? written.value() : 0;
    Result<void, persist::IoError> outcome;
    if (!written && request.at_end) {
        log::warn("zanfold::canvas_writer", "the canvas was not saved at the end",
                  {{"path", request.path.string()}, {"error", written.error().message}});
    }
    if (!written) outcome = fail(std::move(written.error()));
    return Outcome{std::move(outcome), ++writes_made, bytes, build_ms};
}

// Writes `request`, then each request that waited behind it, until none is left for `key`.
void run(const std::string& key, Request request) {
    Writes& all = writes();
    std::vector<Done> askers;
    askers.push_back(std::move(request.done));
    for (;;) {
        Outcome outcome = write(request);
        rt::post_to_ui([askers = std::move(askers), outcome = std::move(outcome)] {
            for (const Done& done : askers) {
                if (done) done(outcome);
            }
        });
        std::lock_guard lock(all.mutex);
        Waiting& waiting = all.running[key];
        if (!waiting.request) {
            all.running.erase(key);
            all.ended.notify_all();
            return;
        }
        request = std::move(*waiting.request);
        askers = std::move(waiting.askers);
        waiting = Waiting{};
    }
}

}  // namespace

void submit(Request request) {
    Writes& all = writes();
    std::string key = request.path.lexically_normal().string();
    {
        std::lock_guard lock(all.mutex);
        auto [slot, idle] = all.running.try_emplace(key);
        if (!idle) {
            // A write of this file runs: this state replaces any state waiting behind it.
            Waiting& waiting = slot->second;
            waiting.askers.push_back(std::move(request.done));
            request.done = nullptr;
            waiting.request = std::move(request);
            return;
        }
    }
    rt::RUNTIME->writer().post(
        [key = std::move(key), request = std::move(request)]() mutable { run(key, std::move(request)); });
}

void wait_for_all() {
    Writes& all = writes();
    std::unique_lock lock(all.mutex);
    all.ended.wait(lock, [&] { return all.running.empty(); });
}

bool wait_for_all_for(std::chrono::milliseconds limit) {
    Writes& all = writes();
    std::unique_lock lock(all.mutex);
    return all.ended.wait_for(lock, limit, [&] { return all.running.empty(); });
}

}  // namespace zanfold::app::canvas_writer
