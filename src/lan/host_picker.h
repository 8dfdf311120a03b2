#pragma once

#include <string>
#include <utility>
#include <vector>

#include "lan/discovery.h"
#include "lan/synth_server.h"

// What the "Synthesize on:" picker offers, worked out without any widget.
namespace lirra::lan {

// Each host's picker label, newest first: its name; "{name} ({address})" when a host heard more
// recently already holds that name; "{name} ({address}:{port})" for a second host on one machine.
// Labels are unique.
std::vector<std::pair<std::string, ListedHost>> label_hosts(const std::vector<ListedHost>& hosts);

// "This PC", the current remote label (when there is one), each discovered label not already
// there, "Manual...".
std::vector<std::string> picker_choices(const std::string& remote_label,
                                        const std::vector<std::string>& discovered);

// The choices with `shown` in second place when it is not among them, so a refresh never
// changes the selection under the user.
std::vector<std::string> keep_choice(std::vector<std::string> choices, const std::string& shown);

struct HostPort {
  std::string host;
  int port = DEFAULT_PORT;
};

// "HOST" or "HOST:PORT", split at the first colon and trimmed; a missing or unreadable port is
// 8765. An empty host means nothing usable was typed.
HostPort parse_host_port(const std::string& text);

inline constexpr const char* THIS_PC = "This PC";
inline constexpr const char* MANUAL = "Manual...";

}  // namespace lirra::lan
