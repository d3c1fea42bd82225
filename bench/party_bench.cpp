// One host and 8 guests in one room of a real `zanfold-relay` on loopback: the host sends 10,000
// cursor frames; prints the frames delivered per second and the p50/p99 delivery latency, once with
// the frames sent back to back and once paced at 2,000 frames per second.
//
// Then windows' workspaces in a party over that relay: a hosting workspace while one guest sends
// it 100,000 small frames at once (the host's control calls meanwhile: p50, p99, slowest); the
// time from a host's move_block to the guest's canvas showing it on canvases of 2, 200 and 2,000
// blocks; and one add_code_block on the host's canvas of 2,000 blocks.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "app/workspace.h"
#include "json/json.h"
#include "party/client.h"
#include "rt/runtime.h"
#include "support/app_test_support.h"
#include "support/control_client.h"
#include "support/relay_process.h"

#include "scratch_home.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <fmt/format.h>

#include <atomic>
#include <filesystem>
#include <functional>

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

// ---- Workspaces in a party ----

// The value at quantile `q` of sorted figures.
double at(const std::vector<double>& sorted, double q) {
    return sorted.empty() ? 0 : sorted[static_cast<std::size_t>(q * (sorted.size() - 1))];
}

json::Value args(const std::string& text) { return json::parse_value(text).value(); }

// A project folder of its own for a workspace of the bench.
struct Project {
    QTemporaryDir dir;
    std::filesystem::path path() const { return dir.path().toStdString(); }
};

// A workspace hosting `room` with `blocks` code blocks on its canvas.
std::shared_ptr<app::Workspace> hosting(const Project& project, const std::string& url, const std::string& room,
                                        int blocks) {
    auto host = app::Workspace::create(project.path(), true);
    for (int i = 0; i < blocks; ++i) {
        host->append_code_block(fmt::format("src/module_{}.rs", i), "fn f() {}\nfn g() {}\n",
                                {{static_cast<float>(i % 50) * 600.0f, static_cast<float>(i / 50) * 400.0f}, 540, 360});
    }
    host->start_party_with(false, room, url, "host", "bench-token-" + room);
    zanfold::testing::pump_until(
        [&] { return host->party_session().party() && host->party_session().party()->is_host(); });
    return host;
}

// A guest workspace in `room`, once it shows the host's canvas.
std::shared_ptr<app::Workspace> joined(const Project& project, const std::string& url, const std::string& room,
                                       const app::Workspace& host) {
    auto guest = app::Workspace::create(project.path(), true);
    guest->start_party_with(true, room, url, "guest", std::nullopt);
    zanfold::testing::pump_until([&] { return guest->canvas().blocks().size() == host.canvas().blocks().size(); },
                                 120000);
    return guest;
}

// A guest's burst of `count` frames made by `frame` at the host; the host's control calls answered meanwhile.
void burst(const std::string& url, const char* label, int count, const std::function<party::Frame(int)>& frame) {
    Project project;
    const std::string room = fmt::format("bench-burst-{}", label);
    auto host = hosting(project, url, room, 20);
    const std::string socket = host->control_server ? host->control_server->path() : "";
    auto guest = party::client::connect(*rt::RUNTIME, url, room, "flood", std::nullopt);
    if (!wait_welcome(*guest) || socket.empty()) {
        std::printf("party_bench: the burst could not start\n");
        return;
    }
    const std::string host_id = host->party_session().party()->own_peer_id;
    std::atomic<bool> sending{true}, finished{false};
    std::vector<double> calls_ms;
    std::thread client([&] {
        const std::string line = "{\"method\":\"list_canvas\",\"args\":{}}\n";
        const auto until = Clock::now() + std::chrono::seconds(30);
        while ((sending || calls_ms.size() < 50) && Clock::now() < until) {
            const auto t0 = Clock::now();
            if (!zanfold::testing::send_request(socket, line)) break;
            calls_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        }
        finished = true;
    });
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) guest->unicast(host_id, frame(i));
    // The host works through the burst while the calls go on, for a few seconds after the last frame.
    zanfold::testing::pump_until([&] { return Clock::now() - start > std::chrono::seconds(5); }, 60000);
    sending = false;
    zanfold::testing::pump_until([&] { return finished.load(); }, 60000);
    client.join();
    std::sort(calls_ms.begin(), calls_ms.end());
    std::printf("party_bench: guest burst of %d %s: host control calls p50 %.1f ms, p99 %.1f ms, slowest %.1f ms\n",
                count, label, at(calls_ms, 0.5), at(calls_ms, 0.99), calls_ms.empty() ? 0.0 : calls_ms.back());
    host->leave_party();
}

