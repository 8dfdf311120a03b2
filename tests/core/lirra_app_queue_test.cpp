// The queue as the streamer steers it through the application object: refunds of what leaves
// the queue unplayed, moderation frames and muted viewers, the status line's account of what
// plays and what was dropped, and the coalesced refresh of the window's queue.

#include <gtest/gtest.h>

#include <algorithm>

#include "base/files.h"
#include "base/text.h"
#include "core/app_stream_fixture.h"
#include "core/queue_status.h"
#include "library/blocklist.h"
#include "store/paths.h"
#include "stream/moderation.h"

namespace lirra {
namespace {

using stream::ModerationAction;
using stream::ViewerEvent;
using testing::AppStream;
using testing::event;
using testing::redemption;
using testing::SteadyClock;

class AppQueue : public AppStream {
 protected:
  // The id of the first pending item whose text is `text`; 0 when none is.
  ItemId pending(const std::string& text) const {
    for (const QueueEntry& entry : app->queue_display().queue.pending) {
      if (entry.text == text) return entry.id;
    }
    return 0;
  }

  std::optional<QueueEntry> in_history(ItemId id) const {
    for (const QueueEntry& entry : app->queue_display().queue.history) {
      if (entry.id == id) return entry;
    }
    return std::nullopt;
  }

  // The line of the item playing now, once it has started.
  ItemId wait_playing(const std::string& text) {
    ItemId id = 0;
    posts.run_until([&] {
      const auto now = app->queue_display().queue.now;
      if (now && now->started && now->entry.text == text) id = now->entry.id;
      return id != 0;
    });
    return id;
  }

  // The moderation lines of lirra.log.
  std::vector<std::string> moderation_log() const {
    std::vector<std::string> out;
    for (const auto& line : split_lines(read_file(log_file()).value_or(""))) {
      const auto at = line.find(" moderation: ");
      if (at != std::string::npos) out.push_back(line.substr(at + 1));
    }
    return out;
  }

  void moderate(const std::string& action, std::optional<std::string> login,
                std::optional<std::string> message_id = std::nullopt) {
    app->_on_moderation(ModerationAction{action, std::move(message_id), std::move(login)},
                        "twitch");
  }

