/*
 * Turns log events into text on standard error and JSON lines in a daily file, filtered by level
 * and target. Under one mutex, write() tests the filter, copies the event to the live captures,
 * prints it and pushes its JSON line into a bounded LineQueue, which a single FileWriter thread
 * drains into the file. Nothing is printed before init(), which picks a writable folder, starts
 * the thread and registers the fork and exit handlers; captures work without it. At exit the
 * writer is detached from the logger, then drained and joined.
 */
#include "logging.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <pthread.h>
#include <unistd.h>

#include "env.h"
#include "file_io.h"
#include "text.h"

namespace zanfold::log {

namespace fs = std::filesystem;

// ---- Events ----------------------------------------------------------------------------------------

std::string_view level_name(Level level) {
    // Indexed by the enumerator's value, so the order must follow Level, from the most verbose to
    // the most severe; kLevelColours is indexed the same way.
    static constexpr std::array<std::string_view, 5> names = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR"};
    return names[static_cast<std::size_t>(level)];
}

std::string FieldValue::to_text() const {
    return std::visit(
        [](const auto& value) -> std::string {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, std::string>) return value;
            else if constexpr (std::is_same_v<T, bool>) return value ? "true" : "false";
            else return fmt::format("{}", value);
        },
        value_);
}

// Of several fields with one name the first is returned. The pointer leads into this event's own
// fields.
const FieldValue* Event::field(std::string_view name) const {
    for (const auto& f : fields) {
        if (f.name == name) return &f.value;
    }
    return nullptr;
}

// ---- Filter ----------------------------------------------------------------------------------------

namespace {

std::string_view trim(std::string_view text) {
    const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// A directive's level: nothing when the text names no level, an empty optional inside for "off".
std::optional<std::optional<Level>> parse_level(std::string_view text) {
    struct Name {
        std::string_view text;
        std::optional<Level> level;
    };
    static const std::array<Name, 6> names = {{{"trace", Level::Trace},
                                               {"debug", Level::Debug},
                                               {"info", Level::Info},
                                               {"warn", Level::Warn},
                                               {"error", Level::Error},
                                               {"off", std::nullopt}}};
    const std::string key = lower(text);
    for (const auto& name : names) {
        if (name.text == key) return name.level;
    }
    return std::nullopt;
}

bool is_target(std::string_view text) {
    if (text.empty()) return false;
    return std::all_of(text.begin(), text.end(),
                       [](unsigned char c) { return std::isalnum(c) || c == '_' || c == ':' || c == '-' || c == '.'; });
}

// A target matches itself and the targets below it ("zanfold" matches "zanfold::app", not "zanfolder").
bool target_matches(std::string_view directive, std::string_view target) {
    // The empty target comes from a bare level such as "info" and matches everything, as the
    // fallback where no longer directive applies.
    if (directive.empty()) return true;
    if (target.size() < directive.size() || target.substr(0, directive.size()) != directive) return false;
    return target.size() == directive.size() || target.substr(directive.size(), 2) == "::";
}

}  // namespace

// Takes comma-separated directives: a level, a target, or target=level. "warn,zanfold=debug"
// becomes {"", Warn} and {"zanfold", Debug}. Empty parts are skipped, but one unreadable directive
// rejects the whole text, so a caller never gets half a filter.
std::optional<Filter> Filter::parse(std::string_view text) {
    Filter filter;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string_view::npos) comma = text.size();
        const std::string_view part = trim(text.substr(start, comma - start));
        start = comma + 1;
        if (part.empty()) continue;
        const std::size_t equals = part.find('=');
        if (equals == std::string_view::npos) {
            // Levels are tried before targets, since a word such as "debug" would also pass
            // is_target().
            if (auto level = parse_level(part)) {
                filter.directives_.push_back({"", *level});
            } else if (is_target(part)) {
                filter.directives_.push_back({std::string(part), Level::Trace});
            } else {
                return std::nullopt;
            }
            continue;
        }
        const std::string_view target = trim(part.substr(0, equals));
        auto level = parse_level(trim(part.substr(equals + 1)));
        if (!is_target(target) || !level) return std::nullopt;
        filter.directives_.push_back({std::string(target), *level});
    }
    if (filter.directives_.empty()) return std::nullopt;
    return filter;
}

// The result is dereferenced unchecked, so kDefaultFilterText must stay a text that parse()
// accepts.
Filter Filter::default_filter() { return *parse(kDefaultFilterText); }

