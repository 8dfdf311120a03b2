#pragma once

#include <map>
#include <string>
#include <vector>

// The labels of action ids that the Rewards and Bits alerts windows show and offer.
namespace lirra::action_labels {

inline constexpr const char* DEFAULT_VOICE_LABEL = "Default voice";

// "Default voice", "Voice: {name}", "Sound: {name}", "Media: {name}"; anything else is the id
// itself, or "?" when it is empty.
std::string label_of(const std::string& action);

struct Options {
  std::vector<std::string> labels;            // in offer order
  std::map<std::string, std::string> action;  // label -> action id
};

// "Default voice", then each voice, sound and media alert by name, in library order.
Options action_options(const std::vector<std::string>& voices,
                       const std::vector<std::string>& sounds,
                       const std::vector<std::string>& media);

// The action id of a chosen label; "voice:" for a label that is not offered.
std::string action_of(const Options& options, const std::string& label);

}  // namespace lirra::action_labels
