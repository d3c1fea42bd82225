#include "base/perf.h"
#include "support/scoped_env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

namespace zanfold::perf {
namespace {

TEST(PerfFlag, EnvironmentValues) {
    const struct {
        std::optional<std::string_view> value;
        bool on;
    } cases[] = {
        {std::nullopt, false}, {"", false}, {"0", false}, {"1", true}, {"yes", true}, {"00", true}, {"false", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(flag_from_env_value(c.value), c.on) << (c.value ? std::string(*c.value) : "<unset>");
    }
}

// The flag is read once per process, so each case runs in a child process.
int timed_run_in_child(const char* zf_perf) {
    const testing::ScopedEnv first("ZF_PERF", zf_perf ? std::optional<std::string>(zf_perf) : std::nullopt);
    { Timed timed(HL); }
    { Timed timed(HL); }
    const testing::ScopedEnv later("ZF_PERF", zf_perf ? "0" : "1");  // a later change has no effect
    { Timed timed(SHAPE); }
    const Counter hl = take(HL);
    const Counter shape = take(SHAPE);
    if (HL.peek().count != 0 || HL.peek().total.count() != 0) return 9;  // take resets
    return static_cast<int>(hl.count * 10 + shape.count) + (enabled() ? 100 : 0);
}

// Work timed on other threads (the run time's workers, the paint threads) is counted too: the
// frame that takes the counters on the UI thread reports it.
int threads_run_in_child() {
    const testing::ScopedEnv on("ZF_PERF", "1");
    take(HL);
    std::thread worker([] {
        for (int i = 0; i < 3; ++i) Timed timed(HL);
    });
    worker.join();
    return static_cast<int>(take(HL).count);
}

TEST(PerfCounters, CountOnlyWhileEnabled) {
    EXPECT_EXIT(std::exit(threads_run_in_child()), ::testing::ExitedWithCode(3), "");
    EXPECT_EXIT(std::exit(timed_run_in_child("1")), ::testing::ExitedWithCode(121), "");
    EXPECT_EXIT(std::exit(timed_run_in_child("0")), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(std::exit(timed_run_in_child(nullptr)), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zanfold::perf