Filter Filter::from_env_value(std::optional<std::string_view> value) {
    if (value && !trim(*value).empty()) {
        if (auto filter = parse(*value)) return *filter;
    }
    return default_filter();
}

// With "warn,zanfold=debug", a Debug event from "zanfold::app" matches both directives; "zanfold"
// is longer (7 against 0) and lets it through, while the same event from "net" meets only Warn and
// is refused. A target that no directive matches is refused, as is one whose best directive says
// "off".
bool Filter::allows(Level level, std::string_view target) const {
    const Directive* best = nullptr;
    for (const auto& directive : directives_) {
        if (!target_matches(directive.target, target)) continue;
        // The longest target wins; of equal targets the later directive.
        if (best == nullptr || directive.target.size() >= best->target.size()) best = &directive;
    }
    if (best == nullptr || !best->most_verbose) return false;
    return level >= *best->most_verbose;
}

// ---- Output formats --------------------------------------------------------------------------------

std::string format_timestamp(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    const auto micros = duration_cast<microseconds>(time.time_since_epoch()).count();
    std::time_t seconds = static_cast<std::time_t>(micros / 1'000'000);
    long fraction = static_cast<long>(micros % 1'000'000);
    // Division truncates towards zero, so a time before 1970 can leave a negative remainder: -1
    // microsecond gives seconds 0 and fraction -1, turned here into -1 and 999999, which prints as
    // 23:59:59.999999 of the day before the epoch.
    if (fraction < 0) {
        fraction += 1'000'000;
        --seconds;
    }
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                       utc.tm_hour, utc.tm_min, utc.tm_sec, fraction);
}

// The first 10 characters of the timestamp are the date, so a file covers one day in UTC, whatever
// the local time zone.
std::string log_file_name(std::chrono::system_clock::time_point time) {
    return "log.jsonl." + format_timestamp(time).substr(0, 10);
}

// Deletes only files whose names fit the daily pattern exactly; the file of the oldest kept day
// itself stays. Errors are passed over: a folder that cannot be opened gives 0, and an entry that
// cannot be removed is not counted.
int remove_old_log_files(const fs::path& dir, std::chrono::system_clock::time_point now) {
    constexpr std::string_view kPrefix = "log.jsonl.";
    // ISO dates compare as texts: every file named before the oldest kept day goes.
    const std::string oldest_kept = log_file_name(now - std::chrono::hours(24) * kLogKeepDays);
    const auto is_daily_name = [&](std::string_view name) {
        if (name.size() != oldest_kept.size() || name.substr(0, kPrefix.size()) != kPrefix) return false;
        for (std::size_t i = kPrefix.size(); i < name.size(); ++i) {
            // The prefix is 10 characters long, so in "log.jsonl.2024-05-01" the dashes stand at
            // 14 and 17.
            const bool dash = i == kPrefix.size() + 4 || i == kPrefix.size() + 7;
            if (dash ? name[i] != '-' : !std::isdigit(static_cast<unsigned char>(name[i]))) return false;
        }
        return true;
    };
    int removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!is_daily_name(name) || name >= oldest_kept) continue;
        std::error_code entry_ec;
        // is_regular_file() follows links, so a link to a regular file passes it; the second test
        // is what leaves links in place.
        if (!it->is_regular_file(entry_ec) || it->is_symlink(entry_ec)) continue;
        if (fs::remove(it->path(), entry_ec)) ++removed;
    }
    return removed;
}

namespace {

void append_json_value(std::string& out, const FieldValue& value) {
    std::visit(
        [&out](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::string>) text::append_json_string(out, v);
            else if constexpr (std::is_same_v<T, bool>) out += v ? "true" : "false";
            else if constexpr (std::is_same_v<T, double>) {
                // JSON has no form for NaN or infinity, so both become null.
                if (std::isfinite(v)) out += fmt::format("{}", v);
                else out += "null";
            } else out += fmt::format("{}", v);
        },
        value.storage());
}

constexpr std::array<std::string_view, 5> kLevelColours = {"\x1b[35m", "\x1b[34m", "\x1b[32m", "\x1b[33m", "\x1b[31m"};
constexpr std::string_view dim = "\x1b[2m";
constexpr std::string_view italic = "\x1b[3m";
constexpr std::string_view reset = "\x1b[0m";

}  // namespace

