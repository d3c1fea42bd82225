// Structured logging: events with a level, a target, a message and named fields.
//
//   #include "logging.h"
//   namespace log = zanfold::log;
//   log::info("zanfold::fonts", "bundled fonts registered");
//   log::warn("zanfold::session", "failed to persist agent session", {{"error", err.message()}});
//   log::info("zanfold::app::input", "left mouse-down on textual block — resetting text_sel",
//             {{"block_id", id}, {"line", line}, {"byte", byte}, {"menu_open", false}});
//   log::info("perf", "render(): built tree in {:.2f}ms, {}/{} blocks visible", ms, shown, total);
//
// A target is the module's own name ("zanfold::app::agent_block_ops") or a fixed name such as "perf".
// Formatted messages use fmt: write "{:.2f}" for two decimals ("{:.2}" means two significant digits).
// Field values are texts, integers, floats or booleans. Never put a secret into a message or a field.
// Events logged before `init` are dropped (a `ScopedCapture` in a test still sees them).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include <fmt/format.h>

namespace zanfold::log {

// ---- Events ----------------------------------------------------------------------------------------

// Severity, from the most verbose to the most severe.
enum class Level { Trace, Debug, Info, Warn, Error };

// "TRACE", "DEBUG", "INFO", "WARN" or "ERROR".
std::string_view level_name(Level level);

// One field value: a text, a signed or unsigned integer, a float or a boolean.
class FieldValue {
public:
    using Storage = std::variant<std::string, std::int64_t, std::uint64_t, double, bool>;
    FieldValue(std::string_view text) : value_(std::string(text)) {}
    FieldValue(const char* text) : value_(std::string(text)) {}
    FieldValue(const std::string& text) : value_(text) {}
    FieldValue(const std::filesystem::path& path) : value_(path.string()) {}
    FieldValue(bool flag) : value_(flag) {}
    template <typename T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
    FieldValue(T number) {
        if constexpr (std::is_signed_v<T>) value_ = static_cast<std::int64_t>(number);
        else value_ = static_cast<std::uint64_t>(number);
    }
    template <typename T, std::enable_if_t<std::is_floating_point_v<T>, int> = 0>
    FieldValue(T number) : value_(static_cast<double>(number)) {}

    const Storage& storage() const { return value_; }
    // The value as plain text (texts unquoted, booleans "true"/"false").
    std::string to_text() const;
    friend bool operator==(const FieldValue&, const FieldValue&) = default;

private:
    Storage value_;
};

// A named field of an event.
struct Field {
    std::string name;
    FieldValue value;
    Field(std::string_view field_name, FieldValue field_value) : name(field_name), value(std::move(field_value)) {}
    friend bool operator==(const Field&, const Field&) = default;
};

using Fields = std::vector<Field>;

// One event as the outputs receive it.
struct Event {
    std::chrono::system_clock::time_point time;
    Level level = Level::Info;
    std::string target;
    std::string message;
    Fields fields;

