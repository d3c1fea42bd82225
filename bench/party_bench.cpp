// One host and 8 guests in one room of a real `zanfold-relay` on loopback: the host sends 10,000
// cursor frames; prints the frames delivered per second and the p50/p99 delivery latency, once with
// the frames sent back to back and once paced at 2,000 frames per second.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "party/client.h"
#include "support/relay_process.h"
#include "rt/runtime.h"
#include "support/test_app.h"

using namespace zanfold;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kGuestCount = 8;
constexpr int frame_count = 10000;

struct Run {
    double frames_per_second = 0;
    double p50_ms = 0;
    double p99_ms = 0;
    std::size_t delivered = 0;
};

bool wait_welcome(party::PartyConn& conn) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
        for (auto& item : conn.drain()) {
            if (auto* message = std::get_if<party::FromRelay>(&item)) {
                if (std::holds_alternative<party::FromRelay::Welcome>(message->value)) return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Sends the frames (every `gap` apart, or back to back when zero) and drains the guests meanwhile.
Run run(const std::string& url, const std::string& room, std::chrono::microseconds gap) {
    auto host = party::client::connect(*rt::RUNTIME, url, room, "host", std::string("bench-token"));
    std::vector<std::shared_ptr<party::PartyConn>> guests;
    if (!wait_welcome(*host)) return {};
    for (int i = 0; i < kGuestCount; ++i) {
        guests.push_back(party::client::connect(*rt::RUNTIME, url, room, "guest", std::nullopt));
        if (!wait_welcome(*guests.back())) return {};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    host->drain();

    std::vector<Clock::time_point> sent(frame_count);
    std::vector<double> latencies_ms;
    latencies_ms.reserve(std::size_t(frame_count) * kGuestCount);
    const std::size_t expected = std::size_t(frame_count) * kGuestCount;
    auto collect = [&] {
        for (auto& guest : guests) {
            std::vector<party::PartyItem> items = guest->drain();
            const auto now = Clock::now();
            for (auto& item : items) {
                auto* message = std::get_if<party::FromRelay>(&item);
                if (!message) continue;
                auto* forwarded = std::get_if<party::FromRelay::Forwarded>(&message->value);
                if (!forwarded) continue;
                const auto& cursor = std::get<party::Frame::Cursor>(forwarded->payload.value);
                const int seq = int(cursor.x);
                latencies_ms.push_back(std::chrono::duration<double, std::milli>(now - sent[seq]).count());
            }
        }
    };
    const auto start = Clock::now();
    auto next = start;
    for (int seq = 0; seq < frame_count; ++seq) {
        if (gap.count() > 0) {
            while (Clock::now() < next) collect();
            next += gap;
        }
        sent[seq] = Clock::now();
        host->broadcast(party::Frame{party::Frame::Cursor{float(seq), 1.0f}});
    }
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (latencies_ms.size() < expected && Clock::now() < deadline) collect();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

    Run result;
    result.delivered = latencies_ms.size();
    result.frames_per_second = double(latencies_ms.size()) / seconds;
    std::sort(latencies_ms.begin(), latencies_ms.end());
    if (!latencies_ms.empty()) {
        result.p50_ms = latencies_ms[latencies_ms.size() / 2];
        result.p99_ms = latencies_ms[std::min(latencies_ms.size() - 1, latencies_ms.size() * 99 / 100)];
    }
    return result;
}

void print(const char* name, const Run& r) {
    std::printf("party_bench %-22s delivered %6zu/%d  %9.0f frames/s  latency p50 %7.3f ms  p99 %7.3f ms\n", name,
                r.delivered, frame_count * kGuestCount, r.frames_per_second, r.p50_ms, r.p99_ms);
}

}  // namespace

int main() {
    testing::test_app();
    std::string error;
    auto relay = testing::RelayProcess::start({nullptr, false}, &error);
    if (!relay) {
        std::fprintf(stderr, "party_bench: %s\n", error.c_str());
        return 1;
    }
    std::printf("party_bench: 1 host, %d guests, %d cursor frames through %s\n", kGuestCount, frame_count,
                relay->url().c_str());
    print("back to back", run(relay->url(), "bench-burst", std::chrono::microseconds(0)));
    print("paced 2000 frames/s", run(relay->url(), "bench-paced", std::chrono::microseconds(500)));
    return 0;
}
