#pragma once

namespace lirra {

// This process's id.
long current_process_id() noexcept;

// True while a process with this id exists (also one we may not signal); false for ids <= 0.
bool process_alive(long pid) noexcept;

}  // namespace lirra