std::string format_text_line(const Event& event, bool colour) {
    std::string line;
    const auto paint = [&](std::string_view style, std::string_view text) {
        if (colour) line += style;
        line += text;
        if (colour) line += reset;
    };
    paint(dim, format_timestamp(event.time));
    line += ' ';
    paint(kLevelColours[static_cast<std::size_t>(event.level)], fmt::format("{:>5}", level_name(event.level)));
    line += ' ';
    paint(dim, fmt::format("{}:", event.target));
    line += ' ';
    line += event.message;
    for (const auto& field : event.fields) {
        line += ' ';
        paint(italic, field.name);
        paint(dim, "=");
        line += field.value.to_text();
    }
    return line;
}

// Builds the object by hand, with the message as the first of the fields. It carries no line end:
// FileWriter::run() adds one when it joins the queued lines.
std::string format_json_line(const Event& event) {
    std::string line = "{\"timestamp\":";
    text::append_json_string(line, format_timestamp(event.time));
    line += ",\"level\":";
    text::append_json_string(line, level_name(event.level));
    line += ",\"fields\":{\"message\":";
    text::append_json_string(line, event.message);
    for (const auto& field : event.fields) {
        line += ',';
        text::append_json_string(line, field.name);
        line += ':';
        append_json_value(line, field.value);
    }
    line += "},\"target\":";
    text::append_json_string(line, event.target);
    line += '}';
    return line;
}

// ---- Line queue ------------------------------------------------------------------------------------

struct LineQueue::State {
    std::size_t capacity;
    mutable std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::string> lines;
    bool closed = false;
};

LineQueue::LineQueue(std::size_t capacity) : state_(std::make_unique<State>()) { state_->capacity = capacity; }

LineQueue::~LineQueue() = default;

// Never waits for room: a full or closed queue refuses the line and returns false, so a slow disk
// does not hold up a thread that logs. FileWriter::push() ignores the result, and the line is then
// missing from the file.
bool LineQueue::push(std::string line) {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->closed || state_->lines.size() >= state_->capacity) return false;
        state_->lines.push_back(std::move(line));
    }
    state_->ready.notify_one();
    return true;
}

// Blocks until there are lines or the queue is closed, then takes everything at once. Lines queued
// before close() still come out, and push() refuses later ones, so an empty result tells
// FileWriter::run() to end.
std::vector<std::string> LineQueue::pop_all() {
    std::unique_lock lock(state_->mutex);
    state_->ready.wait(lock, [&] { return state_->closed || !state_->lines.empty(); });
    std::vector<std::string> out(std::make_move_iterator(state_->lines.begin()),
                                 std::make_move_iterator(state_->lines.end()));
    // Moving from the strings leaves emptied elements in the deque, where they would still count
    // against the capacity.
    state_->lines.clear();
    return out;
}

void LineQueue::close() {
    {
        std::lock_guard lock(state_->mutex);
        state_->closed = true;
    }
    state_->ready.notify_all();
}

std::size_t LineQueue::size() const {
    std::lock_guard lock(state_->mutex);
    return state_->lines.size();
}

// ---- Log folder ------------------------------------------------------------------------------------

std::vector<fs::path> log_dir_candidates(std::optional<std::string_view> xdg_state_home,
                                         std::optional<std::string_view> home, const fs::path& start_dir) {
    // Preferred folder first. An XDG_STATE_HOME of "/s" gives "/s/zanfold" and HOME is not
    // consulted. The start folder's ".zanfold" is always added, so the list is never empty.
    std::vector<fs::path> out;
    // A relative XDG_STATE_HOME is invalid and ignored; without a home folder a relative
    // ".local/state" would land inside the start folder, so that candidate is skipped.
    if (xdg_state_home && fs::path(*xdg_state_home).is_absolute()) {
        out.push_back(fs::path(*xdg_state_home) / "zanfold");
    } else if (home && !home->empty()) {
        out.push_back(fs::path(*home) / ".local/state/zanfold");
    }
    out.push_back(start_dir / ".zanfold");
    return out;
}

