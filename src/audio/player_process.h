#pragma once

#include "base/process.h"

// A player program that plays one file and exits by itself (afplay, pw-play, paplay, aplay).
// The current player is process-wide state under one lock, which is held only to read and swap
// the reference, never while a process is started or killed.
namespace lirra::playback {

// Stops the current player, then starts this one and makes it current. False when it cannot
// be started.
bool start_player_process(const ProcessSpec& spec) noexcept;

// Kills the current player if it still runs; a player that has already exited is forgotten.
void stop_player_process() noexcept;

}  // namespace lirra::playback
