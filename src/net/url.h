#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lirra::net {

// Percent-encodes every byte except the unreserved ones (A-Z a-z 0-9 - . _ ~) and those in `keep`.
std::string url_encode(std::string_view text, std::string_view keep = "");

// Percent-encodes a path, keeping its "/" separators.
inline std::string url_encode_path(std::string_view path) {
  return url_encode(path, "/");
}

// Decodes %XX escapes (and '+' as a blank when `plus_is_space`); a malformed escape stays as is.
std::string url_decode(std::string_view text, bool plus_is_space = false);

// A request target split at the first '?': the path (still encoded) and the query without '?'.
struct Target {
  std::string path;
  std::string query;
};
Target split_target(std::string_view target);

// Decoded name/value pairs of a query string ("a=1&b=x+y"), in order.
std::vector<std::pair<std::string, std::string>> parse_query(std::string_view query);

// The first value of `name` in a query string, decoded.
std::optional<std::string> query_value(std::string_view query, std::string_view name);

// The pieces of an absolute URL; the port is the scheme's default when the URL has none.
struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // lower case, without brackets for IPv6
  int port = 0;
  std::string path;   // encoded, "/" at least
  std::string query;  // without '?'
};
std::optional<UrlParts> parse_url(std::string_view url);

// `reference` (absolute, or relative like "/x" or "../y") resolved against the absolute `base`.
std::optional<std::string> resolve_url(std::string_view base, std::string_view reference);

// True when both URLs parse and share scheme, host and port.
bool same_origin(std::string_view a, std::string_view b);

}  // namespace lirra::net
