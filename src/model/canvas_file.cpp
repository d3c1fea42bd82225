#include "canvas_file.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/file_io.h"
#include "base/project_paths.h"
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

// The temporary files this process is writing now: a leftover with this process's id is stale
// only when it is none of these. Never destroyed, so a write still running on another thread
// while the process exits finds them whole.
std::mutex& active_temps_mutex() {
    static auto* const mutex = new std::mutex;
    return *mutex;
}
std::set<std::string>& active_temps() {
    static auto* const temps = new std::set<std::string>;
    return *temps;
}

// Marks a temporary file as being written for as long as the object lives.
struct ActiveTemp {
    std::string path;
    explicit ActiveTemp(std::string p) : path(std::move(p)) {
        std::lock_guard lock(active_temps_mutex());
        active_temps().insert(path);
    }
    ~ActiveTemp() {
        std::lock_guard lock(active_temps_mutex());
        active_temps().erase(path);
    }
    ActiveTemp(const ActiveTemp&) = delete;
    ActiveTemp& operator=(const ActiveTemp&) = delete;
};

// The file a write to `given` replaces: a link is followed, as a plain write would follow it.
std::filesystem::path write_target(const std::filesystem::path& given) {
    std::error_code ec;
    if (std::filesystem::is_symlink(given, ec)) {
        auto target = std::filesystem::canonical(given, ec);
        if (!ec) return target;
    }
    return given;
}

