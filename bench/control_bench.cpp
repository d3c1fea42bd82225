// Control socket round trips: 10,000 sequential list_canvas calls against a
// responder on the UI thread, on a canvas of 100 blocks and on an empty one.
// Prints calls per second and the p50 / p99 latency of one call.

#include "control_server.h"

#include "control/control_client.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace zanfold;
using Clock = std::chrono::steady_clock;

constexpr int kCalls = 10000;

// Stands in for the window: answers list_canvas with one row per block.
struct Canvas {
  int blocks = 0;
};

json::Value list_canvas(const Canvas& canvas) {
  json::Array rows;
  rows.reserve(canvas.blocks);
  for (int i = 0; i < canvas.blocks; ++i) {
    json::Value row = json::Value::object();
    row.set("id", static_cast<std::uint64_t>(i + 1));
    row.set("kind", "code");
    row.set("title", fmt::format("src/module_{}.rs", i));
    row.set("x", static_cast<double>(static_cast<float>(i * 600.5)));
    row.set("y", static_cast<double>(static_cast<float>(i * 20.25)));
    row.set("w", 540.0);
    row.set("h", 360.0);
    row.set("comment_count", static_cast<std::uint64_t>(i % 3));
    rows.push_back(std::move(row));
  }
  json::Value data = json::Value::object();
  data.set("blocks", json::Value(std::move(rows)));
  return data;
}

void run(const std::string& path, const char* label) {
  std::vector<double> latencies_us;
  latencies_us.reserve(kCalls);
  std::size_t reply_bytes = 0;
  Clock::time_point started;
  Clock::time_point finished;
  std::thread client([&] {
    const std::string line = "{\"method\":\"list_canvas\",\"args\":{}}\n";
    started = Clock::now();
    for (int i = 0; i < kCalls; ++i) {
      const auto t0 = Clock::now();
      auto reply = testing::send_request(path, line);
      const auto t1 = Clock::now();
      if (!reply || reply->rfind("{\"ok\":true", 0) != 0) {
        fmt::print("control_bench: call {} failed\n", i);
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

  std::sort(latencies_us.begin(), latencies_us.end());
  const auto at = [&](double q) { return latencies_us[static_cast<std::size_t>(q * (latencies_us.size() - 1))]; };
  const double seconds = std::chrono::duration<double>(finished - started).count();
  fmt::print("control_bench: list_canvas, {:>10}: {} calls, {:.0f} calls/s, p50 {:.1f} us, p99 {:.1f} us, reply {} bytes\n",
             label, latencies_us.size(), latencies_us.size() / seconds, at(0.50), at(0.99), reply_bytes);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QTemporaryDir dir;
  const std::string folder = dir.path().toStdString() + "/sock";
  std::filesystem::create_directory(folder);
  const std::string path = folder + "/control.sock";
  auto started = control_server::start_at(*llm::RUNTIME, path);
  if (!started) {
    fmt::print("control_bench: could not start: {}\n", started.error());
    return 1;
  }
  auto canvas = std::make_shared<Canvas>();
  control_server::spawn_control_task<Canvas>(canvas, std::move(started->calls),
                                             [](Canvas& c, const control::ControlRequest&) {
                                               return control::ControlReply::success(list_canvas(c));
                                             });

  canvas->blocks = 100;
  run(path, "100 blocks");
  canvas->blocks = 0;
  run(path, "empty");
  return 0;
}
