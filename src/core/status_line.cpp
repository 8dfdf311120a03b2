#include "core/status_line.h"

namespace lirra {

StatusLine::Change StatusLine::routine(const std::string& text, Clock::time_point now) {
  Change change = expire(now);
  if (!holding()) return {text, std::nullopt};
  routine_ = text;
  routine_tooltip_.reset();
  change.tooltip = text;
  return change;
}

StatusLine::Change StatusLine::routine_tooltip(const std::string& tooltip, Clock::time_point now) {
  Change change = expire(now);
  if (!holding()) {
    change.tooltip = tooltip;
    return change;
  }
  if (routine_) routine_tooltip_ = tooltip;
  return change;
}

StatusLine::Change StatusLine::notice(const std::string& text, Clock::time_point now) {
  Change change = expire(now);
  if (!holding()) return show_notice(text, now);
  // The same problem reported again (hotkeys applied twice) is one notice.
  const bool repeated = notices_.empty() ? text == shown_notice_ : text == notices_.back();
  if (!repeated) {
    if (notices_.size() == MAX_WAITING_NOTICES) notices_.pop_front();
    notices_.push_back(text);
  }
  return change;
}

StatusLine::Change StatusLine::expire(Clock::time_point now) {
  Change change;
  while (hold_end_ && now >= *hold_end_) {
    if (!notices_.empty()) {
      change = show_notice(std::move(notices_.front()), now);
      notices_.pop_front();
      continue;
    }
    hold_end_.reset();
    shown_notice_.clear();
    if (routine_) change = {std::move(routine_), std::move(routine_tooltip_)};
    routine_.reset();
    routine_tooltip_.reset();
  }
  return change;
}

StatusLine::Change StatusLine::show_notice(std::string text, Clock::time_point now) {
  hold_end_ = now + HOLD;
  shown_notice_ = text;
  // A routine text still waiting stays within reach in the tooltip.
  return {std::move(text), routine_};
}

}  // namespace lirra