// The decimal number `text` is, when it is only digits and fits.
std::optional<long long> decimal(std::string_view text) {
    if (text.empty() || text.size() > 18) return std::nullopt;
    long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// The writer's process id when `name` is one of replace_file()'s temporary names for `base`.
std::optional<pid_t> temp_writer(std::string_view name, std::string_view base) {
    constexpr std::string_view suffix = ".tmp";
    if (name.size() < base.size() + 2 + suffix.size() || name[0] != '.') return std::nullopt;
    if (name.substr(1, base.size()) != base || name[1 + base.size()] != '.') return std::nullopt;
    if (name.substr(name.size() - suffix.size()) != suffix) return std::nullopt;
    std::string_view middle = name.substr(base.size() + 2, name.size() - base.size() - 2 - suffix.size());
    const auto dot = middle.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    const auto pid = decimal(middle.substr(0, dot));
    if (!pid || !decimal(middle.substr(dot + 1)) || *pid <= 0 || *pid > INT_MAX) return std::nullopt;
    return static_cast<pid_t>(*pid);
}

// Whether process `pid` exists (one of another user counts).
bool process_runs(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

}  // namespace

std::size_t remove_stale_temp_files(const std::filesystem::path& given) {
    const std::filesystem::path path = write_target(given);
    const std::filesystem::path folder = path.parent_path();
    const std::string base = path.filename().string();
    if (base.empty()) return 0;
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr) return 0;
    std::size_t removed = 0;
    const pid_t self = ::getpid();
    while (const dirent* entry = ::readdir(dir)) {
        const auto writer = temp_writer(entry->d_name, base);
        if (!writer) continue;
        const std::filesystem::path temp = folder / entry->d_name;
        if (*writer == self) {
            std::lock_guard lock(active_temps_mutex());
            if (active_temps().contains(temp.string())) continue;
        } else if (process_runs(*writer)) {
            continue;
        }
        // Only a plain file is ours; a link or folder of that name is left alone.
        struct stat info {};
        if (::lstat(temp.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        if (::unlink(temp.c_str()) == 0) ++removed;
    }
    ::closedir(dir);
    return removed;
}

namespace {

// A file's bytes in pages of their own, for one read through them: the pages the reader has passed
// are given back to the system while it reads on, so that the file's text and the records built
// from it are never both held whole.
class PassedPages {
public:
    PassedPages() = default;
    PassedPages(const PassedPages&) = delete;
    PassedPages& operator=(const PassedPages&) = delete;
    ~PassedPages() {
        if (data_ != nullptr) ::munmap(data_, size_);
    }

    // Room for `size` bytes (nullptr when the system has none); called once.
    char* allocate(std::size_t size) {
        if (size == 0) return nullptr;
        void* pages = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (pages == MAP_FAILED) return nullptr;
        data_ = static_cast<char*>(pages);
        size_ = size;
        return data_;
    }
    std::string_view text(std::size_t length) const { return {data_, std::min(length, size_)}; }

    // The reader's hook: the whole pages before `offset` are given back, a few at a time (a page
    // given back reads as zeros afterwards, which only an error's message would look at).
    static void passed(void* context, std::size_t offset) {
        auto& self = *static_cast<PassedPages*>(context);
        const std::size_t end = offset / kStep * kStep;
        if (end <= self.released_) return;
        ::madvise(self.data_ + self.released_, end - self.released_, MADV_DONTNEED);
        self.released_ = end;
    }

private:
    // How much is given back at once: a whole number of pages of any size the system uses.
    static constexpr std::size_t kStep = std::size_t{1} << 20;
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t released_ = 0;
};

// The canvas in the whole text `bytes`, read as json::from_text reads it.
Result<CanvasFile, std::string> parse_canvas(std::string_view bytes, PassedPages* pages) {
    json::detail::TextReader reader(bytes);
    if (pages != nullptr) reader.on_passed(&PassedPages::passed, pages);
    CanvasFile canvas;
    if (!json::detail::Codec<CanvasFile>::read(reader, canvas)) return fail(reader.message());
    if (reader.peek_ws() >= 0) {
        reader.fail_peek("trailing characters");
        return fail(reader.message());
    }
    // The list grew by doubling while it was read: what it holds is kept, not the room to grow.
    canvas.blocks.shrink_to_fit();
    return canvas;
}

}  // namespace

Result<CanvasFile, IoError> load(const std::filesystem::path& path) {
    remove_stale_temp_files(path);
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    auto failure = [&path](const project_paths::PathError& error) {
        // A folder is refused as a pipe or a device is: no read of it, no save over it.
        if (error.os_error == EISDIR)
            return IoError{IoErrorKind::Refused, fmt::format("`{}` is not a regular file", path.filename().string())};
        if (error.os_error != 0) return os_failure(error.os_error);
        return IoError{IoErrorKind::Refused, error.message};
    };
    {
        // Read once through pages given back behind the reader; a text that reads well is done.
        PassedPages pages;
        auto got = project_paths::read_fixed_file_to(folder, path.filename(), kMaxCanvasBytes,
                                                     [&pages](std::size_t size) { return pages.allocate(size); });
        if (!got) return fail(failure(got.error()));
        auto canvas = parse_canvas(pages.text(got.value()), &pages);
        if (canvas) return std::move(canvas).value();
    }
    // A text refused is read again whole, for an error message that counts its lines (the pages
    // passed are gone). A text that is not UTF-8 fails as such whatever else is wrong with it. The
    // reader checks every string it reads, and all else a canvas it accepts holds is ASCII, so
    // only a text it refuses needs the whole check.
    auto bytes = project_paths::read_fixed_file(folder, path.filename(), kMaxCanvasBytes);
    if (!bytes) return fail(failure(bytes.error()));
    auto canvas = parse_canvas(bytes.value(), nullptr);
    if (canvas) return std::move(canvas).value();
    if (!text::is_valid_utf8(bytes.value()))
        return fail(IoError{IoErrorKind::InvalidData, "stream did not contain valid UTF-8"});
    return fail(IoError{IoErrorKind::InvalidData, std::move(canvas.error())});
}

namespace {

// About how long the canvas text of `blocks` is, from the sizes of their texts (a quarter more for
// escapes, and the members around them): a buffer reserved for it is seldom regrown, and a
// regrowth copies the text built so far into a buffer twice as big while both are held.
std::size_t estimated_text_bytes(const std::vector<blocks::Block>& blocks) {
    constexpr std::size_t kPerBlock = 1024, kPerComment = 256, kPerMessage = 1024;
    std::size_t bytes = 128;
    for (const blocks::Block& block : blocks) {
        std::size_t text = 0;
        if (const auto* code = std::get_if<blocks::CodeBlock>(&block.kind.value)) {
            text += code->title.size() + code->source.size();
        } else if (const auto* diff = std::get_if<blocks::DiffBlock>(&block.kind.value)) {
            text += diff->title.size() + diff->diff.size();
        } else if (const auto* agent = std::get_if<blocks::AgentBlock>(&block.kind.value)) {
            bytes += agent->messages.size() * kPerMessage;
        }
        for (const blocks::Comment& comment : block.comments) {
            text += comment.original_text.size() + comment.body.size();
            bytes += kPerComment;
        }
        bytes += kPerBlock + text + text / 4;
    }
    return bytes;
}

}  // namespace

std::string canvas_text(const blocks::Viewport& viewport, const std::vector<blocks::Block>& blocks) {
    std::string out;
    build_canvas_text(out, viewport, blocks, 0);
    return out;
}

namespace {

// Writes the record's three members in place rather than copying the blocks into a CanvasFile
// first; the bytes are those of to_pretty(CanvasFile{1, viewport, blocks}).
void write_canvas(json::detail::Writer& w, const blocks::Viewport& viewport, const std::vector<blocks::Block>& blocks) {
    w.begin_object();
    w.key("version");
    w.unsigned_integer(1);
    w.key("viewport");
    json::detail::Codec<blocks::Viewport>::write(w, viewport);
    w.key("blocks");
    json::detail::Codec<std::vector<blocks::Block>>::write(w, blocks);
    w.end_object();
}

}  // namespace

void build_canvas_text(std::string& out, const blocks::Viewport& viewport, const std::vector<blocks::Block>& blocks,
                       std::size_t reserve_bytes) {
    out.clear();
    out.reserve(std::max(reserve_bytes + reserve_bytes / 16, estimated_text_bytes(blocks)));
    json::detail::Writer w(out, true);
    write_canvas(w, viewport, blocks);
}

Result<void, IoError> save(const std::filesystem::path& path, const blocks::Viewport& viewport,
                           const std::vector<blocks::Block>& blocks) {
    std::string buffer;
    auto written = save_in_pieces(path, viewport, blocks, buffer);
    if (!written) return fail(std::move(written.error()));
    return {};
}

Result<std::size_t, IoError> save_in_pieces(const std::filesystem::path& path, const blocks::Viewport& viewport,
                                            const std::vector<blocks::Block>& blocks, std::string& buffer,
                                            double* build_ms, std::size_t piece_bytes) {
    using Clock = std::chrono::steady_clock;
    std::size_t bytes = 0;
    Clock::duration building{}, writing{};
    auto replaced = replace_file_with(path, [&](int fd) {
        int code = 0;
        // Each piece goes to the file as soon as it is built; after a failed write the rest is
        // only built (the writer cannot stop midway), and the failure ends the replacement.
        auto spill = [&](std::string& text) {
            const auto at = Clock::now();
            if (code == 0) code = file_io::write_all(fd, text);
            writing += Clock::now() - at;
            bytes += text.size();
            text.clear();
        };
        const auto start = Clock::now();
        buffer.clear();
        // A piece ends at the first token past `piece_bytes`: room for that and a little more
        // spares the buffer a doubling to twice the piece while it fills.
        buffer.reserve(piece_bytes + piece_bytes / 8);
        json::detail::Writer w(buffer, true);
        w.spill_to(spill, piece_bytes);
        write_canvas(w, viewport, blocks);
        spill(buffer);
        building = Clock::now() - start - writing;
        return code;
    });
    if (build_ms != nullptr) *build_ms = std::chrono::duration<double, std::milli>(building).count();
    if (!replaced) return fail(std::move(replaced.error()));
    return bytes;
}

Result<void, IoError> replace_file(const std::filesystem::path& path, std::string_view contents) {
    return replace_file_with(path, [&](int fd) { return file_io::write_all(fd, contents); });
}

Result<void, IoError> replace_file_with(const std::filesystem::path& given, const std::function<int(int)>& write) {
    const std::filesystem::path path = write_target(given);
    remove_stale_temp_files(path);

    // An existing file keeps its permissions, and one that cannot be written is refused.
    mode_t mode = 0666;
    bool keep_mode = false;
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        // Without waiting: a pipe there would otherwise hold the writing thread until it has a reader.
        Fd probe{::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)};
        if (probe.fd < 0) return fail(os_failure(errno));
        mode = info.st_mode & 07777;
        keep_mode = true;
    }

    std::filesystem::path folder = path.parent_path();
    std::string base = path.filename().string();
    std::filesystem::path temp;
    std::optional<ActiveTemp> active;
    Fd file;
    for (int attempt = 0; attempt < 100 && file.fd < 0; ++attempt) {
        temp = folder / fmt::format(".{}.{}.{}.tmp", base, ::getpid(), attempt);
        // Registered before it exists, so that a cleanup in another thread never takes it for a leftover.
        active.reset();
        active.emplace(temp.string());
        file.fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (file.fd < 0 && errno != EEXIST) return fail(os_failure(errno));
    }
    if (file.fd < 0) return fail(os_failure(EEXIST));

    int code = write(file.fd);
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
