#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "synthesis/engine.h"

namespace lirra::bench {

// A loaded engine that renders nothing: the figures measure what comes before synthesis.
class IdleEngine : public SpeechEngine {
 public:
  bool loaded() const override { return true; }
  std::optional<std::string> device() const override { return "cpu"; }
  int sample_rate() const override { return 48000; }
  void load(const StatusFn&, const FractionFn&, const std::string&) override {}
  AudioClip synthesize(const std::string&, const std::optional<std::filesystem::path>&, double,
                       int) override {
    return {};
  }
};

}  // namespace lirra::bench
