/*
 * Tests NSLog's output on standard error. Each call must produce exactly one line carrying a
 * timestamp, process name, process id and thread id. A string argument must be printed as it is
 * rather than used as a format, and lines from concurrent threads must stay whole. lines splits
 * the captured text, and isLogLine checks the line prefix.
 */
#include "platform/foundation/log.h"
#include "test_support.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>
#include <vector>

using namespace glimra::foundation;
using glimra::test::StderrCapture;

namespace {

// getline drops the newlines, so a trailing newline adds no empty line.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        result.push_back(line);
    }
    return result;
}

bool allDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "YYYY-MM-DD HH:MM:SS.mmm name[pid:tid] message": date, time with milliseconds, process name,
// process and thread id, then the message.
bool isLogLine(std::string_view line, std::string_view message) {
    // Each 'd' must match one digit, and every other character must match exactly.
    const std::string_view stamp = "dddd-dd-dd dd:dd:dd.ddd ";
    if (line.size() < stamp.size()) {
        return false;
    }
    for (std::size_t i = 0; i < stamp.size(); ++i) {
        if (stamp[i] == 'd' ? !allDigits(line.substr(i, 1)) : line[i] != stamp[i]) {
            return false;
        }
    }
    line.remove_prefix(stamp.size());
    // program_invocation_short_name is the running program's name without its directory.
    std::string process =
        std::string(program_invocation_short_name) + "[" + std::to_string(getpid()) + ":";
    if (!line.starts_with(process)) {
        return false;
    }
    line.remove_prefix(process.size());
    // The digits before "] " are the thread id, and everything after it must equal the message.
    std::size_t close = line.find("] ");
    return close != std::string_view::npos && allDigits(line.substr(0, close)) &&
           line.substr(close + 2) == message;
}

} // namespace

TEST(Log, OneLineWithTimestampProcessAndId) {
    StderrCapture capture;
    NSLog("Glimra: Failed to create %s...", "OpenGL Context");
    // The message's own newline must not be doubled: two calls must give exactly two lines.
    NSLog(std::string("ends in a newline\n"));
    auto logged = lines(capture.text());
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_TRUE(isLogLine(logged[0], "Glimra: Failed to create OpenGL Context...")) << logged[0];
    EXPECT_TRUE(isLogLine(logged[1], "ends in a newline")) << logged[1];
    EXPECT_EQ(capture.text().back(), '\n');
}

TEST(Log, TextFromOutsideIsNeverAFormat) {
    StderrCapture capture;
    // Conversion specifiers in the logged text must come out verbatim in the output.
    std::string hostile = "100% %s%s%n %x";
    NSLog(hostile);
    NSLog("key %s", hostile.c_str());
    auto logged = lines(capture.text());
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_TRUE(logged[0].ends_with("] 100% %s%s%n %x")) << logged[0];
    EXPECT_TRUE(logged[1].ends_with("] key 100% %s%s%n %x")) << logged[1];
}

TEST(Log, LinesFromSeveralThreadsNeverInterleave) {
    constexpr int threads = 4;
    constexpr int perThread = 200;
    StderrCapture capture;
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
        writers.emplace_back([t] {
            // Long lines, so that a line written in pieces would be cut by another thread's.
            std::string body(3000, static_cast<char>('a' + t));
            for (int i = 0; i < perThread; ++i) {
                NSLog("%d %s", t, body.c_str());
            }
        });
    }
    for (auto& writer : writers) {
        writer.join();
    }
    auto logged = lines(capture.text());
    // A line that was split or merged with another would change this count.
    ASSERT_EQ(logged.size(), static_cast<std::size_t>(threads * perThread));
    for (const std::string& line : logged) {
        auto end = line.find("] ");
        ASSERT_NE(end, std::string::npos);
        // The thread number is the digit after "] ", and the body starts two characters later,
        // after a space.
        int t = line[end + 2] - '0';
        ASSERT_TRUE(t >= 0 && t < threads) << line.substr(0, 80);
        EXPECT_EQ(line.substr(end + 4), std::string(3000, static_cast<char>('a' + t)));
    }
}
