// Canvas files written off the UI thread. The window hands over a snapshot of its records (its
// list of blocks itself, shared until the window next changes it, so nothing is copied); the run
// time's writer thread, which serves no socket or child, builds the file's text a piece at a time
// and writes each piece into the file that atomically replaces the old one
// (persist::save_in_pieces), and the outcome comes back to the UI thread.
// Writes of one file never overlap: a write asked for while one runs waits, and a later ask
// replaces the waiting one, so the newest state is written once and every asker hears the end.
#pragma once

#include "base/result.h"
#include "model/block.h"
#include "model/canvas_file.h"
#include "model/geometry.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zanfold::app::canvas_writer {

// How a write ended.
struct Outcome {
    Result<void, persist::IoError> written;
    std::uint64_t write = 0;  // which write of the process this was (askers of one write share it)
    std::size_t bytes = 0;    // the size of the file's text
    double build_ms = 0;      // how long building the text took (its writes not counted)
};

// One canvas to write.
struct Request {
    std::filesystem::path path;
    blocks::Viewport viewport;
    // The window's blocks, shared as they were when the write was asked for (null: none).
    std::shared_ptr<const std::vector<blocks::Block>> blocks;
    // Runs on the UI thread once the write has ended (never for a process without an application).
    std::function<void(const Outcome&)> done;
    // The save of a window that goes or of a program that ends: nobody is left to hear of a failed
    // write, so it is said in the log, with its reason.
    bool at_end = false;
};

// Queues a write of `request.path` on the writer thread.
void submit(Request request);

// Waits until every queued write has ended; called on the UI thread before the process exits.
void wait_for_all();

// wait_for_all(), for at most `limit`; false when a write was still running then.
bool wait_for_all_for(std::chrono::milliseconds limit);

}  // namespace zanfold::app::canvas_writer
