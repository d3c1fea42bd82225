#include "project_paths.h"

#include "text.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>
#include <cstring>

namespace zanfold::project_paths {
namespace {

namespace fs = std::filesystem;

Failure<PathError> refuse(Refusal kind, std::string message) { return fail(PathError{kind, std::move(message)}); }

Failure<PathError> refuse_errno(std::string_view relative, int error) {
    if (error == ENOENT || error == ENOTDIR) {
        return refuse(Refusal::Missing, fmt::format("`{}` does not exist in the project", relative));
    }
    return refuse(Refusal::Unreadable, fmt::format("could not read `{}`: {}", relative, std::strerror(error)));
}

Failure<PathError> too_large(std::string_view relative) {
    return refuse(Refusal::TooLarge, fmt::format("`{}` is larger than 2 MiB", relative));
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
    if (!is_inside(root, path)) {
        return refuse(Refusal::Outside, fmt::format("`{}` is outside the project folder", relative));
    }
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
