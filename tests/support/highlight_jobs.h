#pragma once
// Waiting for the highlight jobs of code blocks: the runs of a block's render-cache entry, and
// every job handed to the run time's workers so far.

#include "rt/runtime.h"
#include "support/process_app.h"
#include "views/render_cache.h"

#include <atomic>
#include <cstdint>
#include <memory>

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

// Pumps the UI thread's events until every job started so far on the workers has ended and what
// it posted to the UI thread has run (each worker runs its tasks in order).
inline bool drain_workers(int timeout_ms = 20000) {
    auto done = std::make_shared<std::atomic<int>>(0);
    for (int i = 0; i < rt::Runtime::kWorkerCount; ++i)
        rt::RUNTIME->worker(i).post([done] { rt::post_to_ui([done] { ++*done; }); });
    return pump_events_until([&] { return *done == rt::Runtime::kWorkerCount; }, timeout_ms);
}

}  // namespace zanfold::testing
