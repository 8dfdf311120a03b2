#pragma once

// Calls go through the table below; the type-checking macros would wrap its members' names.
#ifndef CURL_DISABLE_TYPECHECK
#define CURL_DISABLE_TYPECHECK
#endif
#include <curl/curl.h>

// The libcurl functions the HTTP client and the URL parser call. On Linux they are resolved from
// libcurl.so.4 the first time a program parses a URL or makes a request: libcurl and the twenty
// libraries behind it cost the window about 20 ms at every start, before its first paint, which
// needs none of them. Elsewhere they are the linked functions.
namespace lirra::net::curl {

struct Api {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_reset) easy_reset;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_url) url;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_free) free;
};

// The functions, loaded once per process by the first call (safe from any thread). Throws
// lirra::Error ("cannot load libcurl.so.4 …") on this and every later call when the library or
// one of its functions is missing.
const Api& api();

}  // namespace lirra::net::curl
