#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "stream/viewer_event.h"

// The per-kind wording of events: default templates, their upgrade rule and the filler.
namespace lirra::stream {

// One template per kind except "extension", in the order the panels list them.
inline constexpr std::array<std::pair<const char*, const char*>, 7> DEFAULT_TEMPLATES{{
    {"chat", "{user} says: {message}"},
    {"redemption", "{user} redeemed {reward}"},
    {"cheer", "{user} cheered {bits} bits: {message}"},
    {"sub", "{user} subscribed for {months} months! {message}"},
    {"follow", "{user} is now following!"},
    {"superchat", "{user} sent a Super Chat of {amount}: {message}"},
    {"member", "{user} is now a member! {message}"},
}};

// Earlier defaults of the redemption template, upgraded when found unchanged.
inline constexpr std::array<const char*, 2> LEGACY_REDEMPTION_TEMPLATES{
    "{user} redeemed a reward: {message}", "{user} lunasti palkinnon: {message}"};

inline constexpr std::array<const char*, 8> TEMPLATE_FIELDS{
    "user", "message", "bits", "months", "tier", "reward", "amount", "currency"};

inline constexpr const char* DEFAULT_CHAT_COOLDOWN_NOTICE =
    "The !tts command is on cooldown, try again in {seconds}s.";

// The kind's default template; nullopt for "extension" and unknown kinds.
std::optional<std::string> default_template(std::string_view kind);

// The template to use given what is stored (nullopt: nothing ever stored).
std::string migrate_template(std::string_view kind, const std::optional<std::string>& saved);

// "1000" -> "1", "2000" -> "2", "3000" -> "3"; absent -> ""; anything else unchanged.
std::string _tier_label(const std::optional<std::string>& tier);

// Fills placeholders in one left-to-right pass. Values are inserted literally and never scanned,
// so a viewer's own braces stay as typed. A malformed template comes back unchanged.
std::string fill_template(std::string_view templ, const ViewerEvent& evt);

// Every "{seconds}" replaced by the remaining time rounded up (at least 1); nothing else is read.
std::string cooldown_notice(std::string_view templ, double remaining_s);

}  // namespace lirra::stream
