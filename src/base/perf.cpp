/*
 * Accumulates counts and durations of finished work in process-wide atomics: a Timed scope adds
 * one piece when it ends, and take() drains the sums.
 */
#include "perf.h"

#include "env.h"

namespace zanfold::perf {

WorkCounter HL;
WorkCounter SHAPE;

// Among non-empty values just the exact text "0" means off, so "false" and "00" turn timing on.
bool flag_from_env_value(std::optional<std::string_view> value) { return value && !value->empty() && *value != "0"; }

bool enabled() {
    static const bool on = [] {
        const auto value = env::get("ZF_PERF");
        return flag_from_env_value(value ? std::optional<std::string_view>(*value) : std::nullopt);
    }();
    return on;
}

void WorkCounter::add(std::uint32_t count, std::chrono::nanoseconds took) {
    // Relaxed order is enough because no other data is published through these sums; a concurrent
    // peek() may see the new count without its time.
    count_.fetch_add(count, std::memory_order_relaxed);
    total_ns_.fetch_add(took.count(), std::memory_order_relaxed);
}

Counter WorkCounter::peek() const {
    return {count_.load(std::memory_order_relaxed),
            std::chrono::nanoseconds(total_ns_.load(std::memory_order_relaxed))};
}

Counter WorkCounter::take() {
    // A piece finishing between the two exchanges is reported with the next frame's count or time.
    return {count_.exchange(0, std::memory_order_relaxed),
            std::chrono::nanoseconds(total_ns_.exchange(0, std::memory_order_relaxed))};
}

Counter take(WorkCounter& counter) { return counter.take(); }

// A null counter_ records that timing was off, so the destructor skips both clock and add.
Timed::Timed(WorkCounter& counter) : counter_(enabled() ? &counter : nullptr) {
    if (counter_ != nullptr) start_ = std::chrono::steady_clock::now();
}

Timed::~Timed() {
    if (counter_ == nullptr) return;
    counter_->add(1, std::chrono::steady_clock::now() - start_);
}

}  // namespace zanfold::perf
