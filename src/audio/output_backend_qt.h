#pragma once

#include <memory>

#include "audio/output_backend.h"

namespace lirra::sound {

// Qt Multimedia's QAudioSink on a device from QMediaDevices (WASAPI on Windows, Core Audio on
// macOS, PulseAudio elsewhere), driven from a thread of its own with an event loop. Needs a
// QCoreApplication (or QApplication) in the process; connect() fails without one.
std::unique_ptr<OutputBackend> make_qt_backend();

}  // namespace lirra::sound
