#include "stream/templates.h"

#include <algorithm>
#include <cmath>

#include "base/text.h"

namespace lirra::stream {

namespace {

std::string number_or_empty(const std::optional<std::int64_t>& value) {
  return value ? std::to_string(*value) : std::string();
}

std::string field_value(std::string_view name, const ViewerEvent& evt) {
  if (name == "user") return evt.user;
  if (name == "message") return evt.message ? trim(*evt.message) : std::string();
  if (name == "bits") return number_or_empty(evt.bits);
  if (name == "months") return number_or_empty(evt.months);
  if (name == "tier") return _tier_label(evt.tier);
  if (name == "reward") return evt.reward.value_or("");
  if (name == "amount") return evt.amount.value_or("");
  if (name == "currency") return evt.currency.value_or("");
  return {};  // a template may name fields an event lacks
}

bool all_digits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::optional<std::string> default_template(std::string_view kind) {
  for (const auto& [k, templ] : DEFAULT_TEMPLATES) {
    if (k == kind) return templ;
  }
  return std::nullopt;
}

std::string migrate_template(std::string_view kind, const std::optional<std::string>& saved) {
  if (!saved) return default_template(kind).value_or("");
  if (kind == "redemption" &&
      std::ranges::any_of(LEGACY_REDEMPTION_TEMPLATES,
                          [&](const char* legacy) { return *saved == legacy; })) {
    return default_template(kind).value_or("");
  }
  return *saved;
}

std::string _tier_label(const std::optional<std::string>& tier) {
  if (!tier) return {};
  if (*tier == "1000") return "1";
  if (*tier == "2000") return "2";
  if (*tier == "3000") return "3";
  return *tier;
}

std::string fill_template(std::string_view templ, const ViewerEvent& evt) {
  std::string out;
  out.reserve(templ.size() + 64);
  for (size_t i = 0; i < templ.size(); ++i) {
    const char c = templ[i];
    if (c == '}') {
      if (i + 1 < templ.size() && templ[i + 1] == '}') {
        out += '}';
        ++i;
        continue;
      }
      return std::string(templ);  // a lone closing brace
    }
    if (c != '{') {
      out += c;
      continue;
    }
    if (i + 1 < templ.size() && templ[i + 1] == '{') {
      out += '{';
      ++i;
      continue;
    }
    const size_t close = templ.find_first_of("{}", i + 1);
    if (close == std::string_view::npos || templ[close] == '{') return std::string(templ);
    const std::string_view field = templ.substr(i + 1, close - i - 1);
    // A conversion, format spec, attribute or index after the name is ignored.
    const std::string_view name = field.substr(0, field.find_first_of("!:.["));
    if (name.empty() || all_digits(name)) return std::string(templ);
    out += field_value(name, evt);
    i = close;
  }
  return out;
}

std::string cooldown_notice(std::string_view templ, double remaining_s) {
  const double rounded = std::isfinite(remaining_s) ? std::ceil(remaining_s) : 1.0;
  const long long seconds = std::max(1LL, static_cast<long long>(std::min(rounded, 1e15)));
  const std::string value = std::to_string(seconds);
  static constexpr std::string_view PLACEHOLDER = "{seconds}";
  std::string out;
  size_t from = 0;
  for (size_t at; (at = templ.find(PLACEHOLDER, from)) != std::string_view::npos;) {
    out.append(templ.substr(from, at - from));
    out += value;
    from = at + PLACEHOLDER.size();
  }
  out.append(templ.substr(from));
  return out;
}

}  // namespace lirra::stream
