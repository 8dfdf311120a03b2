#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>

namespace lirra {

// What the main status line shows. A routine text replaces the line at once. A notice (Fast mode
// gave up or recovered, hotkeys that did not register) holds the line for at least HOLD, so it
// cannot flash by under the next "Done.": routine texts that come meanwhile go to the line's
// tooltip at once and onto the line when the hold ends, the newest one winning. Notices take
// their turns. Pure bookkeeping: the caller passes the time and applies the changes.
class StatusLine {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds HOLD{5000};
  static constexpr std::size_t MAX_WAITING_NOTICES = 8;

  // What the view is told, in this order: a new line (which clears the tooltip), then a tooltip.
  struct Change {
    std::optional<std::string> text;
    std::optional<std::string> tooltip;
  };

  Change routine(const std::string& text, Clock::time_point now);
  // The tooltip of the routine text last passed (it waits with that text during a hold).
  Change routine_tooltip(const std::string& tooltip, Clock::time_point now);
  Change notice(const std::string& text, Clock::time_point now);
  // Ends a hold whose time is up: the next notice, else the routine text that waited.
  Change expire(Clock::time_point now);

  // When the current hold ends; nullopt when nothing holds the line.
  std::optional<Clock::time_point> held_until() const { return hold_end_; }

 private:
  bool holding() const { return hold_end_.has_value(); }
  Change show_notice(std::string text, Clock::time_point now);

  std::optional<Clock::time_point> hold_end_;
  std::string shown_notice_;
  std::deque<std::string> notices_;  // waiting their turn
  std::optional<std::string> routine_;
  std::optional<std::string> routine_tooltip_;
};

}  // namespace lirra
