// Serves the caption page from the real overlay server for the browser tests, and pushes what the
// test asks for on standard input, one JSON command a line:
//   {"op": "speak", "text": "...", "duration": 2.0, "audio": 1.5, "label": "...", "kind": "cheer"}
//   {"op": "media", "path": "...", "kind": "video", "pos": "center", "size": 0, "duration": 0,
//    "audio": 1.0, "muted": false}
//   {"op": "style", "changes": {"reveal": "typewriter"}}
//   {"op": "clear"}
// "audio" is the length of a generated tone in seconds. Prints "URL <address>" once serving and
// "OK <open pages>" after each command.

#include <cmath>
#include <iostream>
#include <numbers>
#include <string>
#include <vector>

#include "audio/wav.h"
#include "base/json.h"
#include "overlay/overlay_server.h"
#include "overlay/port_holder.h"

namespace {

using lirra::Json;

std::optional<std::string> tone(const Json& command) {
  const auto it = command.find("audio");
  if (it == command.end() || !it->is_number()) return std::nullopt;
  constexpr int RATE = 16000;
  std::vector<float> samples(static_cast<size_t>(it->get<double>() * RATE));
  for (size_t i = 0; i < samples.size(); ++i) {
    samples[i] = 0.2f * static_cast<float>(std::sin(2 * std::numbers::pi * 440.0 * i / RATE));
  }
  return lirra::encode_wav(samples, RATE);
}

std::optional<std::string> text_or_none(const Json& command, const char* key) {
  const auto it = command.find(key);
  if (it == command.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

int main() {
  int base = lirra::overlay::DEFAULT_PORT;
  {
    // Ports that were free a moment ago; a clash only moves the server up.
    const lirra::testing::PortHolder probe(lirra::overlay::PORT_ATTEMPTS);
    base = probe.first();
  }
  lirra::overlay::OverlayServer server(base);
  server.start();
  std::cout << "URL " << server.url() << std::endl;

  std::string line;
  while (std::getline(std::cin, line)) {
    const Json command = lirra::parse_json(line).value_or(Json::object());
    const std::string op = command.value("op", "");
    try {
      if (op == "speak") {
        server.speak(command.value("text", ""), command.value("duration", 0.0), tone(command),
                     text_or_none(command, "label"), text_or_none(command, "kind"));
      } else if (op == "media") {
        server.show_media({.file_path = command.value("path", ""),
                           .kind = command.value("kind", "image"),
                           .position = command.value("pos", "center"),
                           .size = command.value("size", 40),
                           .duration = command.value("duration", 5.0),
                           .audio = tone(command),
                           .muted = command.value("muted", false)});
      } else if (op == "style") {
        server.set_style(command.value("changes", Json::object()));
      } else if (op == "clear") {
        server.clear();
      }
    } catch (const std::exception& e) {
      std::cout << "ERROR " << e.what() << std::endl;
      continue;
    }
    std::cout << "OK " << server.client_count() << std::endl;
  }
  return 0;
}
