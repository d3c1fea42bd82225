/*
 * Whole-file text reads and byte appends on raw POSIX descriptors, with failures returned as
 * results that carry the system's message and code. A read collects blocks until end of file and
 * only then checks UTF-8, so a character split between two blocks is judged whole. An append hands
 * its bytes to a loop that finishes short writes, then closes the descriptor. Each call opens and
 * closes its own descriptor, so no state is shared.
 */
#include "file_io.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "text.h"

namespace zanfold::file_io {

namespace {

// Writes all bytes, retrying after interruptions and short writes; the errno value on failure.
int write_all(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A zero return sets no errno, so it is reported as EIO; looping on it could spin forever.
        if (n <= 0) return n < 0 ? errno : EIO;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

}  // namespace

std::string os_error(int code) { return fmt::format("{} (os error {})", std::strerror(code), code); }

Result<std::string> read_text_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(os_error(errno));
    std::string text;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved first, because close() may overwrite errno.
            const int code = errno;
            ::close(fd);
            return fail(os_error(code));
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (!text::is_valid_utf8(text)) return fail("stream did not contain valid UTF-8");
    return text;
}

Result<void> append_to_file(const std::filesystem::path& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) return fail(os_error(errno));
    const int code = write_all(fd, bytes);
    // A failed close counts as a failed append, but an earlier write error is the one reported.
    if (::close(fd) != 0 && code == 0) return fail(os_error(errno));
    if (code != 0) return fail(os_error(code));
    return ok();
}

}  // namespace zanfold::file_io
