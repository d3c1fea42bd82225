// list_canvas round trips against a real window workspace: 10,000 sequential calls through its
// control socket on a canvas of 100 blocks and on an empty one, answered by the workspace on the
// UI thread. Prints calls per second and the p50 / p99 latency of one call.

#include "app/workspace.h"
#include "rt/runtime.h"
#include "secret_store.h"

#include "control/control_client.h"

#include <QApplication>
#include <QTemporaryDir>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

namespace {

using namespace zanfold;
using Clock = std::chrono::steady_clock;

constexpr int kCalls = 10000;

void run(const std::string& path, const char* label) {
  std::vector<double> latencies_us;
  latencies_us.reserve(kCalls);
  std::size_t reply_bytes = 0;
  Clock::time_point started, finished;
  std::thread client([&] {
    const std::string line = "{\"method\":\"list_canvas\",\"args\":{}}\n";
    started = Clock::now();
    for (int i = 0; i < kCalls; ++i) {
      const auto t0 = Clock::now();
      auto reply = testing::send_request(path, line);
      const auto t1 = Clock::now();
      if (!reply || reply->rfind("{\"ok\":true", 0) != 0) {
        fmt::print("workspace_control_bench: call {} failed\n", i);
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
  fmt::print(
      "workspace_control_bench: list_canvas, {:>10}: {} calls, {:.0f} calls/s, p50 {:.1f} us, p99 {:.1f} us, "
      "reply {} bytes\n",
      label, latencies_us.size(), latencies_us.size() / seconds, at(0.50), at(0.99), reply_bytes);
}

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  QTemporaryDir dir;
  const std::filesystem::path home = dir.path().toStdString() + "/home";
  const std::filesystem::path project = dir.path().toStdString() + "/project";
  std::filesystem::create_directories(home);
  std::filesystem::create_directories(project);
  ::setenv("HOME", home.c_str(), 1);
  secrets::use_process_store(std::make_shared<secrets::MemoryStore>());

  auto ws = app::Workspace::create(project, true);
  if (!ws->control_server) {
    fmt::print("workspace_control_bench: the control server did not start\n");
    return 1;
  }
  const std::string path = ws->control_server->path();
  for (int i = 0; i < 100; ++i) {
    ws->append_code_block(fmt::format("src/module_{}.rs", i), "fn f() {}\n",
                          {{static_cast<float>(i) * 600.5f, static_cast<float>(i) * 20.25f}, 540, 360});
  }
  run(path, "100 blocks");
  ws->blocks.clear();
  run(path, "empty");
  return 0;
}
