// Performance flag and per-thread work counters.
//
//   if (zanfold::perf::enabled()) { ... }
//   { zanfold::perf::Timed timed(zanfold::perf::HL); highlight(...); }   // counts only while enabled
//   auto hl = zanfold::perf::take(zanfold::perf::HL);                     // read and reset
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace zanfold::perf {

// Whether timing is on: ZF_PERF set to a non-empty value other than "0", read once per process.
bool enabled();

// The flag for a value of ZF_PERF (nothing = unset or not valid UTF-8).
bool flag_from_env_value(std::optional<std::string_view> value);

// A count of pieces of work and their total duration.
struct Counter {
    std::uint32_t count = 0;
    std::chrono::nanoseconds total{0};
    // The total in milliseconds.
    double total_ms() const { return std::chrono::duration<double, std::milli>(total).count(); }
};

// Syntax highlighting and text shaping, counted per thread (meaningful on the UI thread).
extern thread_local Counter HL;
extern thread_local Counter SHAPE;

// Gives the counter's values and resets it to zero.
Counter take(Counter& counter);

// Times its own lifetime into a counter when the flag is on; costs a branch when it is off.
class Timed {
public:
    explicit Timed(Counter& counter);
    ~Timed();
    Timed(const Timed&) = delete;
    Timed& operator=(const Timed&) = delete;

private:
    Counter* counter_;
    std::chrono::steady_clock::time_point start_;
};

}  // namespace zanfold::perf
