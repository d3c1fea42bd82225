// The canvas file "canvas.zanfold": its record and its load and save.
//
//   auto canvas = zanfold::persist::load(root / "canvas.zanfold");
//   if (!canvas) flash("Open failed: " + canvas.error().message);
//   auto saved = zanfold::persist::save(path, viewport, blocks);   // atomic replace
//
// The file is the pretty JSON form of a CanvasFile with version 1 and no newline at
// the end; canvas_text() gives the very bytes save() writes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "model/block.h"
#include "model/geometry.h"
#include "json/json.h"
#include "base/result.h"

namespace zanfold::persist {

// The per-project canvas file.
struct CanvasFile {
    std::uint32_t version = 1;  // read as any u32, never compared; save writes 1
    blocks::Viewport viewport;
    std::vector<blocks::Block> blocks;
    friend bool operator==(const CanvasFile&, const CanvasFile&) = default;
};

constexpr auto json_schema(json::Tag<CanvasFile>) {
    return json::record<CanvasFile>("CanvasFile", json::required("version", &CanvasFile::version),
                                    json::required("viewport", &CanvasFile::viewport),
                                    json::required("blocks", &CanvasFile::blocks));
}

// What went wrong with a file.
enum class IoErrorKind {
    NotFound,          // the file (or, for a save, its folder) does not exist
    PermissionDenied,  // not readable / not writable
    InvalidData,       // not UTF-8, or not a canvas: the message is the reader's text unchanged
    Refused,           // not read at all: not a regular file, a link out of its folder, or over kMaxCanvasBytes
    Other,             // any other failure of the system
};

// The largest canvas file that is read; a larger one is refused unread (and so never written over).
inline constexpr std::uint64_t kMaxCanvasBytes = 256ull * 1024 * 1024;

struct IoError {
    IoErrorKind kind = IoErrorKind::Other;
    std::string message;  // shown after "Open failed: " / "Save failed: "
};

// Reads the whole canvas file: the whole record, or an error and nothing of it. The file is taken
// as one a project carries by a fixed name in its folder (project_paths::read_fixed_file): a pipe,
// a device, a folder, a link out of the folder or a file over kMaxCanvasBytes is Refused without
// being read.
Result<CanvasFile, IoError> load(const std::filesystem::path& path);

// Writes a canvas with version 1 in the pretty form. The file is replaced atomically
// (a temporary file in the same folder, flushed, renamed over it): a crash or a full
// disk leaves the old file whole. The folder is not created; an existing file that
// cannot be written fails as a plain write would.
Result<void, IoError> save(const std::filesystem::path& path, const blocks::Viewport& viewport,
                           const std::vector<blocks::Block>& blocks);

// How many bytes of text save_in_pieces() builds before it writes them out.
inline constexpr std::size_t kSavePieceBytes = std::size_t{1} << 20;

// Writes the canvas as save() does, its text built a piece of about `piece_bytes` at a time in
// `buffer` (emptied first, its capacity kept) and each piece written to the temporary file as
// soon as it is built: the whole text is never held, however big the canvas. Gives the size of the
// file written, and in `build_ms` the time spent building the text (writes not counted).
Result<std::size_t, IoError> save_in_pieces(const std::filesystem::path& path, const blocks::Viewport& viewport,
                                            const std::vector<blocks::Block>& blocks, std::string& buffer,
                                            double* build_ms = nullptr, std::size_t piece_bytes = kSavePieceBytes);

// The text save() writes for this canvas.
std::string canvas_text(const blocks::Viewport& viewport, const std::vector<blocks::Block>& blocks);

// The same text built whole into `out`, replacing what it held but keeping its buffer, first
// reserved for `reserve_bytes` and a little more, or for what the blocks' texts take when that is
// more, so that a big canvas's text is not regrown while it is built. Saving builds it in pieces
// instead (save_in_pieces()); this whole form serves canvas_text() and comparisons with it.
void build_canvas_text(std::string& out, const blocks::Viewport& viewport, const std::vector<blocks::Block>& blocks,
                       std::size_t reserve_bytes);

// Writes `contents` as the whole file at `path`, atomically as save() does. A write killed midway
// leaves its temporary file ".NAME.PID.N.tmp" beside the file; every replace_file() and load() of
// that file removes such leftovers first.
Result<void, IoError> replace_file(const std::filesystem::path& path, std::string_view contents);

// The same with the contents written by `write` to the temporary file's descriptor, which gives 0
// or the errno of a failed write (the file is then left as it was).
Result<void, IoError> replace_file_with(const std::filesystem::path& path, const std::function<int(int fd)>& write);

// Removes the temporary files that replace_file() left beside `path` in writes that did not finish:
// files named ".NAME.PID.N.tmp" whose writer PID no longer runs (or is this process, when none of
// its writes is in progress). Any other file stays. Returns how many were removed.
std::size_t remove_stale_temp_files(const std::filesystem::path& path);

}  // namespace zanfold::persist
