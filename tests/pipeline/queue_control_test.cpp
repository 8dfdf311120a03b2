// The queue as a streamer steers it: remove, clear, pause, resume, play next, moderation's drops
// and stops, the history, and the events a listener hears, each with the item's id.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "base/error.h"
#include "pipeline/speech_fakes.h"
#include "pipeline/speech_queue.h"
#include "pipeline/standin_player.h"

namespace lirra {
namespace {

using testing::Gate;
using testing::Recorder;
using testing::tone;

// Every change the queue tells, as "queued 3", "started 3", "finished 3 skipped",
// "dropped 4 removed", "paused", "resumed".
class EventLog : public QueueListener {
 public:
  void item_queued(const QueueEntry& e) override { add("queued " + std::to_string(e.id)); }
  void item_started(const QueueEntry& e) override { add("started " + std::to_string(e.id)); }
  void item_finished(const QueueEntry& e, ItemEnd end) override {
    add("finished " + std::to_string(e.id) + " " + end_name(end));
  }
  void item_dropped(const QueueEntry& e, ItemEnd why) override {
    add("dropped " + std::to_string(e.id) + " " + end_name(why));
  }
  void paused_changed(bool paused) override { add(paused ? "paused" : "resumed"); }

  bool wait_for(const std::string& line, double timeout_s = 10.0) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::duration<double>(timeout_s), [&] {
      return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
    });
  }
  std::vector<std::string> lines() const {
    const std::lock_guard lock(mutex_);
    return lines_;
  }
  // Lines that start with `prefix`, in order.
  std::vector<std::string> starting(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& line : lines()) {
      if (line.starts_with(prefix)) out.push_back(line);
    }
    return out;
  }
  bool has(const std::string& line) const {
    const auto all = lines();
    return std::find(all.begin(), all.end(), line) != all.end();
  }

 private:
  void add(std::string line) {
    {
      const std::lock_guard lock(mutex_);
      lines_.push_back(std::move(line));
    }
    cv_.notify_all();
  }
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
};

std::string id_line(const char* what, ItemId id, const char* end = nullptr) {
  return std::string(what) + " " + std::to_string(id) + (end ? std::string(" ") + end : "");
}

ItemOrigin viewer(const std::string& login, const std::string& message_id = "") {
  ItemOrigin origin = ItemOrigin::of(ItemSource::Twitch);
  origin.service = "twitch";
  origin.viewer = login;
  origin.viewer_name = login;
  origin.message_id = message_id;
  return origin;
}

// A worker whose renders take no time ("line S" is a clip of S seconds; "block S" first waits
// at the gate) and whose player only counts starts and stops.
class QueueControl : public ::testing::Test {
 protected:
  QueueControl() {
    SpeechQueueDeps deps;
    deps.render = [this](const SpeechItem& item) {
      if (item.text.starts_with("block")) gate_->pass();
      const auto space = item.text.rfind(' ');
      return tone(space == std::string::npos ? 0.05 : std::stod(item.text.substr(space + 1)));
    };
    deps.play_async = [this](std::span<const float>, int, double, OutputRole) {
      ++plays_;
      return true;
    };
    deps.stop = [this] { ++stops_; };
    deps.post_status = [this](const std::string& text) { rec_.status(text); };
    deps.overlay = overlay_;
    queue_ = std::make_unique<SpeechQueue>(std::move(deps));
    queue_->add_listener(log_);
  }
  ~QueueControl() override {
    gate_->open();
    queue_.reset();
  }

  ItemId add(const std::string& text, const std::string& tag, const ItemOrigin& origin = {},
             QueuePosition position = QueuePosition::Back) {
    SpeechItem item = SpeechItem::tts(text, VoiceRef::random());
    item.on_done = rec_.done(tag);
    item.origin = origin;
    return queue_->add(std::move(item), position);
  }

  // The worker holds item `held` inside its render, so that later items stay pending.
  ItemId hold_worker() {
    const ItemId held = add("block 0.05", "held");
    EXPECT_TRUE(gate_->wait_entered(1));
    return held;
  }

  std::vector<ItemId> pending_ids() const {
    std::vector<ItemId> out;
    for (const auto& entry : queue_->snapshot().pending) out.push_back(entry.id);
    return out;
  }

  // The tags that on_done was called with, and with what.
  std::vector<std::string> done() const {
    std::vector<std::string> out;
    for (const auto& o : rec_.outcomes()) out.push_back(o.id + (o.success ? "=ok" : "=refund"));
    return out;
  }

