// The figures the frame benchmarks print of their frame times: the median, the 90th percentile and the mean.
#pragma once

#include <algorithm>
#include <vector>

namespace zanfold::bench {

inline double p50(std::vector<double> frames) {
    if (frames.empty()) return 0;
    std::sort(frames.begin(), frames.end());
    return frames[frames.size() / 2];
}

inline double p90(std::vector<double> frames) {
    if (frames.empty()) return 0;
    std::sort(frames.begin(), frames.end());
    return frames[std::min(frames.size() - 1, std::size_t(double(frames.size()) * 0.9))];
}

inline double mean(const std::vector<double>& frames) {
    double sum = 0;
    for (double f : frames) sum += f;
    return frames.empty() ? 0 : sum / double(frames.size());
}

}  // namespace zanfold::bench
