// libcurl linked with the program (Windows, macOS).
#include "net/curl_api.h"

namespace lirra::net::curl {

const Api& api() {
  static const Api API{&::curl_global_init,    &::curl_easy_init,     &::curl_easy_cleanup,
                       &::curl_easy_reset,     &::curl_easy_setopt,   &::curl_easy_perform,
                       &::curl_easy_getinfo,   &::curl_easy_strerror, &::curl_slist_append,
                       &::curl_slist_free_all, &::curl_url,           &::curl_url_cleanup,
                       &::curl_url_set,        &::curl_url_get,       &::curl_free};
  return API;
}

}  // namespace lirra::net::curl
