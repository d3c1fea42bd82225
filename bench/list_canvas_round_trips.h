#pragma once
// Sequential list_canvas round trips through a control socket, timed from a client
// thread while the UI thread's event loop answers; prints calls/s and p50 / p99 latency.

#include "rt/runtime.h"

#include "support/control_client.h"

#include <QCoreApplication>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace zanfold::bench {

// Runs `calls` list_canvas requests against `path`, then prints one line prefixed `bench`.
inline void run_list_canvas_round_trips(const std::string& path, const char* bench, const char* label, int calls) {
    using Clock = std::chrono::steady_clock;
    std::vector<double> latencies_us;
    latencies_us.reserve(calls);
    std::size_t reply_bytes = 0;
    Clock::time_point started;
    Clock::time_point finished;
    std::thread client([&] {
        const std::string line = "{\"method\":\"list_canvas\",\"args\":{}}\n";
        started = Clock::now();
        for (int i = 0; i < calls; ++i) {
            const auto t0 = Clock::now();
            auto reply = testing::send_request(path, line);
            const auto t1 = Clock::now();
            if (!reply || reply->rfind("{\"ok\":true", 0) != 0) {
                fmt::print("{}: call {} failed\n", bench, i);
                break;
            }
            reply_bytes = reply->size();
            latencies_us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        }
        finished = Clock::now();
        rt::post_to_ui([] { QCoreApplication::quit(); });
    });
    QCoreApplication::exec();
    client.join();
    if (latencies_us.empty()) return;

    std::sort(latencies_us.begin(), latencies_us.end());
    const auto at = [&](double q) { return latencies_us[static_cast<std::size_t>(q * (latencies_us.size() - 1))]; };
    const double seconds = std::chrono::duration<double>(finished - started).count();
    fmt::print("{}: list_canvas, {:>10}: {} calls, {:.0f} calls/s, p50 {:.1f} us, p99 {:.1f} us, reply {} bytes\n",
               bench, label, latencies_us.size(), latencies_us.size() / seconds, at(0.50), at(0.99), reply_bytes);
}

}  // namespace zanfold::bench
