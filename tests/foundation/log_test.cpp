#include "platform/foundation/log.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

using namespace glimra::foundation;
using glimra::test::StderrCapture;

namespace {

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        result.push_back(line);
    }
    return result;
}

// Date, time with milliseconds, process name, [pid:tid], then the message.
std::regex linePattern(const std::string& message) {
    return std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} )" +
                      std::string(program_invocation_short_name) + R"(\[)" +
                      std::to_string(getpid()) + R"(:\d+\] )" + message);
}

} // namespace

TEST(Log, OneLineWithTimestampProcessAndId) {
    StderrCapture capture;
    NSLog("Glimra: Failed to create %s...", "OpenGL Context");
    NSLog(std::string("ends in a newline\n"));
    auto logged = lines(capture.text());
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_TRUE(std::regex_match(logged[0],
                                 linePattern(R"(Glimra: Failed to create OpenGL Context\.\.\.)")))
        << logged[0];
    EXPECT_TRUE(std::regex_match(logged[1], linePattern("ends in a newline"))) << logged[1];
    EXPECT_EQ(capture.text().back(), '\n');
}

TEST(Log, TextFromOutsideIsNeverAFormat) {
    StderrCapture capture;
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
    ASSERT_EQ(logged.size(), static_cast<std::size_t>(threads * perThread));
    for (const std::string& line : logged) {
        auto end = line.find("] ");
        ASSERT_NE(end, std::string::npos);
        int t = line[end + 2] - '0';
        ASSERT_TRUE(t >= 0 && t < threads) << line.substr(0, 80);
        EXPECT_EQ(line.substr(end + 4), std::string(3000, static_cast<char>('a' + t)));
    }
}
