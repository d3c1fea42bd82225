// Fuzzy filter over a project-sized file list: 100,000 generated paths, filtered with ten queries
// of several lengths at the palette's limit of 200. Prints the time to build the list's filter
// index (once per list, as the palette does when it opens), then per query the mean and worst
// time of one filter call over the index as a first keystroke makes it, the mean of the filter
// without an index, and, in the same run, the filter without an index and without a limit (every
// match ranked and sorted, as fzf does) beside the time of `fzf --filter` over the same list
// written to a file less its start-up (the same command over an empty file, in interleaved
// rounds), with the ratio of the two; then the
// slowest query's mean against the frame budget, and typing queries one keystroke at a time with
// and without the index that narrows the previous keystroke's matches.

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
#include <string_view>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPaths = 100000;
constexpr int kRounds = 10;
constexpr int kFzfRounds = 3;

constexpr const char* kQueries[] = {"m",     "main",      "src/inp",  "wrkspc.rs",  "crates/core/palette_4999",
                                    "tests", "ui/layout", "render.h", "lib/module", "zzzz"};

// Queries typed one character at a time in the keystroke case.
constexpr const char* kTypedQueries[] = {"main", "crates/core/palette_4999", "wrkspc.rs", "tests/module"};
// A keystroke's filter must leave the rest of a 60 Hz frame free.
constexpr double kFrameBudgetMs = 8;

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

// One run of `fzf --filter query` reading `input`, in milliseconds; none when it failed.
std::optional<double> fzf_run_ms(const QString& fzf, const QString& input, const char* query) {
    QProcess process;
    process.setProgram(fzf);
    process.setArguments({QStringLiteral("--filter"), QString::fromUtf8(query)});
    process.setStandardInputFile(input);
    process.setStandardOutputFile(QProcess::nullDevice());
    const auto start = Clock::now();
    process.start();
    if (!process.waitForStarted(-1) || !process.waitForFinished(-1)) return std::nullopt;
    const double ms = elapsed_ms(start);
    // fzf exits with 1 when nothing matches; anything else is a failure.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() > 1) return std::nullopt;
    return ms;
}

// fzf's mean time over `list` and, in rounds interleaved with it, the mean of the same command
// over an empty input: its own start-up and exit, which the filter's time is given without.
struct FzfTimes {
    double whole_ms = 0;
    double start_up_ms = 0;
    double filter_ms() const { return std::max(whole_ms - start_up_ms, 0.0); }
};

std::optional<FzfTimes> fzf_times(const QString& fzf, const QString& list, const QString& empty, const char* query) {
    FzfTimes out;
    for (int round = 0; round < kFzfRounds; ++round) {
        const auto whole = fzf_run_ms(fzf, list, query);
        const auto start_up = fzf_run_ms(fzf, empty, query);
        if (!whole || !start_up) return std::nullopt;
        out.whole_ms += *whole / kFzfRounds;
        out.start_up_ms += *start_up / kFzfRounds;
    }
    return out;
}

// One keystroke's filter calls over a typed query: each prefix in turn, as the palette sees them.
struct Typing {
    double mean_ms = 0;
    double worst_ms = 0;
};

template <typename Filter>
Typing type_queries(Filter&& filter_prefix) {
    Typing out;
    int keystrokes = 0;
    for (int round = 0; round < kRounds; ++round) {
        for (const char* query : kTypedQueries) {
            const std::string_view whole(query);
            for (std::size_t length = 1; length <= whole.size(); ++length) {
                const auto start = Clock::now();
                filter_prefix(whole.substr(0, length));
                const double ms = elapsed_ms(start);
                out.mean_ms += ms;
                out.worst_ms = std::max(out.worst_ms, ms);
                ++keystrokes;
            }
        }
    }
    out.mean_ms /= keystrokes;
    return out;
}