// Returns the first candidate in which a file can really be opened for writing, since a folder
// that exists may still be read-only. Candidates after it are not touched, so none of them is
// created needlessly.
std::optional<fs::path> choose_log_dir(const std::vector<fs::path>& candidates) {
    for (const auto& dir : candidates) {
        // Private: the log holds paths, commands and error texts, for the user's eyes only.
        if (!file_io::make_private_dirs(dir)) continue;
        std::error_code ec;
        const fs::path probe = dir / ".write_probe";
        // The last candidate lies in the start folder, which a clone may have filled: a link or a
        // pipe of the probe's or the log's name is never opened through, nor waited on.
        const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
        if (fd < 0) continue;
        ::close(fd);
        fs::remove(probe, ec);  // a probe that cannot be removed does not make the folder unusable
        return dir;
    }
    return std::nullopt;
}

// ---- The process's logger --------------------------------------------------------------------------

namespace {

// Appends queued lines to the day's file; one thread, started by `init`.
class FileWriter {
public:
    // The thread starts in the body, after every member is initialised: file_name_ and fd_ are
    // declared after thread_, so starting it in the initialiser list would let run() use them too
    // early.
    explicit FileWriter(fs::path dir) : dir_(std::move(dir)), queue_(kFileQueueCapacity) {
        thread_ = std::thread([this] { run(); });
    }
    void push(std::string line) { queue_.push(std::move(line)); }
    // Writes what is queued and ends the thread.
    void stop() {
        // Closing comes first, as it is what wakes run() and lets it end; joining with the queue
        // still open would wait for ever. The joinable() test keeps a second call from joining
        // again.
        queue_.close();
        if (thread_.joinable()) thread_.join();
    }

private:
    void run() {
        for (;;) {
            std::vector<std::string> lines = queue_.pop_all();
            if (lines.empty()) break;  // closed and drained
            std::string batch;
            for (auto& line : lines) {
                batch += line;
                batch += '\n';
            }
            write_batch(batch);
        }
        if (fd_ >= 0) ::close(fd_);
    }

    // After construction only the writer thread uses fd_ and file_name_, so neither needs a lock.
    // The date at writing picks the file: a line queued just before midnight UTC may land in the
    // next day's.
    void write_batch(const std::string& batch) {
        const std::string name = log_file_name(std::chrono::system_clock::now());
        if (name != file_name_ || fd_ < 0) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = ::open((dir_ / name).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK,
                         0600);
            struct stat info {};
            // O_NONBLOCK lets the open succeed on a pipe that has a reader, so the type is checked
            // on the open descriptor; a check of the path beforehand could be outdated by the time
            // of the open.
            if (fd_ >= 0 && (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode))) {
                ::close(fd_);
                fd_ = -1;
            }
            file_name_ = name;
        }
        if (fd_ < 0) return;  // lines are dropped while the file cannot be opened
        std::size_t done = 0;
        while (done < batch.size()) {
            const ssize_t n = ::write(fd_, batch.data() + done, batch.size() - done);
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
    }

    fs::path dir_;
    LineQueue queue_;
    std::thread thread_;
    std::string file_name_;
    int fd_ = -1;
};

// The mutex guards the other members; capture_count is atomic so that enabled() and write() can
// test it before locking. Until installed is set, nothing is printed or filed.
struct Logger {
    std::mutex mutex;
    bool installed = false;
    Filter filter = Filter::default_filter();
    bool colour = false;
    FileWriter* file = nullptr;  // lives until exit, stopped by the exit handler
    std::atomic<int> capture_count{0};
    std::uint64_t next_capture_id = 1;
    std::map<std::uint64_t, std::vector<Event>> captures;
};

// Never destroyed: threads and exit handlers may log while static objects are torn down.
Logger& logger() {
    static Logger* instance = new Logger();
    return *instance;
}

// A forked child has no writer thread: it keeps logging to standard error only. The logger's lock
// is held across the fork so the child never inherits it locked by another thread.
void lock_before_fork() { logger().mutex.lock(); }
void unlock_in_parent() { logger().mutex.unlock(); }
// With file null, the exit handler that the child inherits finds nothing to stop and does not try
// to join a thread that is not there.
void forget_writer_in_child() {
    logger().file = nullptr;  // the thread does not exist here; its memory is left alone
    logger().mutex.unlock();
}

// Takes the pointer under the lock but stops the writer outside it, so other threads can go on
// logging while the join waits for the disk. From the swap on, write() sends events to standard
// error only.
void stop_file_writer() {
    Logger& state = logger();
    FileWriter* file = nullptr;
    {
        std::lock_guard lock(state.mutex);
        std::swap(file, state.file);
    }
    if (file != nullptr) file->stop();
}

}  // namespace

