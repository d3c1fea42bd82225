// Fuzzy filter over a project-sized file list: 100,000 generated paths, filtered with ten queries
// of several lengths at the palette's limit of 200. Prints the mean and worst time of one filter
// call per query and, in the same run, the time of `fzf --filter` over the same list written to a
// file (one process per query, start-up included), with the ratio of the two means.

#include "app/fuzzy_search.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPaths = 100000;
constexpr int kRounds = 10;
constexpr int kFzfRounds = 3;

constexpr const char* kQueries[] = {"m",     "main",      "src/inp",  "wrkspc.rs",  "crates/core/palette_4999",
                                    "tests", "ui/layout", "render.h", "lib/module", "zzzz"};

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

double elapsed_ms(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The mean time of `fzf --filter query` reading `list`, or none when fzf cannot be run.
std::optional<double> fzf_mean_ms(const QString& fzf, const QString& list, const char* query) {
    double total_ms = 0;
    for (int round = 0; round < kFzfRounds; ++round) {
        QProcess process;
        process.setProgram(fzf);
        process.setArguments({QStringLiteral("--filter"), QString::fromUtf8(query)});
        process.setStandardInputFile(list);
        process.setStandardOutputFile(QProcess::nullDevice());
        const auto start = Clock::now();
        process.start();
        if (!process.waitForStarted(-1) || !process.waitForFinished(-1)) return std::nullopt;
        total_ms += elapsed_ms(start);
        // fzf exits with 1 when nothing matches; anything else is a failure.
        if (process.exitStatus() != QProcess::NormalExit || process.exitCode() > 1) return std::nullopt;
    }
    return total_ms / kFzfRounds;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const std::vector<std::string> paths = make_paths();

    QTemporaryDir dir;
    const QString list = dir.filePath(QStringLiteral("paths.txt"));
    {
        std::ofstream out(list.toStdString(), std::ios::binary);
        for (const std::string& path : paths) out << path << '\n';
    }
    const QString fzf = QStandardPaths::findExecutable(QStringLiteral("fzf"));

    fmt::print("palette::filter over {} paths, limit 200, {} rounds per query; fzf --filter {} runs per query{}\n",
               paths.size(), kRounds, kFzfRounds, fzf.isEmpty() ? " (fzf not found)" : "");
    double ours_sum_ms = 0, fzf_sum_ms = 0;
    bool fzf_ran = !fzf.isEmpty();
    for (const char* query : kQueries) {
        double total_ms = 0;
        double worst_ms = 0;
        std::size_t found = 0;
        for (int round = 0; round < kRounds; ++round) {
            const auto start = Clock::now();
            found = zanfold::palette::filter(paths, query, 200).size();
            const double ms = elapsed_ms(start);
            total_ms += ms;
            worst_ms = std::max(worst_ms, ms);
        }
        const double mean_ms = total_ms / kRounds;
        ours_sum_ms += mean_ms;
        std::string peer = "fzf      n/a";
        if (fzf_ran) {
            if (const auto fzf_ms = fzf_mean_ms(fzf, list, query)) {
                fzf_sum_ms += *fzf_ms;
                peer = fmt::format("fzf {:7.2f} ms  ratio {:.2f}", *fzf_ms, mean_ms / *fzf_ms);
            } else {
                fzf_ran = false;
            }
        }
        fmt::print("  query {:<28} {:>4} results  mean {:7.2f} ms  worst {:7.2f} ms  {}\n",
                   fmt::format("\"{}\"", query), found, mean_ms, worst_ms, peer);
    }
    const double count = static_cast<double>(std::size(kQueries));
    if (fzf_ran) {
        fmt::print("per query: ours {:.2f} ms, fzf {:.2f} ms, ratio {:.2f} (target at most 0.50)\n",
                   ours_sum_ms / count, fzf_sum_ms / count, ours_sum_ms / fzf_sum_ms);
    } else {
        fmt::print("per query: ours {:.2f} ms; fzf could not be run\n", ours_sum_ms / count);
    }
    return 0;
}
