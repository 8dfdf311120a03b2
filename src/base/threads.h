#pragma once

#include <functional>
#include <string>
#include <thread>

namespace lirra {

// Names the calling thread (Linux keeps 15 characters; the rest is cut there).
void set_thread_name(const std::string& name);

// Starts a joinable thread named `name` running `fn`. An exception escaping `fn` is written to
// standard error and swallowed: no exception leaves a background thread.
std::thread start_thread(std::string name, std::function<void()> fn);

// Starts a detached daemon thread (same rules as start_thread).
void start_daemon(std::string name, std::function<void()> fn);

}  // namespace lirra
