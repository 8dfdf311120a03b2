// libFuzzer target: a stream frame into an event, and an event through chat cleaning, a template
// and the frame split. The input is "TEMPLATE\nFRAME".
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/json.h"
#include "base/text.h"
#include "stream/chat_cleaning.h"
#include "stream/framing.h"
#include "stream/templates.h"
#include "stream/viewer_event.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto newline = input.find('\n');
  const std::string_view templ = input.substr(0, newline);
  const std::string_view frame =
      newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);

  auto event = lirra::stream::sample_event("chat");
  if (const auto msg = lirra::parse_json(frame)) {
    if (const auto mapped = lirra::stream::event_from_message(*msg)) {
      check(lirra::stream::is_event_kind(mapped->kind));
      event = *mapped;
      event.message = event.message.value_or(std::string(templ));
    }
  }
  if (const auto cleaned = lirra::stream::clean_chat(event, lirra::stream::ChatRules::defaults())) {
    check(lirra::is_valid_utf8(*cleaned));
    check(cleaned->size() <= 3 * event.message.value_or("").size() + 16);
  }
  const std::string line = lirra::stream::fill_template(templ, event);
  // A template without braces is its own reading.
  if (templ.find_first_of("{}") == std::string_view::npos) check(line == templ);
  const auto parts = lirra::stream::frame_split(line, event.message.value_or(""));
  check(parts.size() <= 3);
  for (const auto& part : parts) check(!part.empty());
  lirra::stream::cooldown_notice(templ, static_cast<double>(size) / 7.0);
  return 0;
}
