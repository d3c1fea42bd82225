// list_canvas round trips against a real window workspace: 10,000 sequential calls through its
// control socket on a canvas of 100 blocks and on an empty one, answered by the workspace on the
// UI thread. Prints calls per second and the p50 / p99 latency of one call.

#include "app/workspace.h"
#include "rt/runtime.h"

#include "list_canvas_round_trips.h"
#include "scratch_home.h"

#include <QApplication>

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

namespace {

using namespace zanfold;

constexpr int kCalls = 10000;

void run(const std::string& path, const char* label) {
    bench::run_list_canvas_round_trips(path, "workspace_control_bench", label, kCalls);
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    const bench::ScratchHome scratch;
    const std::filesystem::path& project = scratch.project();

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
    ws->canvas().mutable_blocks().clear();
    run(path, "empty");
    return 0;
}
