// Canvas files read off the UI thread. A window that opens its project hands the path over; a
// thread of the read's own reads the file and turns it into records, and the outcome comes back to the UI
// thread, where the window installs it (or drops it when it no longer waits for it). The head of
// the file is read on the UI thread at once for the viewport, so that the window's first frame
// shows the canvas's grid where it was left.
#pragma once

#include "base/result.h"
#include "model/canvas_file.h"
#include "model/geometry.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace zanfold::app::canvas_loader {

// What a read gives: the whole canvas file, or why it could not be read (the texts of persist::load).
using Loaded = Result<persist::CanvasFile, persist::IoError>;

// A read handed over. Its outcome can be taken on the UI thread as soon as the reading thread has
// it (`take_if_ended`), ahead of the posted `done`, which then finds nothing and does not run.
class Read;

// Reads `path` on a thread of its own; `done` runs on the UI thread with the outcome unless it was
// taken before. Without an application to post the outcome to, the file is read at once and `done`
// runs before this returns.
std::shared_ptr<Read> submit(std::filesystem::path path, std::function<void(Loaded)> done);

// The outcome of `read` when its thread has ended it and neither `done` nor an earlier call took
// it; nothing otherwise. UI thread only.
std::optional<Loaded> take_if_ended(Read& read);

// Waits until every read handed over has ended on its thread (its outcome may still be on its way
// to the UI thread).
void wait_for_all();

// Runs `hold` on every reading thread before it reads its file (none when empty): tests keep a
// read in flight with it.
void set_read_hold(std::function<void()> hold);

// The viewport at the head of a canvas file as the application writes it ("version", then
// "viewport"), read from the file's first bytes without blocking; nothing for anything that is not
// a regular file or does not start that way.
std::optional<blocks::Viewport> peek_viewport(const std::filesystem::path& path);

}  // namespace zanfold::app::canvas_loader
