// Notices on the main status line: Fast mode's verdicts and hotkey problems stay readable for at
// least five seconds while routine texts wait behind them (and show in the tooltip meanwhile).

#include <gtest/gtest.h>

#include <chrono>

#include "core/app_test_support.h"
#include "core/lirra_app.h"
#include "core/status_line.h"
#include "synthesis/vox_server_engine.h"

namespace lirra {
namespace {

using namespace std::chrono_literals;
using Change = StatusLine::Change;
using Clock = StatusLine::Clock;

std::string show(const Change& c) {
  return (c.text ? "line=" + *c.text : std::string()) +
         (c.tooltip ? (c.text ? " " : "") + ("tip=" + *c.tooltip) : std::string());
}

// Each step at a time after the start, and what the view is told.
TEST(StatusLine, NoticesHoldTheLineAndRoutineTextsWaitInTheTooltip) {
  struct Step {
    int at_ms;
    std::function<Change(StatusLine&, Clock::time_point)> act;
    std::string told;
  };
  const auto routine = [](std::string t) {
    return [t](StatusLine& s, Clock::time_point now) { return s.routine(t, now); };
  };
  const auto notice = [](std::string t) {
    return [t](StatusLine& s, Clock::time_point now) { return s.notice(t, now); };
  };
  const auto tip = [](std::string t) {
    return [t](StatusLine& s, Clock::time_point now) { return s.routine_tooltip(t, now); };
  };
  const auto expire = [](StatusLine& s, Clock::time_point now) { return s.expire(now); };
  const std::vector<Step> steps{
      {0, routine("Synthesizing..."), "line=Synthesizing..."},
      {10, notice("Gave up."), "line=Gave up."},
      {27, routine("Done."), "tip=Done."},
      {30, tip("why"), ""},
      {4000, routine("Speaking."), "tip=Speaking."},
      {4999, expire, ""},
      {5010, expire, "line=Speaking."},
      {5020, tip("reason"), "tip=reason"},
      // Two notices take their turns; the same one again is one notice.
      {6000, notice("First."), "line=First."},
      {6001, notice("Second."), ""},
      {6002, notice("Second."), ""},
      {6003, routine("Ready."), "tip=Ready."},
      {11000, expire, "line=Second. tip=Ready."},
      {16000, expire, "line=Ready."},
      // A routine text after a hold whose timer is late: the hold has ended anyway.
      {20000, notice("Third."), "line=Third."},
      {26000, routine("Later."), "line=Later."},
      {26001, expire, ""},
  };
  StatusLine line;
  const auto start = Clock::now();
  for (const Step& step : steps) {
    const Change told = step.act(line, start + std::chrono::milliseconds(step.at_ms));
    EXPECT_EQ(show(told), step.told) << "at " << step.at_ms << " ms";
  }
  EXPECT_FALSE(line.held_until());
}

TEST(StatusLine, WaitingNoticesAreCapped) {
  StatusLine line;
  const auto now = Clock::now();
  line.notice("shown", now);
  for (int i = 0; i < 100; ++i) line.notice("n" + std::to_string(i), now);
  int shown = 0;
  for (auto t = now; line.held_until(); t += StatusLine::HOLD) {
    line.expire(t);
    ++shown;
  }
  EXPECT_LE(shown, static_cast<int>(StatusLine::MAX_WAITING_NOTICES) + 2);
}

class AppNotices : public ::testing::Test, public testing::AppFixture {};

// The engine's verdict arrives through its status callback; the Ready text after it waits, and
// the notice is still on the line four seconds after it was posted.
TEST_F(AppNotices, AFastModeNoticeIsStillShownFourSecondsLater) {
  script->load_status = FAST_MODE_GAVE_UP;
  auto app = make_app();
  app->attach_view(&view);
  app->start();
  ASSERT_TRUE(wait_status(FAST_MODE_GAVE_UP));
  const auto posted = std::chrono::steady_clock::now();
  // The load goes on to its Ready text meanwhile, which waits in the tooltip.
  ASSERT_TRUE(posts.run_until([&] { return view.tooltip.starts_with("Ready on CPU"); }));
  app->_set_status("Done.");
  EXPECT_EQ(view.tooltip, "Done.");
  posts.run_until([&] { return std::chrono::steady_clock::now() - posted >= 4s; }, 10.0);
  EXPECT_EQ(view.status(), FAST_MODE_GAVE_UP);
  EXPECT_EQ(view.tooltip, "Done.");
  EXPECT_FALSE(view.said("Done."));

  // Then the line moves on by itself, to the newest routine text.
  ASSERT_TRUE(wait_status("Done.", 10.0));
  EXPECT_GE(std::chrono::steady_clock::now() - posted, 4500ms);
  EXPECT_FALSE(view.said("Ready on CPU. Type text and press Speak."));
  app->_set_status("Next.");
  EXPECT_EQ(view.status(), "Next.");
}

}  // namespace
}  // namespace lirra