// While a capture is alive every event counts as enabled, whatever the filter says. The relaxed
// read is enough because it is only a hint; the captures themselves are read under the mutex.
bool enabled(Level level, std::string_view target) {
    Logger& state = logger();
    if (state.capture_count.load(std::memory_order_relaxed) > 0) return true;
    std::lock_guard lock(state.mutex);
    return state.installed && state.filter.allows(level, target);
}

void write(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields) {
    Logger& state = logger();
    const bool capturing = state.capture_count.load(std::memory_order_relaxed) > 0;
    // Held to the end, so that standard error and the file's queue get events in the same order.
    // The mutex is not recursive: nothing called from here may log.
    std::unique_lock lock(state.mutex);
    const bool passes = state.installed && state.filter.allows(level, target);
    if (!passes && !capturing) return;
    Event event{std::chrono::system_clock::now(), level, std::string(target), std::string(message),
                Fields(fields.begin(), fields.end())};
    for (auto& [id, events] : state.captures) events.push_back(event);
    if (!passes) return;
    const std::string text = format_text_line(event, state.colour) + '\n';
    std::fwrite(text.data(), 1, text.size(), stderr);
    if (state.file != nullptr) state.file->push(format_json_line(event));
}

void init(const fs::path& start_dir) {
    Logger& state = logger();
    const auto log_env = env::get("ZANFOLD_LOG");
    Filter filter = Filter::from_env_value(log_env ? std::optional<std::string_view>(*log_env) : std::nullopt);
    const bool colour = ::isatty(STDERR_FILENO) == 1;
    {
        std::lock_guard lock(state.mutex);
        // Only the first init() takes effect; this early test saves a later call from probing the
        // folders again.
        if (state.installed) return;
    }
    const auto state_home = env::get("XDG_STATE_HOME");
    const auto home = env::get("HOME");
    // The views point into the optionals passed in, so state_home and home must outlive the call
    // that uses them; a temporary would leave a dangling view.
    const auto as_view = [](const std::optional<std::string>& value) {
        return value ? std::optional<std::string_view>(*value) : std::nullopt;
    };
    const auto dir = choose_log_dir(log_dir_candidates(as_view(state_home), as_view(home), start_dir));
    {
        std::lock_guard lock(state.mutex);
        // Tested again because the lock was released while the folder was chosen, and another
        // thread may have got here first. One caller passes, so there is one writer thread and one
        // set of handlers.
        if (state.installed) return;
        state.installed = true;
        state.filter = std::move(filter);
        state.colour = colour;
        if (dir) state.file = new FileWriter(*dir);
    }
    if (dir) {
        ::pthread_atfork(lock_before_fork, unlock_in_parent, forget_writer_in_child);
        std::atexit(stop_file_writer);
        info("zanfold::logging", "zanfold tracing initialised", {{"project", start_dir}, {"log_dir", *dir}});
        const int removed = remove_old_log_files(*dir, std::chrono::system_clock::now());
        if (removed > 0) info("zanfold::logging", "old log files removed", {{"count", removed}});
    } else {
        info("zanfold::logging", "zanfold tracing initialised (stderr only — no writable log dir)",
             {{"project", start_dir}});
    }
}

// ---- Test support ----------------------------------------------------------------------------------

ScopedCapture::ScopedCapture() {
    Logger& state = logger();
    std::lock_guard lock(state.mutex);
    id_ = state.next_capture_id++;
    // Indexing creates the empty list, so that at() in events() finds it even when nothing was
    // logged.
    state.captures[id_];
    state.capture_count.fetch_add(1);
}

ScopedCapture::~ScopedCapture() {
    Logger& state = logger();
    std::lock_guard lock(state.mutex);
    state.captures.erase(id_);
    state.capture_count.fetch_sub(1);
}

std::vector<Event> ScopedCapture::events() const {
    Logger& state = logger();
    std::lock_guard lock(state.mutex);
    return state.captures.at(id_);
}

std::vector<Event> ScopedCapture::with_message(std::string_view message) const {
    std::vector<Event> out;
    for (auto& event : events()) {
        // Moves out of the copy that events() returned; the capture keeps its own events.
        if (event.message == message) out.push_back(std::move(event));
    }
    return out;
}

}  // namespace zanfold::log