// Typing each query of kTypedQueries a character at a time: a filter without an index per
// keystroke, and the index's narrowing of the previous keystroke's matches, with a check that
// both give the same rows.
void print_typing(const std::vector<std::string>& paths) {
    using zanfold::app::palette::filter;
    bool same = true;
    zanfold::app::palette::FilterIndex check;
    for (const char* query : kTypedQueries) {
        const std::string_view whole(query);
        for (std::size_t length = 1; length <= whole.size(); ++length) {
            const auto fresh = filter(paths, whole.substr(0, length), 200);
            const auto narrowed = filter(paths, whole.substr(0, length), 200, check);
            same = same && std::equal(fresh.begin(), fresh.end(), narrowed.begin(), narrowed.end(),
                                      [](const std::string& a, const std::string& b) { return &a == &b; });
        }
    }
    const Typing fresh = type_queries([&](std::string_view prefix) { (void)filter(paths, prefix, 200); });
    zanfold::app::palette::FilterIndex index;
    (void)filter(paths, "", 200, index);  // built as the palette opens, before the first keystroke
    const Typing narrowed = type_queries([&](std::string_view prefix) { (void)filter(paths, prefix, 200, index); });
    fmt::print(
        "typing {} queries a character at a time: without an index mean {:.2f} ms worst {:.2f} ms per "
        "keystroke; the index narrowing the previous matches mean {:.2f} ms worst {:.2f} ms (ratio {:.2f}); "
        "same rows: {}\n",
        std::size(kTypedQueries), fresh.mean_ms, fresh.worst_ms, narrowed.mean_ms, narrowed.worst_ms,
        narrowed.mean_ms / fresh.mean_ms, same ? "yes" : "NO");
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const std::vector<std::string> paths = make_paths();

    QTemporaryDir dir;
    const QString list = dir.filePath(QStringLiteral("paths.txt"));
    const QString empty = dir.filePath(QStringLiteral("empty.txt"));
    {
        std::ofstream out(list.toStdString(), std::ios::binary);
        for (const std::string& path : paths) out << path << '\n';
        std::ofstream(empty.toStdString(), std::ios::binary).close();
    }
    const QString fzf = QStandardPaths::findExecutable(QStringLiteral("fzf"));

    fmt::print("palette::filter over {} paths, limit 200, {} rounds per query; fzf --filter {} runs per query{}\n",
               paths.size(), kRounds, kFzfRounds, fzf.isEmpty() ? " (fzf not found)" : "");
    fmt::print(
        "fzf's time is given without its start-up (the same command over an empty input, in interleaved rounds). fzf "
        "ranks and sorts every match, and has no bound on the rows it sorts, so beside it ours runs without an index "
        "and with no limit: every match ranked and sorted, the same work.\n");
    zanfold::app::palette::FilterIndex index;
    {
        const auto start = Clock::now();
        (void)zanfold::app::palette::filter(paths, "", 200, index);
        fmt::print("index built with the first (empty) query in {:.2f} ms\n", elapsed_ms(start));
    }
    double ours_sum_ms = 0, fzf_sum_ms = 0, unbounded_sum_ms = 0, start_up_sum_ms = 0;
    double slowest_ms = 0;
    std::string slowest_query;
    bool fzf_ran = !fzf.isEmpty();
    for (const char* query : kQueries) {
        double total_ms = 0;
        double worst_ms = 0;
        std::size_t found = 0;
        double unindexed_ms = 0;
        for (int round = 0; round < kRounds; ++round) {
            // The empty query leaves every item matching, so the timed call scans the whole list
            // as the first keystroke in an opened palette does.
            (void)zanfold::app::palette::filter(paths, "", 200, index);
            const auto start = Clock::now();
            found = zanfold::app::palette::filter(paths, query, 200, index).size();
            const double ms = elapsed_ms(start);
            total_ms += ms;
            worst_ms = std::max(worst_ms, ms);
        }
        double unbounded_ms = 0;
        for (int round = 0; round < kRounds; ++round) {
            const auto plain_start = Clock::now();
            (void)zanfold::app::palette::filter(paths, query, 200);
            unindexed_ms += elapsed_ms(plain_start);
            const auto unbounded_start = Clock::now();
            (void)zanfold::app::palette::filter(paths, query, paths.size());
            unbounded_ms += elapsed_ms(unbounded_start);
        }
        unbounded_ms /= kRounds;
        const double mean_ms = total_ms / kRounds;
        ours_sum_ms += mean_ms;
        if (mean_ms > slowest_ms) {
            slowest_ms = mean_ms;
            slowest_query = query;
        }
        unbounded_sum_ms += unbounded_ms;
        std::string peer = "fzf      n/a";
        if (fzf_ran) {
            if (const auto times = fzf_times(fzf, list, empty, query)) {
                fzf_sum_ms += times->filter_ms();
                start_up_sum_ms += times->start_up_ms;
                peer = fmt::format(
                    "| unindexed, no limit {:7.2f} ms  fzf {:7.2f} ms ({:.2f} less {:.2f} start-up)  ratio {:.2f}",
                    unbounded_ms, times->filter_ms(), times->whole_ms, times->start_up_ms,
                    times->filter_ms() > 0 ? unbounded_ms / times->filter_ms() : 0.0);
            } else {
                fzf_ran = false;
            }
        }
        fmt::print("  query {:<28} {:>4} results  mean {:7.2f} ms  worst {:7.2f} ms  without index {:7.2f} ms  {}\n",
                   fmt::format("\"{}\"", query), found, mean_ms, worst_ms, unindexed_ms / kRounds, peer);
    }
    const double count = static_cast<double>(std::size(kQueries));
    if (fzf_ran) {
        fmt::print(
            "per query: ours {:.2f} ms (index, limit 200); ours without an index and without a limit {:.2f} ms, fzf "
            "{:.2f} ms less its start-up of {:.2f} ms, ratio {:.2f} (target at most 0.50)\n",
            ours_sum_ms / count, unbounded_sum_ms / count, fzf_sum_ms / count, start_up_sum_ms / count,
            fzf_sum_ms > 0 ? unbounded_sum_ms / fzf_sum_ms : 0.0);
    } else {
        fmt::print("per query: ours {:.2f} ms; fzf could not be run\n", ours_sum_ms / count);
    }
    fmt::print("slowest query mean: {:.2f} ms (\"{}\"; target at most {:.0f} ms)\n", slowest_ms, slowest_query,
               kFrameBudgetMs);
    print_typing(paths);
    return 0;
}
