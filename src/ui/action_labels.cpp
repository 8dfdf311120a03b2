#include "ui/action_labels.h"

#include "stream/backend_client.h"

namespace lirra::action_labels {

std::string label_of(const std::string& action) {
  const stream::ParsedAction parsed = stream::parse_action(action);
  if (!parsed.kind) return action.empty() ? "?" : action;
  if (*parsed.kind == "voice") {
    return parsed.name.empty() ? DEFAULT_VOICE_LABEL : "Voice: " + parsed.name;
  }
  if (*parsed.kind == "sound") return "Sound: " + parsed.name;
  return "Media: " + parsed.name;
}

Options action_options(const std::vector<std::string>& voices,
                       const std::vector<std::string>& sounds,
                       const std::vector<std::string>& media) {
  Options options;
  const auto offer = [&](const std::string& action) {
    const std::string label = label_of(action);
    options.labels.push_back(label);
    options.action[label] = action;
  };
  offer("voice:");
  for (const auto& name : voices) offer("voice:" + name);
  for (const auto& name : sounds) offer("sound:" + name);
  for (const auto& name : media) offer("media:" + name);
  return options;
}

std::string action_of(const Options& options, const std::string& label) {
  const auto it = options.action.find(label);
  return it == options.action.end() ? "voice:" : it->second;
}

}  // namespace lirra::action_labels
