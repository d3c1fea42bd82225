#include "canvas_file.h"

#include <cerrno>
#include <cstdio>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/file_io.h"
#include "base/text.h"

namespace zanfold::persist {

namespace {

IoError os_failure(int code) {
    IoErrorKind kind = IoErrorKind::Other;
    if (code == ENOENT || code == ENOTDIR) kind = IoErrorKind::NotFound;
    else if (code == EACCES || code == EPERM || code == EROFS) kind = IoErrorKind::PermissionDenied;
    return {kind, file_io::os_error(code)};
}

// Closes a descriptor when it goes out of scope.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    int release() {
        int out = fd;
        fd = -1;
        return out;
    }
};

}  // namespace

Result<CanvasFile, IoError> load(const std::filesystem::path& path) {
    auto bytes = file_io::read_file_bytes(path);
    if (!bytes) return fail(os_failure(bytes.error()));
    if (!text::is_valid_utf8(bytes.value()))
        return fail(IoError{IoErrorKind::InvalidData, "stream did not contain valid UTF-8"});
    auto canvas = json::from_text<CanvasFile>(bytes.value());
    if (!canvas) return fail(IoError{IoErrorKind::InvalidData, std::move(canvas.error())});
    return std::move(canvas).value();
}

std::string canvas_text(const blocks::Viewport& viewport, const std::vector<blocks::Block>& blocks) {
    // Writes the record's three members in place rather than copying the blocks into
    // a CanvasFile first; the bytes are those of to_pretty(CanvasFile{1, viewport, blocks}).
    std::string out;
    out.reserve(128);
    json::detail::Writer w(out, true);
    w.begin_object();
    w.key("version");
    w.unsigned_integer(1);
    w.key("viewport");
    json::detail::Codec<blocks::Viewport>::write(w, viewport);
    w.key("blocks");
    json::detail::Codec<std::vector<blocks::Block>>::write(w, blocks);
    w.end_object();
    return out;
}

Result<void, IoError> save(const std::filesystem::path& path, const blocks::Viewport& viewport,
                           const std::vector<blocks::Block>& blocks) {
    return replace_file(path, canvas_text(viewport, blocks));
}

Result<void, IoError> replace_file(const std::filesystem::path& given, std::string_view contents) {
    // A link is followed, as a plain write would follow it.
    std::error_code ec;
    std::filesystem::path path = given;
    if (std::filesystem::is_symlink(given, ec)) {
        auto target = std::filesystem::canonical(given, ec);
        if (!ec) path = target;
    }

    // An existing file keeps its permissions, and one that cannot be written is refused.
    mode_t mode = 0666;
    bool keep_mode = false;
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        Fd probe{::open(path.c_str(), O_WRONLY | O_CLOEXEC)};
        if (probe.fd < 0) return fail(os_failure(errno));
        mode = info.st_mode & 07777;
        keep_mode = true;
    }

    std::filesystem::path folder = path.parent_path();
    std::string base = path.filename().string();
    std::filesystem::path temp;
    Fd file;
    for (int attempt = 0; attempt < 100 && file.fd < 0; ++attempt) {
        temp = folder / fmt::format(".{}.{}.{}.tmp", base, ::getpid(), attempt);
        file.fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (file.fd < 0 && errno != EEXIST) return fail(os_failure(errno));
    }
    if (file.fd < 0) return fail(os_failure(EEXIST));

    int code = file_io::write_all(file.fd, contents);
    if (code == 0 && keep_mode && ::fchmod(file.fd, mode) != 0) code = errno;
    if (code == 0 && ::fsync(file.fd) != 0) code = errno;
    if (::close(file.release()) != 0 && code == 0) code = errno;
    if (code == 0 && ::rename(temp.c_str(), path.c_str()) != 0) code = errno;
    if (code != 0) {
        ::unlink(temp.c_str());
        return fail(os_failure(code));
    }
    // Makes the rename itself durable.
    Fd dir{::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (dir.fd >= 0) ::fsync(dir.fd);
    return {};
}

}  // namespace zanfold::persist
