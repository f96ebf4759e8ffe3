#pragma once

// The frame figures the player benchmark compares, and the line they travel in. The packed player
// appends this line to the file GLIMRA_STATS names when it quits; the bare Qt window prints the
// same line, and the benchmark makes it from Pure Data's frame stamps, so one reader serves all
// three:
//
//   glimra-stats: frames count=<n> interval_median_ms=<f> interval_p99_ms=<f> interval_max_ms=<f>
//                 skipped=<n> player_median_us=<f> player_p99_us=<f>
//
// (one line). A figure that was not measured is written "-"; a reader ignores keys it does not
// know, so the line can grow.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace glimra::bench {

// The value at rank ceil(q × n) of the sorted values (the nearest-rank percentile); q = 0.5 is the
// median. Nothing for no values.
inline std::optional<double> percentile(std::vector<double> values, double q) {
    if (values.empty()) {
        return std::nullopt;
    }
    std::sort(values.begin(), values.end());
    const double rank = std::ceil(q * static_cast<double>(values.size()));
    const auto index =
        static_cast<std::size_t>(std::clamp(rank, 1.0, static_cast<double>(values.size()))) - 1;
    return values[index];
}

// Refreshes missed between frames: an interval of k periods (rounded) missed k − 1 of them.
inline long skippedRefreshes(const std::vector<double>& intervalsMs, double periodMs) {
    long skipped = 0;
    for (const double interval : intervalsMs) {
        const double periods = std::round(interval / periodMs);
        if (periods > 1) {
            skipped += static_cast<long>(periods) - 1;
        }
    }
    return skipped;
}

// The value with the given number of decimals, or "-".
inline std::string figure(std::optional<double> value, int decimals = 3) {
    if (!value) {
        return "-";
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, *value);
    return text;
}

// The frames line for a run: the intervals between consecutive frames' stamps, and how long
// each frame's own work took (empty when the program does not say).
inline std::string framesLine(const std::vector<double>& intervalsMs, double periodMs,
                              const std::vector<double>& workUs) {
    std::optional<double> longest;
    if (!intervalsMs.empty()) {
        longest = *std::max_element(intervalsMs.begin(), intervalsMs.end());
    }
    return "glimra-stats: frames count=" + std::to_string(intervalsMs.size() + 1) +
           " interval_median_ms=" + figure(percentile(intervalsMs, 0.5)) +
           " interval_p99_ms=" + figure(percentile(intervalsMs, 0.99)) +
           " interval_max_ms=" + figure(longest) +
           " skipped=" + std::to_string(skippedRefreshes(intervalsMs, periodMs)) +
           " player_median_us=" + figure(percentile(workUs, 0.5), 1) +
           " player_p99_us=" + figure(percentile(workUs, 0.99), 1);
}

// One "glimra-stats: KIND key=value ..." line read back: the keys of the last line of that kind
// in the text, with "-" read as absent. An empty map when there is no such line.
inline std::map<std::string, std::optional<double>> readStatsLine(const std::string& text,
                                                                  const std::string& kind) {
    std::map<std::string, std::optional<double>> values;
    const std::string prefix = "glimra-stats: " + kind + " ";
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind(prefix, 0) != 0) {
            continue;
        }
        values.clear();
        std::istringstream words(line.substr(prefix.size()));
        std::string word;
        while (words >> word) {
            const auto equals = word.find('=');
            if (equals == std::string::npos || equals == 0) {
                continue;
            }
            const std::string value = word.substr(equals + 1);
            char* end = nullptr;
            const double number = std::strtod(value.c_str(), &end);
            const bool whole = !value.empty() && end == value.c_str() + value.size();
            values[word.substr(0, equals)] =
                whole && std::isfinite(number) ? std::optional<double>(number) : std::nullopt;
        }
    }
    return values;
}

} // namespace glimra::bench
