// Reads and writes a generated 5 MB canvas (200 blocks of source text, comments and
// geometry) into records, 20 rounds, beside nlohmann::json's parse and dump of the same
// text and, where it is installed, simdjson's DOM parse of it; then the canvas file's load and
// save through the file system.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <unistd.h>
#if ZANFOLD_BENCH_SIMDJSON
#include <simdjson.h>
#endif

#include "model/block.h"
#include "json/json.h"
#include "model/canvas_file.h"

#include "canvas_sample.h"

namespace {

using namespace zanfold;
using namespace zanfold::blocks;
using Clock = std::chrono::steady_clock;

constexpr int rounds = 20;

template <class F>
double seconds(F&& f) {
    auto start = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main() {
    const persist::CanvasFile canvas = bench::make_canvas();
    const std::string text = json::to_pretty(canvas);
    std::printf("document: %.2f MB, %zu blocks, %d rounds\n", static_cast<double>(text.size()) / 1e6,
                canvas.blocks.size(), rounds);

    // The four measures alternate round by round so that a busy machine slows them alike;
    // each figure uses the median round.
    std::vector<double> ours_read, ours_write, theirs_parse, theirs_dump, simd_parse;
    std::size_t sink = 0;
    nlohmann::json tree;
#if ZANFOLD_BENCH_SIMDJSON
    // simdjson reads from a padded copy, made once; its parser keeps its buffers between rounds.
    const simdjson::padded_string padded(text);
    simdjson::dom::parser simd_parser;
#endif
    for (int i = 0; i < rounds; ++i) {
#if ZANFOLD_BENCH_SIMDJSON
        simd_parse.push_back(seconds([&] {
            simdjson::dom::element root;
            if (simd_parser.parse(padded).get(root) == simdjson::SUCCESS) sink += root["blocks"].get_array().size();
        }));
#endif
        ours_read.push_back(seconds([&] {
            auto r = json::from_text<persist::CanvasFile>(text);
            sink += r ? r.value().blocks.size() : 0;
        }));
        theirs_parse.push_back(seconds([&] {
            tree = nlohmann::json::parse(text);
            sink += tree.size();
        }));
        ours_write.push_back(seconds([&] { sink += json::to_pretty(canvas).size(); }));
        theirs_dump.push_back(seconds([&] { sink += tree.dump(2).size(); }));
    }
    if (json::to_pretty(json::from_text<persist::CanvasFile>(text).value()) != text)
        std::printf("round trip differs!\n");

    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    auto rate = [&](const std::vector<double>& v) { return static_cast<double>(text.size()) / median(v) / 1e6; };
    std::printf("%-34s %9.1f MB/s\n", "zanfold read (text -> records)", rate(ours_read));
    std::printf("%-34s %9.1f MB/s\n", "nlohmann::json parse", rate(theirs_parse));
    std::printf("%-34s %9.1f MB/s\n", "zanfold write (records -> pretty)", rate(ours_write));
    std::printf("%-34s %9.1f MB/s\n", "nlohmann::json dump(2)", rate(theirs_dump));
    std::printf("read ratio  (ours / nlohmann parse): %.2fx (target >= 2x)\n",
                median(theirs_parse) / median(ours_read));
    if (!simd_parse.empty()) {
        // The DOM parse only validates and indexes the text; our read also builds the records.
        std::printf("%-34s %9.1f MB/s\n", "simdjson DOM parse", rate(simd_parse));
        std::printf("read ratio  (ours / simdjson DOM parse): %.2fx (target >= 1.0)\n",
                    median(simd_parse) / median(ours_read));
    } else {
        std::printf("simdjson DOM parse: not measured (libsimdjson-dev is not installed)\n");
    }
    std::printf("write ratio (ours / nlohmann dump):  %.2fx (target >= 4x)\n",
                median(theirs_dump) / median(ours_write));

    // The canvas file itself: save (build text + atomic replace) and load (read + parse).
    auto dir = std::filesystem::temp_directory_path() / ("zanfold-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto path = dir / "canvas.zanfold";
    bool ok = true;
    double save_s = seconds([&] {
        for (int i = 0; i < rounds && ok; ++i) ok = persist::save(path, canvas.viewport, canvas.blocks).has_value();
    });
    double load_s = seconds([&] {
        for (int i = 0; i < rounds && ok; ++i) {
            auto r = persist::load(path);
            ok = r.has_value();
            if (ok) sink += r.value().blocks.size();
        }
    });
    std::filesystem::remove_all(dir);
    if (!ok) {
        std::printf("canvas file round failed\n");
        return 0;
    }
    std::printf("canvas file save (200 blocks): %7.2f ms per save\n", save_s * 1000 / rounds);
    std::printf("canvas file load (200 blocks): %7.2f ms per load\n", load_s * 1000 / rounds);
    std::printf("(checksum %zu)\n", sink);
    return 0;
}
