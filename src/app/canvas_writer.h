// Canvas files written off the UI thread. The window hands over a snapshot of its records (the
// texts are shared, so the copy is cheap); a run-time thread builds the file's text and replaces
// the file atomically (persist::replace_file), and the outcome comes back to the UI thread.
// Writes of one file never overlap: a write asked for while one runs waits, and a later ask
// replaces the waiting one, so the newest state is written once and every asker hears the end.
#pragma once

#include "base/result.h"
#include "model/block.h"
#include "model/canvas_file.h"
#include "model/geometry.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zanfold::app::canvas_writer {

// How a write ended.
struct Outcome {
    Result<void, persist::IoError> written;   // a skipped write counts as written
    bool skipped = false;                     // the text equalled the request's `unless_text`
    std::shared_ptr<const std::string> text;  // the file's text after a successful write
};

// One canvas to write.
struct Request {
    std::filesystem::path path;
    blocks::Viewport viewport;
    std::vector<blocks::Block> blocks;
    // When set, a text equal to it is not written (the file holds it already).
    std::shared_ptr<const std::string> unless_text;
    // Runs on the UI thread once the write has ended (never for a process without an application).
    std::function<void(const Outcome&)> done;
};

// Queues a write of `request.path` on a run-time thread.
void submit(Request request);

// Waits until every queued write has ended; called on the UI thread before the process exits.
void wait_for_all();

}  // namespace zanfold::app::canvas_writer
