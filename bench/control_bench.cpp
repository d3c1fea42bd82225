// Control socket round trips: 10,000 sequential list_canvas calls against a
// responder on the UI thread, on a canvas of 100 blocks and on an empty one.
// Prints calls per second and the p50 / p99 latency of one call.

#include "control/control_server.h"

#include "list_canvas_round_trips.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <fmt/format.h>

#include <filesystem>
#include <vector>

namespace {

using namespace zanfold;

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
    bench::run_list_canvas_round_trips(path, "control_bench", label, kCalls);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString() + "/sock";
    std::filesystem::create_directory(folder);
    const std::string path = folder + "/control.sock";
    auto started = control_server::start_at(*rt::RUNTIME, path);
    if (!started) {
        fmt::print("control_bench: could not start: {}\n", started.error());
        return 1;
    }
    auto canvas = std::make_shared<Canvas>();
    control_server::spawn_control_task<Canvas>(
        canvas, std::move(started->calls),
        [](Canvas& c, const control::ControlRequest&) { return control::ControlReply::success(list_canvas(c)); });

    canvas->blocks = 100;
    run(path, "100 blocks");
    canvas->blocks = 0;
    run(path, "empty");
    return 0;
}
