// libcurl opened at run time (Linux).
#include <dlfcn.h>

#include <memory>
#include <string>

#include "base/error.h"
#include "net/curl_api.h"

namespace lirra::net::curl {

namespace {

// The library's stable ABI name (major version 4 since 2007).
constexpr const char* LIBRARY = "libcurl.so.4";

struct CloseLibrary {
  void operator()(void* handle) const { ::dlclose(handle); }
};

std::string loader_error() {
  const char* reason = ::dlerror();
  return std::string("cannot load ") + LIBRARY + " (" + (reason ? reason : "unknown reason") + ")";
}

template <class Function>
void resolve(void* library, const char* name, Function& slot) {
  slot = reinterpret_cast<Function>(::dlsym(library, name));
  if (slot == nullptr)
    throw Error(std::string("cannot load ") + LIBRARY + " (" + name + " missing)");
}

Api load_api() {
  std::unique_ptr<void, CloseLibrary> library(::dlopen(LIBRARY, RTLD_NOW | RTLD_LOCAL));
  if (!library) throw Error(loader_error());
  Api api{};
  resolve(library.get(), "curl_global_init", api.global_init);
  resolve(library.get(), "curl_easy_init", api.easy_init);
  resolve(library.get(), "curl_easy_cleanup", api.easy_cleanup);
  resolve(library.get(), "curl_easy_reset", api.easy_reset);
  resolve(library.get(), "curl_easy_setopt", api.easy_setopt);
  resolve(library.get(), "curl_easy_perform", api.easy_perform);
  resolve(library.get(), "curl_easy_getinfo", api.easy_getinfo);
  resolve(library.get(), "curl_easy_strerror", api.easy_strerror);
  resolve(library.get(), "curl_slist_append", api.slist_append);
  resolve(library.get(), "curl_slist_free_all", api.slist_free_all);
  resolve(library.get(), "curl_url", api.url);
  resolve(library.get(), "curl_url_cleanup", api.url_cleanup);
  resolve(library.get(), "curl_url_set", api.url_set);
  resolve(library.get(), "curl_url_get", api.url_get);
  resolve(library.get(), "curl_free", api.free);
  // Handles made by it live until the process ends.
  (void)library.release();
  return api;
}

struct Loaded {
  Api api{};
  std::string failure;  // empty when `api` is complete
};

}  // namespace

const Api& api() {
  static const Loaded LOADED = [] {
    try {
      return Loaded{load_api(), {}};
    } catch (const Error& e) {
      return Loaded{Api{}, e.what()};
    }
  }();
  if (!LOADED.failure.empty()) throw Error(LOADED.failure);
  return LOADED.api;
}

}  // namespace lirra::net::curl
