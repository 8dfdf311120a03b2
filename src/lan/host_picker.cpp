#include "lan/host_picker.h"

#include <algorithm>
#include <set>

#include "base/text.h"

namespace lirra::lan {

std::vector<std::pair<std::string, ListedHost>> label_hosts(const std::vector<ListedHost>& hosts) {
  std::vector<std::pair<std::string, ListedHost>> labelled;
  std::set<std::string> taken;
  for (const auto& host : hosts) {
    std::string label = host.name.empty() ? host.host : host.name;
    if (taken.count(label) > 0) label += " (" + host.host + ")";
    taken.insert(label);
    labelled.emplace_back(std::move(label), host);
  }
  return labelled;
}

std::vector<std::string> picker_choices(const std::string& remote_label,
                                        const std::vector<std::string>& discovered) {
  std::vector<std::string> choices{THIS_PC};
  if (!remote_label.empty()) choices.push_back(remote_label);
  for (const auto& label : discovered) {
    if (std::find(choices.begin(), choices.end(), label) == choices.end()) {
      choices.push_back(label);
    }
  }
  choices.emplace_back(MANUAL);
  return choices;
}

std::vector<std::string> keep_choice(std::vector<std::string> choices, const std::string& shown) {
  if (!shown.empty() && std::find(choices.begin(), choices.end(), shown) == choices.end()) {
    choices.insert(choices.begin() + 1, shown);
  }
  return choices;
}

HostPort parse_host_port(const std::string& text) {
  HostPort target;
  const size_t colon = text.find(':');
  target.host = trim(text.substr(0, colon));
  if (colon != std::string::npos) {
    const auto port = parse_int(text.substr(colon + 1));
    if (port && *port > 0 && *port <= 65535) target.port = static_cast<int>(*port);
  }
  return target;
}

}  // namespace lirra::lan
