#include "project_paths.h"

#include "text.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <cerrno>
#include <vector>
#include <cstring>

namespace zanfold::project_paths {
namespace {

namespace fs = std::filesystem;

Failure<PathError> refuse(Refusal kind, std::string message) { return fail(PathError{kind, std::move(message)}); }

Failure<PathError> refuse_errno(std::string_view relative, int error) {
    if (error == ENOENT || error == ENOTDIR) {
        return fail(PathError{Refusal::Missing, fmt::format("`{}` does not exist in the project", relative), error});
    }
    return fail(
        PathError{Refusal::Unreadable, fmt::format("could not read `{}`: {}", relative, std::strerror(error)), error});
}

Failure<PathError> too_large(std::string_view relative, std::uint64_t max_bytes = kMaxFileBytes) {
    return refuse(Refusal::TooLarge, fmt::format("`{}` is larger than {}", relative, size_text(max_bytes)));
}

Failure<PathError> outside(std::string_view relative) {
    return refuse(Refusal::Outside, fmt::format("`{}` is outside the project folder", relative));
}

Failure<PathError> not_regular(std::string_view relative) {
    return refuse(Refusal::NotRegularFile, fmt::format("`{}` is not a regular file", relative));
}

// Closes a descriptor when it goes out of scope.
struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

bool is_inside(const fs::path& canonical_root, const fs::path& canonical_path) {
    auto root = canonical_root.begin();
    auto path = canonical_path.begin();
    for (; root != canonical_root.end(); ++root, ++path) {
        // A trailing separator of the root shows up as an empty last component.
        if (root->empty() && std::next(root) == canonical_root.end()) break;
        if (path == canonical_path.end() || *root != *path) return false;
    }
    return path != canonical_path.end();
}

Result<fs::path, PathError> resolve_in_project(const fs::path& project_folder, std::string_view relative) {
    if (relative.find('\0') != std::string_view::npos)
        return refuse(Refusal::HoldsNul, fmt::format("`{}` holds a NUL character", relative));
    std::error_code error;
    const fs::path root = fs::canonical(project_folder, error);
    if (error) return refuse_errno(relative, error.value());
    const fs::path path = fs::canonical(project_folder / fs::path(std::string(relative)), error);
    if (error) return refuse_errno(relative, error.value());
    if (!is_inside(root, path)) return outside(relative);
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return refuse_errno(relative, errno);
    if (!S_ISREG(info.st_mode)) return not_regular(relative);
    if (static_cast<std::uint64_t>(info.st_size) > kMaxFileBytes) return too_large(relative);
    return path;
}

Result<std::string, PathError> read_project_file(const fs::path& project_folder, std::string_view relative) {
    auto path = resolve_in_project(project_folder, relative);
    if (!path) return fail(path.error());
    // The path is canonical, so it holds no link; O_NOFOLLOW and the second check
    // keep a file swapped in meanwhile (a link, a pipe, a device) from being read.
    FdCloser file{::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY)};
    if (file.fd < 0) return refuse_errno(relative, errno);
    struct stat info {};
    if (::fstat(file.fd, &info) != 0) return refuse_errno(relative, errno);
    if (!S_ISREG(info.st_mode)) return not_regular(relative);
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(file.fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return refuse_errno(relative, errno);
        if (got == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
        if (bytes.size() > kMaxFileBytes) return too_large(relative);
    }
    if (!text::is_valid_utf8(bytes)) {
        return refuse(Refusal::NotText, fmt::format("`{}` is not UTF-8 text", relative));
    }
    return bytes;
}

std::string size_text(std::uint64_t bytes) {
    constexpr std::uint64_t kKiB = 1024, kMiB = 1024 * 1024;
    if (bytes >= kMiB && bytes % kMiB == 0) return fmt::format("{} MiB", bytes / kMiB);
    if (bytes >= kKiB && bytes % kKiB == 0) return fmt::format("{} KiB", bytes / kKiB);
    return fmt::format("{} bytes", bytes);
}

namespace {

// The canonical path of `name` under the canonical project folder once it lies inside it: no link
// of the name itself, nor of a folder on its way, leads out. `folder_only` resolves the folders on
// the way and keeps the last component as it is (for a file that may not exist yet).
Result<fs::path, PathError> fixed_path(const fs::path& project_folder, const fs::path& name, bool folder_only,
                                       Links links = Links::StayInside) {
    const std::string shown = name.string();
    std::error_code error;
    const fs::path root = fs::canonical(project_folder, error);
    if (error) return refuse_errno(shown, error.value());
    const fs::path given = project_folder / name;
    const fs::path resolved = fs::canonical(folder_only ? given.parent_path() : given, error);
    if (error) return refuse_errno(shown, error.value());
    const bool at_root = folder_only && resolved == root;
    if (links == Links::StayInside && !at_root && !is_inside(root, resolved)) return outside(shown);
    return folder_only ? resolved / given.filename() : resolved;
}

}  // namespace

namespace {

// The read of read_fixed_file() into the memory `room` gives for the bytes to read; gives how many
// were read, and in `cut` whether they start one byte before the last `max_bytes` of a longer log.
Result<std::size_t, PathError> read_fixed(const fs::path& project_folder, const fs::path& name, std::uint64_t max_bytes,
                                          Span span, Links links, const std::function<char*(std::size_t)>& room,
                                          bool& cut) {
    const std::string shown = name.string();
    auto path = fixed_path(project_folder, name, false, links);
    if (!path) return fail(path.error());
    // The path is canonical, so it holds no link; O_NOFOLLOW keeps a link swapped in meanwhile from
    // being followed, O_NONBLOCK a pipe or a device from holding the thread, and fstat decides.
    FdCloser file{::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY)};
    if (file.fd < 0) return errno == ELOOP ? outside(shown) : refuse_errno(shown, errno);
    struct stat info {};
    if (::fstat(file.fd, &info) != 0) return refuse_errno(shown, errno);
    // A folder is the system's own error, as a read of it would give.
    if (S_ISDIR(info.st_mode)) return refuse_errno(shown, EISDIR);
    if (!S_ISREG(info.st_mode)) return not_regular(shown);
    const auto size = static_cast<std::uint64_t>(info.st_size);
    if (span == Span::Whole && size > max_bytes) return too_large(shown, max_bytes);
    // A cut log is read from one byte before its last `max_bytes` (the file's first byte for a file
    // of the bound and one byte more), to know whether a line starts there.
    cut = span == Span::LastLines && size > max_bytes;
    const std::uint64_t offset = cut ? size - max_bytes - 1 : 0;
    // Never more than the bound, even when the file grows while it is read.
    const auto length = std::size_t(std::min(size - offset, max_bytes + (cut ? 1 : 0)));
    char* const bytes = room(length);
    if (bytes == nullptr && length > 0) return refuse_errno(shown, ENOMEM);
    std::size_t got = 0;
    while (got < length) {
        const ssize_t n = ::pread(file.fd, bytes + got, length - got, off_t(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return refuse_errno(shown, errno);
        if (n == 0) break;  // the file shrank meanwhile
        got += std::size_t(n);
    }
    return got;
}

}  // namespace

Result<std::string, PathError> read_fixed_file(const fs::path& project_folder, const fs::path& name,
                                               std::uint64_t max_bytes, Span span, Links links) {
    std::string bytes;
    bool cut = false;
    auto got = read_fixed(
        project_folder, name, max_bytes, span, links,
        [&bytes](std::size_t length) {
            bytes.resize(length);
            return bytes.data();
        },
        cut);
    if (!got) return fail(got.error());
    bytes.resize(got.value());
    if (cut) {
        // A cut line is no line of the file: the text starts after the first line feed (the byte
        // before the last `max_bytes` when a line starts right there).
        const std::size_t feed = bytes.find('\n');
        bytes.erase(0, feed == std::string::npos ? bytes.size() : feed + 1);
    }
    return bytes;
}

Result<std::size_t, PathError> read_fixed_file_to(const fs::path& project_folder, const fs::path& name,
                                                  std::uint64_t max_bytes,
                                                  const std::function<char*(std::size_t)>& room) {
    bool cut = false;
    return read_fixed(project_folder, name, max_bytes, Span::Whole, Links::StayInside, room, cut);
}

Result<void, PathError> append_fixed_file(const fs::path& project_folder, const fs::path& name,
                                          std::string_view bytes) {
    const std::string shown = name.string();
    auto path = fixed_path(project_folder, name, true);
    if (!path) return fail(path.error());
    FdCloser file{
        ::open(path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0666)};
    if (file.fd < 0) {
        const int error = errno;
        // A link (never written through) or a pipe without a reader: no file to keep anything in.
        if (error == ELOOP || error == ENXIO) return not_regular(shown);
        return refuse_errno(shown, error);
    }
    struct stat info {};
    if (::fstat(file.fd, &info) != 0) return refuse_errno(shown, errno);
    if (!S_ISREG(info.st_mode)) return not_regular(shown);
    while (!bytes.empty()) {
        const ssize_t n = ::write(file.fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : EIO;
            return fail(PathError{Refusal::Unreadable,
                                  fmt::format("could not write `{}`: {}", shown, std::strerror(error)), error});
        }
        bytes.remove_prefix(std::size_t(n));
    }
    return {};
}

namespace {
// The path's components, without empty and "." ones.
std::vector<std::string> components(const std::filesystem::path& path) {
    std::vector<std::string> parts;
    for (const auto& part : path) {
        const std::string text = part.string();
        if (text.empty() || text == ".") continue;
        parts.push_back(text);
    }
    return parts;
}
}  // namespace

std::string path_text(const std::filesystem::path& path) { return text::from_utf8_lossy(path.string()); }

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
    return components(a) == components(b);
}

std::string display_path(const std::filesystem::path& path, const std::filesystem::path& root) {
    const auto parts = components(path);
    const auto root_parts = components(root);
    if (root_parts.size() > parts.size() || !std::equal(root_parts.begin(), root_parts.end(), parts.begin())) {
        return path_text(path);
    }
    std::filesystem::path rest;
    for (std::size_t i = root_parts.size(); i < parts.size(); ++i) rest /= parts[i];
    return path_text(rest);
}

std::string project_title(const std::filesystem::path& path) {
    const std::string whole = path.string();
    std::string_view last;
    bool has_last = false;
    std::size_t start = 0;
    while (start <= whole.size()) {
        std::size_t end = whole.find('/', start);
        if (end == std::string::npos) end = whole.size();
        const std::string_view part(whole.data() + start, end - start);
        if (!part.empty() && part != ".") {
            last = part;
            has_last = true;
        }
        start = end + 1;
    }
    if (!has_last || last == "..") return text::from_utf8_lossy(whole);
    return text::from_utf8_lossy(last);
}

}  // namespace zanfold::project_paths