  std::unique_ptr<Gate> gate_ = std::make_unique<Gate>();
  Recorder rec_;
  std::atomic<int> plays_{0};
  std::atomic<int> stops_{0};
  std::shared_ptr<EventLog> log_ = std::make_shared<EventLog>();
  std::shared_ptr<testing::RecordingOverlay> overlay_ =
      std::make_shared<testing::RecordingOverlay>();
  std::unique_ptr<SpeechQueue> queue_;
};

TEST_F(QueueControl, RemoveTakesOutExactlyThatItemAndRefundsIt) {
  struct Case {
    const char* name;
    int target;  // index among a, b, c; -1: an id that was never given
    std::vector<std::string> left;
  };
  const Case cases[] = {
      {"first", 0, {"b", "c"}},
      {"middle", 1, {"a", "c"}},
      {"last", 2, {"a", "b"}},
      {"unknown", -1, {"a", "b", "c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t done_before = rec_.outcomes().size();
    // A fresh worker hold for each case: the last case's items have played by now.
    const ItemId held = hold_worker();
    const std::vector<ItemId> ids = {add("line 0.01", "a"), add("line 0.01", "b"),
                                     add("line 0.01", "c")};
    const ItemId target = c.target < 0 ? 999999 : ids[static_cast<size_t>(c.target)];
    EXPECT_EQ(queue_->remove(target),
              c.target < 0 ? SpeechQueue::Removal::Unknown : SpeechQueue::Removal::Removed);

    std::vector<std::string> left;
    for (const auto& entry : queue_->snapshot().pending) {
      const auto at = std::find(ids.begin(), ids.end(), entry.id) - ids.begin();
      left.push_back(std::string(1, static_cast<char>('a' + at)));
    }
    EXPECT_EQ(left, c.left);
    if (c.target >= 0) {
      EXPECT_TRUE(log_->has(id_line("dropped", target, "removed")));
      const auto outcomes = rec_.outcomes();
      ASSERT_EQ(outcomes.size(), done_before + 1);
      EXPECT_FALSE(outcomes.back().success);  // a reward taken off the queue is refunded
    }
    gate_->open();
    // The held item and the three (one of them refunded) are all done.
    ASSERT_TRUE(rec_.wait_done(done_before + 4));
    EXPECT_TRUE(log_->wait_for(id_line("finished", held, "played")));
    ASSERT_TRUE(log_->wait_for(id_line("finished", ids[c.target == 2 ? 1 : 2], "played")));
    gate_ = std::make_unique<Gate>();
  }
  // Every item's on_done ran exactly once.
  EXPECT_EQ(rec_.outcomes().size(), 4u * 4u);
}

TEST_F(QueueControl, ClearDropsThePendingItemsAndLetsThePlayingOneFinish) {
  const ItemId playing = add("line 0.6", "playing");
  ASSERT_TRUE(log_->wait_for(id_line("started", playing)));
  add("line 0.01", "p1");
  add("line 0.01", "p2");
  add("line 0.01", "p3");
  EXPECT_EQ(queue_->clear(), 3u);
  EXPECT_TRUE(queue_->snapshot().pending.empty());
  EXPECT_EQ(done(), (std::vector<std::string>{"p1=refund", "p2=refund", "p3=refund"}));
  EXPECT_EQ(log_->starting("dropped").size(), 3u);
  // Not cut: it plays to its end.
  ASSERT_TRUE(log_->wait_for(id_line("finished", playing, "played")));
  EXPECT_EQ(stops_.load(), 0);
  EXPECT_EQ(queue_->clear(), 0u);
}

TEST_F(QueueControl, PauseHoldsBeforeTheNextItemAndResumePlaysWhatQueuedInOrder) {
  const ItemId half = add("line 0.5", "half");
  ASSERT_TRUE(log_->wait_for(id_line("started", half)));
  queue_->set_paused(true);
  EXPECT_TRUE(queue_->paused());
  // Incoming items still queue while paused.
  const std::vector<ItemId> ids = {add("line 0.01", "one"), add("line 0.01", "two"),
                                   add("line 0.01", "three")};
  EXPECT_TRUE(std::all_of(ids.begin(), ids.end(), [](ItemId id) { return id != 0; }));
  // The item half played finishes; nothing after it starts.
  ASSERT_TRUE(log_->wait_for(id_line("finished", half, "played")));
  EXPECT_FALSE(log_->wait_for(id_line("started", ids[0]), 0.4));
  EXPECT_EQ(pending_ids(), ids);
  EXPECT_TRUE(queue_->snapshot().paused);

  queue_->set_paused(false);
  ASSERT_TRUE(log_->wait_for(id_line("finished", ids[2], "played")));
  EXPECT_EQ(log_->starting("started"),
            (std::vector<std::string>{id_line("started", half), id_line("started", ids[0]),
                                      id_line("started", ids[1]), id_line("started", ids[2])}));
  EXPECT_TRUE(log_->has("paused"));
  EXPECT_TRUE(log_->has("resumed"));
}

TEST_F(QueueControl, PlayNextGoesBeforeEveryPendingItem) {
  hold_worker();
  const ItemId a = add("line 0.01", "a");
  const ItemId b = add("line 0.01", "b");
  const ItemId next = add("line 0.01", "next", {}, QueuePosition::Front);
  EXPECT_EQ(pending_ids(), (std::vector<ItemId>{next, a, b}));
}

TEST_F(QueueControl, AModeratorsDeleteDropsOrStopsTheItemWithThatMessageId) {
  struct Case {
    const char* name;
    const char* message_id;
    size_t dropped;
    bool stopped;
  };
  const Case cases[] = {
      {"pending", "m-pending", 1, false},
      {"playing", "m-playing", 0, true},
      {"unknown", "m-nowhere", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t done_before = rec_.outcomes().size();
    const ItemId playing = add("line 5", "playing", viewer("ann", "m-playing"));
    ASSERT_TRUE(log_->wait_for(id_line("started", playing)));
    const ItemId pending = add("line 0.01", "pending", viewer("bob", "m-pending"));
    const int stops_before = stops_.load();
    const int clears_before = overlay_->clears();

    const std::string id = c.message_id;
    const auto dropped = queue_->drop_where(
        [&](ItemId, const ItemOrigin& origin) { return origin.message_id == id; },
        ItemEnd::Moderation);
    EXPECT_EQ(dropped.pending, c.dropped);
    EXPECT_EQ(dropped.stopped, c.stopped);
    if (c.stopped) {
      // Stopped at once, on the caller's thread, and finished as moderated; it had played.
      EXPECT_GT(stops_.load(), stops_before);
      ASSERT_TRUE(log_->wait_for(id_line("finished", playing, "moderation"), 5.0));
      EXPECT_GT(overlay_->clears(), clears_before);  // its caption is taken down
      EXPECT_EQ(rec_.outcomes()[done_before].id, "playing");
      EXPECT_TRUE(rec_.outcomes()[done_before].success);
    } else {
      queue_->skip_current(true);
    }
    if (c.dropped) {
      EXPECT_TRUE(log_->has(id_line("dropped", pending, "moderation")));
    } else {
      ASSERT_TRUE(log_->wait_for(id_line("finished", pending, "played")));
    }
    ASSERT_TRUE(rec_.wait_done(done_before + 2));
  }
}

TEST_F(QueueControl, ABanDropsTheViewersItemsStopsTheirsPlayingAndKeepsTheOthersInOrder) {
  const ItemId playing = add("line 5", "a0", viewer("troll"));
  ASSERT_TRUE(log_->wait_for(id_line("started", playing)));
  std::vector<ItemId> others;
  add("line 0.01", "a1", viewer("troll"));
  others.push_back(add("line 0.01", "b1", viewer("fan")));
  add("line 0.01", "a2", viewer("troll"));
  others.push_back(add("line 0.01", "b2", viewer("fan")));
  add("line 0.01", "a3", viewer("troll"));
  // The same login on another service is someone else.
  ItemOrigin youtube_troll = viewer("troll");
  youtube_troll.service = "youtube";
  others.push_back(add("line 0.01", "yt", youtube_troll));
  // Held after the stopped line, so that what is left can be looked at.
  queue_->set_paused(true);

  const auto dropped = queue_->drop_where(
      [](ItemId, const ItemOrigin& o) { return o.service == "twitch" && o.viewer == "troll"; },
      ItemEnd::Moderation);
  EXPECT_EQ(dropped.pending, 3u);
  EXPECT_TRUE(dropped.stopped);
  EXPECT_EQ(dropped.viewer_name, "troll");
  ASSERT_TRUE(log_->wait_for(id_line("finished", playing, "moderation")));
  EXPECT_EQ(pending_ids(), others);

  queue_->set_paused(false);
  ASSERT_TRUE(log_->wait_for(id_line("finished", others.back(), "played")));
  EXPECT_EQ(
      log_->starting("started"),
      (std::vector<std::string>{id_line("started", playing), id_line("started", others[0]),
                                id_line("started", others[1]), id_line("started", others[2])}));
  // Each on_done once: the pending three refunded, the one that played (partly) delivered.
  auto outcomes = done();
  std::sort(outcomes.begin(), outcomes.end());
  EXPECT_EQ(outcomes, (std::vector<std::string>{"a0=ok", "a1=refund", "a2=refund", "a3=refund",
                                                "b1=ok", "b2=ok", "yt=ok"}));
}

TEST_F(QueueControl, AnItemRemovedWhileItRendersNeverPlaysAndIsRefunded) {
  const ItemId held = hold_worker();
  EXPECT_EQ(queue_->remove(held), SpeechQueue::Removal::Stopped);
  EXPECT_EQ(stops_.load(), 0);  // nothing of it plays yet, so nothing is stopped
  gate_->open();
  ASSERT_TRUE(log_->wait_for(id_line("dropped", held, "removed")));
  ASSERT_TRUE(rec_.wait_done(1));
  EXPECT_EQ(done(), std::vector<std::string>{"held=refund"});
  EXPECT_EQ(plays_.load(), 0);
  EXPECT_FALSE(log_->has(id_line("started", held)));
  // Removing it again finds nothing, and calls nothing again.
  EXPECT_EQ(queue_->remove(held), SpeechQueue::Removal::Unknown);
  EXPECT_EQ(rec_.outcomes().size(), 1u);
}

TEST_F(QueueControl, EachItemIsQueuedThenStartedThenFinishedWithItsId) {
  const ItemId a = add("line 0.05", "a");
  const ItemId b = add("line 0.05", "b");
  ASSERT_TRUE(log_->wait_for(id_line("finished", b, "played")));
  const auto lines = log_->lines();
  const auto at = [&](const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) - lines.begin();
  };
  for (const ItemId id : {a, b}) {
    EXPECT_LT(at(id_line("queued", id)), at(id_line("started", id)));
    EXPECT_LT(at(id_line("started", id)), at(id_line("finished", id, "played")));
  }
  EXPECT_LT(at(id_line("finished", a, "played")), at(id_line("started", b)));
  EXPECT_NE(a, b);
}

TEST_F(QueueControl, TheHistoryKeepsTheLast50NewestFirstAndWithholdsWhatWasTakenOffTheAir) {
  for (int i = 0; i < 60; ++i) {
    SpeechItem item = SpeechItem::tts("line " + std::to_string(i));
    queue_->note_drop(std::move(item), ItemEnd::QueueFull);
  }
  auto history = queue_->snapshot().history;
  ASSERT_EQ(history.size(), QueueModel::HISTORY);
  EXPECT_EQ(history.front().text, "line 59");
  EXPECT_EQ(history.back().text, "line 10");
  EXPECT_TRUE(std::is_sorted(history.begin(), history.end(),
                             [](const QueueEntry& a, const QueueEntry& b) { return a.id > b.id; }));

  struct Case {
    ItemEnd why;
    bool shown;
  };
  for (const Case c : {Case{ItemEnd::BlockedWord, false}, Case{ItemEnd::Moderation, false},
                       Case{ItemEnd::MutedViewer, false}, Case{ItemEnd::TtsOff, true}}) {
    SCOPED_TRACE(end_name(c.why));
    SpeechItem item = SpeechItem::tts("something rude");
    item.on_done = [](bool) { FAIL() << "a replay is never settled"; };
    const ItemId id = queue_->note_drop(std::move(item), c.why);
    const QueueEntry top = queue_->snapshot().history.front();
    EXPECT_EQ(top.id, id);
    EXPECT_EQ(top.text, c.shown ? "something rude" : "");
    EXPECT_EQ(top.replayable, c.shown);
    EXPECT_EQ(queue_->replay(id) != 0, c.shown);
  }
  queue_->set_paused(true);  // the replayed copy must not reach the worker and its on_done
  EXPECT_EQ(queue_->replay(123456789), 0u);
}

TEST_F(QueueControl, AFullQueueRecordsTheDropAndPlayNextIsRefusedToo) {
  hold_worker();
  for (size_t i = 0; i < SpeechQueue::CAPACITY; ++i) ASSERT_NE(add("line 0.01", "fill"), 0u);
  EXPECT_EQ(add("line 0.01", "late"), 0u);
  EXPECT_EQ(add("line 0.01", "urgent", {}, QueuePosition::Front), 0u);
  const auto history = queue_->snapshot().history;
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0].end, ItemEnd::QueueFull);
  EXPECT_TRUE(history[0].replayable);
  EXPECT_EQ(log_->starting("dropped").size(), 2u);
  EXPECT_TRUE(rec_.wait_status("Twitch: speech queue full, skipped one."));
}

}  // namespace
}  // namespace lirra
