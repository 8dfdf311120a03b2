// The audio output: the device each role plays on, chosen in Settings and kept by stable id.

#include "core/app_state.h"
#include "core/lirra_app.h"
#include "store/config.h"
#include "store/paths.h"
#include "store/settings.h"

namespace lirra {

namespace {

const char* setting_of(OutputRole role) {
  return role == OutputRole::Speech ? "speech_output_device" : "alerts_output_device";
}

}  // namespace

void LirraApp::_init_output() {
  State& s = *state_;
  const GuardedPoster poster(s.seams.post, state_);
  SoundOutputHooks hooks;
  hooks.status = [this, poster](const std::string& text) {
    poster([this, text] { _set_status(text); });
  };
  hooks.log = [](const std::string& line) { log_event("audio", line); };
  hooks.devices_changed = [this, poster] {
    poster([this] {
      if (state_->view) state_->view->output_devices_changed();
    });
  };
  s.sound = s.seams.make_sound_output ? s.seams.make_sound_output(std::move(hooks))
                                      : SoundOutput::create(std::move(hooks));
  s.sound->set_device(OutputRole::Speech, config::speech_output_device());
  s.sound->set_device(OutputRole::Alerts, config::alerts_output_device());
}

std::vector<sound::OutputDevice> LirraApp::output_devices() const {
  return state_->sound->devices();
}

std::string LirraApp::output_device(OutputRole role) const {
  return state_->sound->device(role);
}

std::string LirraApp::output_device_label(const std::string& id) const {
  return state_->sound->describe(id);
}

void LirraApp::_on_output_device(OutputRole role, const std::string& id) {
  settings::set(setting_of(role), id);
  state_->sound->set_device(role, id);
}

}  // namespace lirra
