// Performance flag and process-wide work counters.
//
//   if (zanfold::perf::enabled()) { ... }
//   { zanfold::perf::Timed timed(zanfold::perf::HL); highlight(...); }   // counts only while enabled
//   auto hl = zanfold::perf::take(zanfold::perf::HL);                     // read and reset
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace zanfold::perf {

// Whether timing is on: ZF_PERF set to a non-empty value other than "0", read once per process.
bool enabled();

// The flag for a value of ZF_PERF (nothing = unset or not valid UTF-8).
bool flag_from_env_value(std::optional<std::string_view> value);

// A count of pieces of work and their total duration, as read from a work counter.
struct Counter {
    std::uint32_t count = 0;
    std::chrono::nanoseconds total{0};
    // The total in milliseconds.
    double total_ms() const { return std::chrono::duration<double, std::milli>(total).count(); }
};

// Pieces of work finished on any thread (the UI thread, the run time's workers, the paint
// threads) since the counter was last taken.
class WorkCounter {
public:
    void add(std::uint32_t count, std::chrono::nanoseconds took);
    // The counts so far, leaving them.
    Counter peek() const;
    // The counts so far, resetting them to zero.
    Counter take();

private:
    std::atomic<std::uint32_t> count_{0};
    std::atomic<std::int64_t> total_ns_{0};
};

// Syntax highlighting and text shaping, wherever it runs: a frame reports what finished since
// the frame before.
extern WorkCounter HL;
extern WorkCounter SHAPE;

// Gives the counter's values and resets it to zero.
Counter take(WorkCounter& counter);

// Times its own lifetime into a counter when the flag is on; costs a branch when it is off.
class Timed {
public:
    explicit Timed(WorkCounter& counter);
    ~Timed();
    Timed(const Timed&) = delete;
    Timed& operator=(const Timed&) = delete;

private:
    WorkCounter* counter_;
    std::chrono::steady_clock::time_point start_;
};

}  // namespace zanfold::perf
