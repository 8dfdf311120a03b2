#include "lan/host_picker.h"

#include <algorithm>
#include <set>

#include "base/text.h"

namespace lirra::lan {

std::vector<std::pair<std::string, ListedHost>> label_hosts(const std::vector<ListedHost>& hosts) {
  std::vector<std::pair<std::string, ListedHost>> labelled;
  std::set<std::string> taken;
  for (const auto& host : hosts) {
    const std::string name = host.name.empty() ? host.host : host.name;
    bool same_name = false, same_machine = false;
    for (const auto& [label, earlier] : labelled) {
      if ((earlier.name.empty() ? earlier.host : earlier.name) != name) continue;
      same_name = true;
      same_machine = same_machine || earlier.host == host.host;
    }
    // Another machine under the same name shows its address; another host on the same machine
    // its address and port.
    std::string label = name;
    if (same_machine) {
      label += " (" + host.host + ":" + std::to_string(host.port) + ")";
    } else if (same_name) {
      label += " (" + host.host + ")";
    }
    // A name made up to look like another host's label still gets a label of its own.
    const std::string base = label;
    for (int n = 2; taken.count(label) > 0; ++n) label = base + " #" + std::to_string(n);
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
