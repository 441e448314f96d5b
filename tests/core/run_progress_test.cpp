// The run's progress as a window tells it.
#include <gtest/gtest.h>

#include "collect/RunProgress.h"

using namespace moling;
using namespace std::chrono_literals;

// The time and rate from the counts of one reading: the time left only on
// the last list page, once articles have been handled and some remain.
TEST(RateLine, TimeRateAndTimeLeft) {
  const struct Case {
    RateCounts counts;
    std::chrono::milliseconds elapsed;
    const char* line;
  } cases[] = {
      {{.collected = 3}, 999ms, ""},
      {{}, 1s, "用时 0:01, 每分钟 0.0 篇"},
      {{.collected = 3}, 60s, "用时 1:00, 每分钟 3.0 篇"},
      {{.collected = 2}, 90s, "用时 1:30, 每分钟 1.3 篇"},
      // 4 handled in 80 s, 6 to come: 20 s each.
      {{.collected = 2, .skipped = 1, .unconfirmed = 1, .pageArticles = 10, .pageDone = 4, .lastPage = true},
       80s,
       "用时 1:20, 每分钟 1.5 篇, 约剩 2:00"},
      {{.collected = 2, .skipped = 1, .unconfirmed = 1, .pageArticles = 10, .pageDone = 4}, 80s,
       "用时 1:20, 每分钟 1.5 篇"},
      {{.collected = 4, .pageArticles = 4, .pageDone = 4, .lastPage = true}, 80s, "用时 1:20, 每分钟 3.0 篇"},
      {{.pageArticles = 4, .pageDone = 1, .lastPage = true}, 80s, "用时 1:20, 每分钟 0.0 篇"},
  };
  for (const Case& c : cases) EXPECT_EQ(RateLine(c.counts, c.elapsed), c.line) << c.line;
}

TEST(RateLine, CountsReadAtOneMoment) {
  RunProgress p;
  ASSERT_TRUE(p.TryBegin());
  p.collected = 2;
  p.skipped = 3;
  p.unconfirmed = 4;
  p.pageArticles = 9;
  p.pageDone = 8;
  p.lastPage = true;
  const RateCounts c = RateCountsOf(p);
  p.collected = 7;  // later counts wait for the next reading
  EXPECT_EQ(c.collected, 2);
  EXPECT_EQ(c.skipped, 3);
  EXPECT_EQ(c.unconfirmed, 4);
  EXPECT_EQ(c.pageArticles, 9);
  EXPECT_EQ(c.pageDone, 8);
  EXPECT_TRUE(c.lastPage);
}