    // The value of the field `name`, or nothing.
    const FieldValue* field(std::string_view name) const;
};

// ---- Logging ---------------------------------------------------------------------------------------

// Whether an event of this level and target would reach any output (use it to skip costly fields).
bool enabled(Level level, std::string_view target);

// Logs one event with a fixed message and optional fields.
void write(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields = {});

inline void trace(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
    write(Level::Trace, target, message, fields);
}
inline void debug(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
    write(Level::Debug, target, message, fields);
}
inline void info(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
    write(Level::Info, target, message, fields);
}
inline void warn(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
    write(Level::Warn, target, message, fields);
}
inline void error(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
    write(Level::Error, target, message, fields);
}

// Formatted messages without fields: the text is built only when the event is enabled.
template <typename... Args>
void writef(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    if (enabled(level, target)) write(level, target, fmt::format(format, std::forward<Args>(args)...));
}
template <typename A, typename... Args>
void trace(std::string_view target, fmt::format_string<A, Args...> format, A&& a, Args&&... args) {
    writef(Level::Trace, target, format, std::forward<A>(a), std::forward<Args>(args)...);
}
template <typename A, typename... Args>
void debug(std::string_view target, fmt::format_string<A, Args...> format, A&& a, Args&&... args) {
    writef(Level::Debug, target, format, std::forward<A>(a), std::forward<Args>(args)...);
}
template <typename A, typename... Args>
void info(std::string_view target, fmt::format_string<A, Args...> format, A&& a, Args&&... args) {
    writef(Level::Info, target, format, std::forward<A>(a), std::forward<Args>(args)...);
}
template <typename A, typename... Args>
void warn(std::string_view target, fmt::format_string<A, Args...> format, A&& a, Args&&... args) {
    writef(Level::Warn, target, format, std::forward<A>(a), std::forward<Args>(args)...);
}
template <typename A, typename... Args>
void error(std::string_view target, fmt::format_string<A, Args...> format, A&& a, Args&&... args) {
    writef(Level::Error, target, format, std::forward<A>(a), std::forward<Args>(args)...);
}

// ---- Installation ----------------------------------------------------------------------------------

// Installs the process's logging (filter from ZANFOLD_LOG, standard error, daily JSON file in the first
// writable log folder, by default ~/.local/state/zanfold) and logs the initialisation event. Later
// calls change nothing.
void init(const std::filesystem::path& start_dir);

// The filter used when ZANFOLD_LOG is unset, empty or does not parse.
inline constexpr std::string_view kDefaultFilterText = "info,zanfold=debug";

// A list of directives "level", "target=level" or "target" (= trace), comma-separated; levels trace,
// debug, info, warn, error, off (any case). The directive with the longest matching target wins
// (a target matches itself and its "::" children); a bare level applies to every other target.
class Filter {
public:
    // The filter for `text`, or nothing when a directive does not parse.
    static std::optional<Filter> parse(std::string_view text);
    // The filter of `kDefaultFilterText`.
    static Filter default_filter();
    // The filter of ZANFOLD_LOG's value (nothing = unset), falling back to the default.
    static Filter from_env_value(std::optional<std::string_view> value);
    // Whether an event of this level and target passes.
    bool allows(Level level, std::string_view target) const;

private:
    struct Directive {
        std::string target;                 // empty: every target
        std::optional<Level> most_verbose;  // nothing: off
    };
    std::vector<Directive> directives_;
};

// The folders tried for the log file, in order: the per-user state folder joined with "zanfold"
// (XDG_STATE_HOME when it is an absolute path, else HOME/".local/state"; skipped without either),
// then start_dir/".zanfold".
std::vector<std::filesystem::path> log_dir_candidates(std::optional<std::string_view> xdg_state_home,
                                                      std::optional<std::string_view> home,
                                                      const std::filesystem::path& start_dir);

// The first candidate that can be created (missing folders with mode 0700) and holds a writable
// ".write_probe" (removed again). Log files are created with mode 0600.
std::optional<std::filesystem::path> choose_log_dir(const std::vector<std::filesystem::path>& candidates);

// The daily file name for a moment: "log.jsonl.YYYY-MM-DD" (UTC).
std::string log_file_name(std::chrono::system_clock::time_point time);

// Days of daily files kept before today's; `init` removes older ones from the log folder.
inline constexpr int kLogKeepDays = 14;
// Removes the daily files of `dir` whose day lies more than kLogKeepDays before the day of `now`
// (regular files named exactly as log_file_name makes them; nothing else is touched). Returns
// how many it removed.
int remove_old_log_files(const std::filesystem::path& dir, std::chrono::system_clock::time_point now);

// ---- Output formats --------------------------------------------------------------------------------

// "2026-01-01T12:00:00.123456Z" (UTC, microseconds).
std::string format_timestamp(std::chrono::system_clock::time_point time);

// The standard-error line (no line feed): time, level, target, message, key=value fields;
// with ANSI colours when `colour` is set.
std::string format_text_line(const Event& event, bool colour);

// The JSON line (no line feed):
// {"timestamp":"…","level":"INFO","fields":{"message":"…","name":value,…},"target":"…"}
std::string format_json_line(const Event& event);

// ---- Test support ----------------------------------------------------------------------------------

// While alive, receives a copy of every event of the process, whatever the filter says.
class ScopedCapture {
public:
    ScopedCapture();
    ~ScopedCapture();
    ScopedCapture(const ScopedCapture&) = delete;
    ScopedCapture& operator=(const ScopedCapture&) = delete;

    // The events seen so far, in order.
    std::vector<Event> events() const;
    // The events with this message.
    std::vector<Event> with_message(std::string_view message) const;

private:
    std::uint64_t id_;
};

// A bounded queue of lines between loggers and the writer thread: `push` never blocks and drops
// the line when `capacity` lines are waiting.
class LineQueue {
public:
    explicit LineQueue(std::size_t capacity);
    ~LineQueue();
    // Adds a line; false when it was dropped because the queue is full or closed.
    bool push(std::string line);
    // Waits for lines and takes all of them; empty once the queue is closed and drained.
    std::vector<std::string> pop_all();
    // Wakes the consumer; later pushes are dropped.
    void close();
    // Lines waiting now.
    std::size_t size() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Lines the file writer's queue holds before it drops new ones.
inline constexpr std::size_t kFileQueueCapacity = 128000;

}  // namespace zanfold::log

namespace zanfold {
namespace logging = log;  // the module's name; `logging::init` reads as the start-up step it is
}
