// Fuzzy filter over a project-sized file list: 50,000 generated paths, filtered with queries of
// several lengths at the palette's limit of 200. Prints the mean and worst time of one filter call.

#include "app/fuzzy_search.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPaths = 50000;
constexpr int kRounds = 10;

std::vector<std::string> make_paths() {
    const char* folders[] = {"src", "lib", "tests", "crates/core/src", "docs", "tools/scripts", "app/ui"};
    const char* names[] = {"main", "input", "render", "workspace", "palette", "party_client", "layout"};
    const char* endings[] = {".rs", ".cpp", ".h", ".ts", ".md", ".json"};
    std::vector<std::string> paths;
    paths.reserve(kPaths);
    for (int i = 0; i < kPaths; ++i) {
        paths.push_back(
            fmt::format("{}/module_{}/{}_{}{}", folders[i % 7], i / 50, names[(i / 7) % 7], i, endings[i % 6]));
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

}  // namespace

int main() {
    const std::vector<std::string> paths = make_paths();
    fmt::print("palette::filter over {} paths, limit 200, {} rounds per query\n", paths.size(), kRounds);
    for (const char* query : {"m", "main", "src/inp", "wrkspc.rs", "crates/core/palette_4999", "zzzz"}) {
        double total_ms = 0;
        double worst_ms = 0;
        std::size_t found = 0;
        for (int round = 0; round < kRounds; ++round) {
            const auto start = Clock::now();
            found = zanfold::palette::filter(paths, query, 200).size();
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            total_ms += ms;
            worst_ms = std::max(worst_ms, ms);
        }
        fmt::print("  query {:<28} {:>4} results  mean {:7.2f} ms  worst {:7.2f} ms\n", fmt::format("\"{}\"", query),
                   found, total_ms / kRounds, worst_ms);
    }
    return 0;
}
