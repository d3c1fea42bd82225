// Whole-file reads and appends with the system's error texts (atomic replacement: persist::replace_file),
// and the one way to make a private folder.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "result.h"

namespace zanfold::file_io {

// The system's text for an errno value: "No such file or directory (os error 2)".
std::string os_error(int code);

// The whole file's bytes; the errno value on failure.
Result<std::string, int> read_file_bytes(const std::filesystem::path& path);

// The whole file as UTF-8 text; the system's error, or "stream did not contain valid UTF-8".
Result<std::string> read_text_file(const std::filesystem::path& path);

// Writes all bytes to a descriptor, retrying after interruptions and short writes; 0, or the errno value.
int write_all(int fd, std::string_view bytes);

// Appends bytes at the end of the file with one write call (created with mode 0666 less the umask);
// lines appended by several processes stay whole.
Result<void> append_to_file(const std::filesystem::path& path, std::string_view bytes);

// Creates `dir` and its missing ancestors, each made with mode 0700 (no moment with a wider mode);
// folders that exist keep their mode. Ok when `dir` is a folder afterwards ("" is the current
// folder); else the system's error.
Result<void> make_private_dirs(const std::filesystem::path& dir);

}  // namespace zanfold::file_io
