#include "perf.h"

#include "env.h"

namespace zanfold::perf {

thread_local Counter HL;
thread_local Counter SHAPE;

bool flag_from_env_value(std::optional<std::string_view> value) { return value && !value->empty() && *value != "0"; }

bool enabled() {
    static const bool on = [] {
        const auto value = env::get("ZF_PERF");
        return flag_from_env_value(value ? std::optional<std::string_view>(*value) : std::nullopt);
    }();
    return on;
}

Counter take(Counter& counter) {
    Counter out = counter;
    counter = Counter{};
    return out;
}

Timed::Timed(Counter& counter) : counter_(enabled() ? &counter : nullptr) {
    if (counter_ != nullptr) start_ = std::chrono::steady_clock::now();
}

Timed::~Timed() {
    if (counter_ == nullptr) return;
    counter_->count += 1;
    counter_->total += std::chrono::steady_clock::now() - start_;
}

}  // namespace zanfold::perf
