// lirra-cli devices, and the playing half of `say --play`: both go through the application's
// own output (audio/sound_output.h).

#include <algorithm>
#include <chrono>
#include <ostream>
#include <thread>

#include "app/cli.h"
#include "audio/sound_output.h"
#include "base/json.h"
#include "base/text.h"
#include "store/config.h"
#include "store/paths.h"

namespace lirra::cli {

namespace {

// The player needs a moment to start before the clip's own length counts.
constexpr double PLAYER_MARGIN_S = 0.5;
// A device clip that has not ended this long after its length is given up on.
constexpr double DEVICE_MARGIN_S = 5.0;

// One field of a tab-separated line.
std::string field(const std::string& text) {
  return printable_device_text(text);
}

std::shared_ptr<SoundOutput> make_output(std::ostream& err) {
  SoundOutputHooks hooks;
  hooks.status = [&err](const std::string& text) { err << "note: " << text << "\n"; };
  hooks.log = [](const std::string& line) { log_event("audio", line); };
  return SoundOutput::create(std::move(hooks));
}

}  // namespace

int run_devices(const Args& args, std::ostream& out, std::ostream& err) {
  const auto output = make_output(err);
  std::string error;
  if (!output->connect(error)) {
    err << "error: no sound server to list devices from: " << one_line(error) << "\n";
    return 1;
  }
  const auto devices = output->devices();
  if (args.json) {
    Json list = Json::array();
    for (const auto& d : devices) {
      list.push_back(Json{{"id", d.id}, {"description", d.description}, {"default", d.is_default}});
    }
    out << dump_json(list) << "\n";
    return 0;
  }
  for (const auto& d : devices) {
    out << field(d.id) << "\t" << field(d.description) << (d.is_default ? "\tdefault" : "") << "\n";
  }
  return 0;
}

int play_said(const std::vector<float>& samples, int rate, const Args& args, std::ostream& err) {
  const auto output = make_output(err);
  std::string device = config::speech_output_device();
  if (args.has("device")) {
    device = args.get("device");
    std::string error;
    if (!output->connect(error)) {
      err << "error: no sound server to play on " << field(device) << ": " << one_line(error)
          << "\n";
      return 1;
    }
    const auto devices = output->devices();
    const bool known = std::any_of(devices.begin(), devices.end(),
                                   [&](const sound::OutputDevice& d) { return d.id == device; });
    if (!device.empty() && !known) {
      err << "error: no output device " << field(device) << " (lirra-cli devices lists them)\n";
      return 1;
    }
  }
  output->set_device(OutputRole::Speech, device);
  if (!output->play(samples, rate, 1.0, OutputRole::Speech)) {
    err << "error: nothing to play with: no sound server, and no pw-play, paplay or aplay (or "
           "set LIRRA_PLAYER)\n";
    return 1;
  }
  const double seconds = rate > 0 ? static_cast<double>(samples.size()) / rate : 0.0;
  if (output->on_device()) {
    // The clip ends with this process: stay until the device has played it.
    output->wait_done(
        std::chrono::milliseconds(static_cast<long>((seconds + DEVICE_MARGIN_S) * 1000)));
    return 0;
  }
  // The player dies with this process: stay until the clip has played.
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds + PLAYER_MARGIN_S));
  return 0;
}

}  // namespace lirra::cli