  std::vector<std::string> sorted_acks() const {
    auto got = acks();
    std::sort(got.begin(), got.end());
    return got;
  }
};

TEST_F(AppQueue, WhatLeavesTheQueueUnplayedIsRefundedOnceAndATypedLineNever) {
  start();
  connect_twitch();
  hold_worker();
  ViewerEvent trolls = redemption("voice:", "from the troll", "r-banned");
  trolls.user = "Troll";
  app->_on_twitch_event(redemption("voice:", "remove me", "r-removed"));
  app->_on_twitch_event(redemption("voice:", "clear me", "r-cleared"));
  app->_on_twitch_event(trolls);
  ASSERT_NE(app->_queue_item(SpeechItem::tts("typed line")), 0u);
  const ItemId removed = pending("remove me");
  ASSERT_NE(removed, 0u);

  app->_queue_remove(removed);
  EXPECT_EQ(view.status(), "Removed from the queue.");
  app->_queue_remove(removed);
  EXPECT_EQ(view.status(), "That item has already played.");
  moderate("ban", "troll");
  app->_queue_clear();
  EXPECT_EQ(view.status(), "Cleared 2 items from the queue.");

  ASSERT_TRUE(backend.wait_calls(testing::ACK, 3));
  script->gate->open();
  posts.drain(0.5);
  EXPECT_EQ(sorted_acks(), (std::vector<std::string>{"r-banned=CANCELED", "r-cleared=CANCELED",
                                                     "r-removed=CANCELED"}));
  EXPECT_TRUE(view.said("Reward \u201cSay it\u201d for Ann: refunded."));
  EXPECT_EQ(moderation_log(), std::vector<std::string>{"moderation: dropped 1 item(s) of troll"});
}

TEST_F(AppQueue, AnItemRemovedJustAfterItStartedIsStoppedAndFulfilledOnce) {
  start();
  connect_twitch();
  app->_on_twitch_event(redemption("voice:", "line 5", "r-long"));
  const ItemId id = wait_playing("line 5");
  ASSERT_NE(id, 0u);
  ASSERT_EQ(player.wait_for_plays(1).size(), 1u);
  const auto pressed = SteadyClock::now();
  app->_queue_remove(id);
  EXPECT_EQ(view.status(), "Stopped: it had already started.");
  ASSERT_TRUE(backend.wait_calls(testing::ACK, 1));
  EXPECT_LT(testing::seconds_between(pressed, SteadyClock::now()), 4.0);
  app->_queue_remove(id);
  posts.run_until([&] { return in_history(id).has_value(); });
  EXPECT_EQ(in_history(id)->end, ItemEnd::Removed);
  posts.drain(0.3);
  // It had played: fulfilled, and only once.
  EXPECT_EQ(acks(), std::vector<std::string>{"r-long=FULFILLED"});
  EXPECT_TRUE(view.said("Reward \u201cSay it\u201d for Ann: fulfilled."));
}

TEST_F(AppQueue, TheStatusLineSaysWhatPlaysAndWhatWasDropped) {
  add_sound("ding", 0.2);
  blocklist::add_word("rude");
  start();
  app->_on_twitch_event(event("chat", "Cid", "so rude"));
  EXPECT_TRUE(wait_status("Twitch: skipped a line (blocked word)."));
  app->_on_twitch_event(event("chat", "Ann", "line 0.2"));
  EXPECT_TRUE(wait_status("Speaking: Ann (Twitch)"));
  app->_on_twitch_event(event("chat", "Bea", "line 0.2"), "youtube");
  EXPECT_TRUE(wait_status("Speaking: Bea (YouTube)"));
  app->_test_reward_action("sound:ding");
  EXPECT_TRUE(wait_status("Playing sound: ding"));
  // Once all has played, the line says so.
  ASSERT_TRUE(posts.run_until(
      [&] { return app->queue_display().queue.history.size() == 4 && view.status() == "Done."; }));

  const auto history = app->queue_display().queue.history;
  EXPECT_EQ(history[0].end, ItemEnd::Played);  // the sound, last to end
  const auto blocked = std::find_if(history.begin(), history.end(), [](const QueueEntry& e) {
    return e.end == ItemEnd::BlockedWord;
  });
  ASSERT_NE(blocked, history.end());
  EXPECT_EQ(blocked->origin.viewer, "cid");
  EXPECT_EQ(blocked->text, "");
  EXPECT_FALSE(blocked->replayable);
}

TEST_F(AppQueue, ATypedLineIsNotDoneAndReadyWaitsUntilWhatPlaysHasEnded) {
  start();
  view.text = "line 1.0";
  app->_on_speak();
  ASSERT_TRUE(wait_status(queue_text::TYPED_LINE));
  const auto speaking = SteadyClock::now();
  ASSERT_TRUE(wait_status("Done.", 10.0));
  EXPECT_GE(testing::seconds_between(speaking, SteadyClock::now()), 0.9);

  app->_on_twitch_event(event("chat", "Ann", "line 1.0"));
  ASSERT_TRUE(wait_status("Speaking: Ann (Twitch)"));
  app->_set_status("Ready on CPU. Type text and press Speak.");
  EXPECT_EQ(view.status(), "Speaking: Ann (Twitch)");
  ASSERT_TRUE(posts.run_until([&] { return view.status().starts_with("Ready on CPU"); }));
  // A text that is not idle goes on at once, even while a line plays.
  app->_on_twitch_event(event("chat", "Bo", "line 1.0"));
  ASSERT_TRUE(wait_status("Speaking: Bo (Twitch)"));
  app->_queue_pause();
  EXPECT_EQ(view.status(), "Queue paused -- 0 waiting.");
}

TEST_F(AppQueue, ModerationFramesActOnceAndSayWhatTheyDid) {
  start();
  hold_worker();
  ViewerEvent deleted = event("chat", "Ann", "delete me");
  deleted.message_id = "m-1";
  app->_on_twitch_event(deleted);
  app->_on_twitch_event(event("chat", "Ann", "keep me"));
  const std::string huge(10'000, 'x');

  struct Case {
    const char* name;
    std::string action;
    std::optional<std::string> login;
    std::optional<std::string> message_id;
    std::string status;
  };
  const Case cases[] = {
      {"delete without id", "delete", "ann", std::nullopt, queue_text::DELETE_WITHOUT_ID},
      {"delete of a pending line", "delete", std::nullopt, "m-1",
       "Moderation: message deleted -- dropped 1 item."},
      {"delete of an unknown id", "delete", std::nullopt, "m-404",
       "Moderation: message deleted -- dropped 0 items."},
      {"ban without login", "ban", std::nullopt, std::nullopt,
       "Moderation: a ban without a viewer login -- ignored."},
      {"ban of a huge login", "ban", huge, std::nullopt,
       "Moderation: a ban for an over-long viewer login -- ignored."},
      {"ban of someone who never spoke", "ban", "ghost", std::nullopt,
       "Moderation: ghost banned -- dropped 0 items; muted for this session."},
      {"clear of a viewer", "clear_user", "ann", std::nullopt,
       "Moderation: Ann cleared -- dropped 1 item; muted for this session."},
  };
  for (const Case& c : cases) {
    moderate(c.action, c.login, c.message_id);
    EXPECT_TRUE(wait_status(c.status)) << c.name << "; last: " << view.status();
  }
  EXPECT_TRUE(app->queue_display().queue.pending.empty());
  const auto muted = app->queue_display().muted;
  ASSERT_EQ(muted.size(), 2u);
  EXPECT_EQ(muted[0].login, "ghost");
  EXPECT_EQ(muted[1].login, "ann");
  EXPECT_EQ(muted[1].name, "Ann");
  EXPECT_EQ(moderation_log(), (std::vector<std::string>{
                                  "moderation: dropped 1 item(s) of ann",
                                  "moderation: dropped 0 item(s) of unknown",
                                  "moderation: dropped 0 item(s) of ghost",
                                  "moderation: dropped 1 item(s) of ann",
                              }));
  for (const auto& line : split_lines(read_file(log_file()).value_or(""))) {
    EXPECT_EQ(line.find("delete me"), std::string::npos) << "message text in the log";
  }
  script->gate->open();
  posts.drain(0.5);
  for (const auto& [text, ref] : script->synth_calls()) {
    EXPECT_EQ(text.find("me"), std::string::npos) << text << " was read";
  }
}

TEST_F(AppQueue, AMutedViewerIsSkippedAndRefundedUntilUnmuted) {
  start();
  connect_twitch();
  ItemOrigin troll = ItemOrigin::of(ItemSource::Twitch);
  troll.service = "twitch";
  troll.viewer = "troll";
  troll.viewer_name = "Troll";
  app->_mute_viewer(troll);
  EXPECT_EQ(view.status(), "Muted Troll for this session.");
  EXPECT_TRUE(app->viewer_muted("twitch", "troll"));
  EXPECT_FALSE(app->viewer_muted("youtube", "troll"));

  // Without a login the display name in lower case is the viewer; with one, the login is.
  app->_on_twitch_event(event("chat", "TROLL", "hello"));
  EXPECT_TRUE(wait_status("Twitch: skipped a line from muted viewer TROLL."));
  ViewerEvent by_login = event("chat", "Someone Else", "hi");
  by_login.user_login = "troll";
  app->_on_twitch_event(by_login);
  ViewerEvent reward = redemption("voice:", "pay me", "r-muted");
  reward.user = "Troll";
  app->_on_twitch_event(reward);
  ASSERT_TRUE(backend.wait_calls(testing::ACK, 1));
  EXPECT_EQ(acks(), std::vector<std::string>{"r-muted=CANCELED"});
  const auto history = app->queue_display().queue.history;
  EXPECT_EQ(std::count_if(history.begin(), history.end(),
                          [](const QueueEntry& e) { return e.end == ItemEnd::MutedViewer; }),
            3);

  app->_unmute_viewer("twitch", "troll");
  EXPECT_EQ(view.status(), "Unmuted Troll.");
  app->_on_twitch_event(event("chat", "Troll", "line 0.1"));
  ASSERT_TRUE(wait_status("Speaking: Troll (Twitch)"));
  EXPECT_EQ(script->synth_calls().size(), 1u);
}

TEST_F(AppQueue, ABurstOfAThousandEventsReachesTheViewAsOneRefresh) {
  start();
  hold_worker();
  posts.drain();
  const int before = view.queue_shows;
  for (int i = 0; i < 1000; ++i) {
    app->_on_twitch_event(
        event("chat", "viewer" + std::to_string(i % 7), "line " + std::to_string(i)));
  }
  posts.drain();
  EXPECT_LE(view.queue_shows - before, 2);
  EXPECT_EQ(view.queue.queue.pending.size(), SpeechQueue::CAPACITY);
  EXPECT_EQ(view.queue.queue.history.size(), QueueModel::HISTORY);
}

TEST_F(AppQueue, ReplayQueuesACopyAndClearDuringAMediaAlertLetsTheAlertFinish) {
  add_media("wave");
  start();
  app->_on_twitch_event(event("chat", "Ann", "line 0.1"));
  ASSERT_TRUE(wait_status("Done."));
  const QueueEntry spoken = app->queue_display().queue.history.front();
  ASSERT_TRUE(spoken.replayable);
  app->_queue_replay(spoken.id);
  EXPECT_EQ(view.status(), "Queued again: Ann (Twitch).");
  app->_queue_replay(987654);
  EXPECT_EQ(view.status(), queue_text::NOT_REPLAYABLE);
  ASSERT_TRUE(posts.run_until([&] { return script->synth_calls().size() == 2; }));

  ASSERT_TRUE(app->_fire_media_alert("wave"));
  ASSERT_TRUE(wait_status("Playing media alert: wave"));
  app->_queue_item(SpeechItem::tts("line 0.1"));
  app->_queue_item(SpeechItem::tts("line 0.1"));
  app->_queue_clear();
  EXPECT_EQ(view.status(), "Cleared 2 items from the queue.");
  ASSERT_TRUE(posts.run_until([&] {
    const auto h = app->queue_display().queue.history;
    return !h.empty() && h.front().kind == ItemKind::Media;
  }));
  EXPECT_EQ(app->queue_display().queue.history.front().end, ItemEnd::Played);
  EXPECT_EQ(script->synth_calls().size(), 2u);
}

}  // namespace
}  // namespace lirra
