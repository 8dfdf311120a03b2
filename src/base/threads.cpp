#include "base/threads.h"

#include <pthread.h>

#include <cstdio>
#include <exception>

namespace lirra {

void set_thread_name(const std::string& name) {
  ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
}

std::thread start_thread(std::string name, std::function<void()> fn) {
  return std::thread([name = std::move(name), fn = std::move(fn)] {
    set_thread_name(name);
    try {
      fn();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: %s\n", name.c_str(), e.what());
    } catch (...) {
      std::fprintf(stderr, "%s: unknown failure\n", name.c_str());
    }
  });
}

void start_daemon(std::string name, std::function<void()> fn) {
  start_thread(std::move(name), std::move(fn)).detach();
}

}  // namespace lirra
