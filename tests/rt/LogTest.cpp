/*
 * Captures what the log functions emit and compares it line by line. The capture must exist before
 * the first log call and be read after the last, with any writer threads joined in between.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "rt/Log.h"
#include "support/LogCapture.h"

namespace tw::rt {
namespace {

using ::testing::ElementsAre;

TEST(LogTest, FormatsLinesOfAnyLength) {
  support::LogCapture capture;
  logf("status %d", 1);
  // A formatted line of 5004 characters must arrive uncut, so no fixed length may limit logf().
  std::string longText(5000, 'z');
  logf("%s|end", longText.c_str());
  logLine("plain");
  ASSERT_EQ(capture.lines().size(), 3u);
  EXPECT_EQ(capture.lines()[0], "status 1");
  EXPECT_EQ(capture.lines()[1], longText + "|end");
  EXPECT_EQ(capture.lines()[2], "plain");
}

TEST(LogTest, OneEventIsOneLine) {
  support::LogCapture capture;
  logLine("name from a peer\nFAKE: second line\r");
  // The line feed and the carriage return each become one blank, so text from outside cannot start
  // a line of its own.
  EXPECT_THAT(capture.lines(), ElementsAre("name from a peer FAKE: second line "));
}

TEST(LogTest, LinesFromManyThreadsStayWhole) {
  support::LogCapture capture;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) logf("thread %d line %d", t, i);
    });
  }
  for (auto& th : threads) th.join();
  auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 800u);
  for (const auto& line : lines)
    EXPECT_THAT(line, ::testing::MatchesRegex("thread [0-3] line [0-9]+"));
}

TEST(LogTest, DetailLinesOnlyWhileDetailIsOn) {
  support::LogCapture capture;
  // The detail switch outlives this test, so its earlier state is saved here and put back before
  // the check.
  const bool was = logDetailOn();
  setLogDetail(false);
  logDetail("hidden");
  logDetailf("hidden %d", 1);
  setLogDetail(true);
  logDetailf("shown %d", 2);
  setLogDetail(was);
  EXPECT_THAT(capture.lines(), ElementsAre("shown 2"));
}

}  // namespace
}  // namespace tw::rt