// The time from the host's move_block to the guest's canvas showing the block there.
void moves(const std::string& url, int blocks) {
    Project host_project, guest_project;
    const std::string room = fmt::format("bench-moves-{}", blocks);
    auto host = hosting(host_project, url, room, blocks);
    auto guest = joined(guest_project, url, room, *host);
    std::vector<double> latencies_ms;
    for (int k = 0; k < 40; ++k) {
        const std::uint64_t id =
            host->canvas().blocks()[static_cast<std::size_t>(k * 37) % host->canvas().blocks().size()].id;
        const float x = 100000.0f + static_cast<float>(k);
        const auto t0 = Clock::now();
        host->apply_control_command({"move_block", args(fmt::format(R"({{"id":{},"x":{},"y":0}})", id, x))});
        const bool seen = zanfold::testing::pump_until([&] {
            const blocks::Block* block = guest->find_block(id);
            return block && block->rect.origin.x == x;
        });
        if (seen) latencies_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    std::sort(latencies_ms.begin(), latencies_ms.end());
    std::printf("party_bench: host\u2192guest move, %d blocks: median %.1f ms, p90 %.1f ms\n", blocks,
                at(latencies_ms, 0.5), at(latencies_ms, 0.9));
    guest->leave_party();
    host->leave_party();
}

// One add_code_block on the canvas of a host with a guest, 2,000 blocks on it.
void adds(const std::string& url) {
    Project host_project, guest_project;
    auto host = hosting(host_project, url, "bench-adds", 2000);
    auto guest = joined(guest_project, url, "bench-adds", *host);
    std::vector<double> adds_ms;
    for (int k = 0; k < 20; ++k) {
        const auto t0 = Clock::now();
        host->apply_control_command(
            {"add_code_block", args(fmt::format(R"({{"source":"fn added_{}() {{}}\n","title":"added"}})", k))});
        adds_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        zanfold::testing::pump_until([&] { return guest->canvas().blocks().size() == host->canvas().blocks().size(); });
    }
    std::sort(adds_ms.begin(), adds_ms.end());
    std::printf("party_bench: add_code_block, 2000 blocks: median %.1f ms\n", at(adds_ms, 0.5));
    guest->leave_party();
    host->leave_party();
}

}  // namespace

int main() {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    zanfold::testing::gui_app();
    const bench::ScratchHome scratch;
    std::string error;
    auto relay = zanfold::testing::RelayProcess::start({nullptr, false}, &error);
    if (!relay) {
        std::fprintf(stderr, "party_bench: %s\n", error.c_str());
        return 1;
    }
    std::printf("party_bench: 1 host, %d guests, %d cursor frames through %s\n", kGuestCount, frame_count,
                relay->url().c_str());
    print("back to back", run(relay->url(), "bench-burst", std::chrono::microseconds(0)));
    print("paced 2000 frames/s", run(relay->url(), "bench-paced", std::chrono::microseconds(500)));

    burst(relay->url(), "propose_move", 100000, [](int i) {
        return party::Frame{party::frames::ProposeMove{1, {static_cast<float>(i), 0}}};
    });
    burst(relay->url(), "cursor", 100000, [](int i) {
        return party::Frame{party::frames::Cursor{static_cast<float>(i), 0}};
    });
    for (int blocks : {2, 200, 2000}) moves(relay->url(), blocks);
    adds(relay->url());
    return 0;
}
