/*
 * Wraps the POSIX file calls so that failures come back as values, either a raw errno or its text
 * from os_error(). Reads go on to end of file, and text is accepted only when it is valid UTF-8;
 * appends open the file, write through write_all() and close it again. Private folders are made
 * from the outermost missing ancestor inwards.
 */
#include "file_io.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "text.h"

namespace zanfold::file_io {

std::string os_error(int code) { return fmt::format("{} (os error {})", std::strerror(code), code); }

int write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        // A write that returns 0 sets no errno, so it is reported as EIO instead of being retried
        // for ever.
        if (n <= 0) return n < 0 ? errno : EIO;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

Result<std::string, int> read_file_bytes(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(errno);
    std::string bytes;
    struct stat info {};
    // The size is only a hint for the reservation; the loop below reads to end of file even when
    // it is 0.
    if (::fstat(fd, &info) == 0 && info.st_size > 0) bytes.reserve(static_cast<std::size_t>(info.st_size));
    char chunk[65536];
    int code = 0;
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) code = errno;
        if (n <= 0) break;
        bytes.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (code != 0) return fail(code);
    return bytes;
}

Result<std::string> read_text_file(const std::filesystem::path& path) {
    auto bytes = read_file_bytes(path);
    if (!bytes) return fail(os_error(bytes.error()));
    if (!text::is_valid_utf8(bytes.value())) return fail("stream did not contain valid UTF-8");
    return std::move(bytes).value();
}

Result<void> append_to_file(const std::filesystem::path& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) return fail(os_error(errno));
    const int code = write_all(fd, bytes);
    if (::close(fd) != 0 && code == 0) return fail(os_error(errno));
    if (code != 0) return fail(os_error(code));
    return ok();
}

Result<void> make_private_dirs(const std::filesystem::path& dir) {
    std::error_code ec;
    if (dir.empty() || std::filesystem::is_directory(dir, ec)) return ok();
    const std::filesystem::path parent = dir.parent_path();
    // The root folder is its own parent, so the comparison ends the recursion there.
    if (!parent.empty() && parent != dir) {
        auto made = make_private_dirs(parent);
        if (!made) return made;
    }
    if (::mkdir(dir.c_str(), 0700) == 0) return ok();
    const int error = errno;
    // For "a/b/" the parent is "a/b", made first, so this mkdir finds the folder present; another
    // process may also have made it meanwhile.
    if (error == EEXIST && std::filesystem::is_directory(dir, ec)) return ok();
    return fail(os_error(error));
}

}  // namespace zanfold::file_io
