#pragma once
// Waiting for the highlight jobs of code blocks: the runs of a block's render-cache entry, and
// every job handed to the run time's background threads so far.

#include "rt/runtime.h"
#include "support/process_app.h"
#include "views/render_cache.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace zanfold::testing {

// Pumps the UI thread's events until the block's entry holds the runs of its current content.
inline bool wait_for_runs(const views::RenderCache& cache, std::uint64_t block_id, int timeout_ms = 20000) {
    return pump_events_until(
        [&] {
            const views::CodeRenderCache* entry = cache->find(block_id);
            return entry != nullptr && entry->runs_ready();
        },
        timeout_ms);
}

// Pumps the UI thread's events until every highlight job started so far on the background
// threads has ended and what it posted to the UI thread has run. One task per thread waits until
// all of them run: the threads take tasks in order, one at a time, so every earlier task has
// ended by then.
inline bool drain_highlight_jobs(int timeout_ms = 20000) {
    struct Meeting {
        std::mutex mutex;
        std::condition_variable all_here;
        int here = 0;
        std::atomic<int> done{0};
    };
    auto meeting = std::make_shared<Meeting>();
    for (int i = 0; i < rt::Runtime::kBackgroundCount; ++i) {
        rt::RUNTIME->spawn_background([meeting] {
            {
                std::unique_lock lock(meeting->mutex);
                ++meeting->here;
                meeting->all_here.notify_all();
                meeting->all_here.wait(lock, [&] { return meeting->here == rt::Runtime::kBackgroundCount; });
            }
            rt::post_to_ui([meeting] { ++meeting->done; });
        });
    }
    return pump_events_until([&] { return meeting->done == rt::Runtime::kBackgroundCount; }, timeout_ms);
}

}  // namespace zanfold::testing
