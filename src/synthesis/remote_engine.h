#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "synthesis/engine.h"
#include "synthesis/engine_factory.h"

namespace lirra {

// The LAN synthesis protocol version: the host's health reply and its advert carry it, and a
// client refuses a host whose version differs.
inline constexpr int REMOTE_PROTO = 1;

// A host's name, as its advert or its health reply gives it, is shown cut to this many
// characters (and without control characters, display_text).
inline constexpr size_t HOST_NAME_MAX_CHARS = 64;

// The longest line, in characters, that a client sends and a host renders: four times the
// longest chat line the app speaks (500), room for a long typed paragraph. A client refuses a
// longer line itself; a host answers it with 413.
inline constexpr size_t MAX_REMOTE_TEXT_CHARS = 2000;

// The largest reply a client takes for a line of `chars` characters from a host at
// `sample_rate`: the WAV of the longest clip such a line can give (0.5 s of speech per
// character, at least a minute; 16-bit mono at the rate, counted as at least 48 kHz and at most
// 96 kHz) plus 64 KiB for the WAV and HTTP headers.
std::uint64_t max_remote_reply_bytes(size_t chars, int sample_rate);

// The engine that synthesizes on another machine of the local network (backend "remote"). It
// holds no model: load() checks that the host answers, is a Lirra host and speaks REMOTE_PROTO;
// synthesize() posts the text and the reference clip and decodes the WAV that comes back.
// Host, port and pairing code come from LIRRA_REMOTE_HOST, LIRRA_REMOTE_PORT and LIRRA_REMOTE_KEY
// as they are at construction.
class RemoteEngine : public SpeechEngine {
 public:
  static constexpr int DEFAULT_SAMPLE_RATE = 48000;

  explicit RemoteEngine(EngineTimeouts timeouts = engine_timeouts());

  bool loaded() const override { return loaded_; }
  std::optional<std::string> device() const override { return device_; }
  int sample_rate() const override { return sample_rate_; }

  // `fraction` is never called and `device` is ignored: the host decides its own.
  void load(const StatusFn& status, const FractionFn& fraction,
            const std::string& device = "cpu") override;

  AudioClip synthesize(const std::string& text,
                       const std::optional<std::filesystem::path>& ref_wav_path,
                       double cfg_value = 2.0, int timesteps = 10) override;

  const std::string& host() const { return host_; }
  int port() const { return port_; }
  // The host's own name once loaded, the host text before.
  const std::string& name() const { return name_; }

 private:
  std::string base_url() const;
  std::string where() const;
  const std::string& reference_bytes(const std::filesystem::path& path);

  // The last reference clip read, kept while its file is unchanged: a streamer speaks line after
  // line in one voice, and rereading the clip for each would cost more than the transfer.
  struct CachedReference {
    std::filesystem::path path;
    std::uintmax_t size = 0;
    std::filesystem::file_time_type modified;
    std::string bytes;
  };

  EngineTimeouts timeouts_;
  std::string host_;
  int port_ = 0;
  std::string key_;
  std::string name_;
  std::optional<std::string> device_;
  bool loaded_ = false;
  int sample_rate_ = DEFAULT_SAMPLE_RATE;
  std::optional<CachedReference> reference_;
};

// A connection failure to `where` in plain language: the name did not resolve, the host did not
// answer in time, or nothing accepted the connection.
std::string friendly_remote_error(const std::string& where, const std::exception& error);

}  // namespace lirra
