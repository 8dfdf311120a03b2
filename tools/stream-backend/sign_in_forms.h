#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>

namespace lirra::backend {

// Anti-forgery tokens for the sign-in page: each page served for a pairing id carries a fresh
// random token, and an approval counts only with the token of that pairing's latest page, so
// another site cannot post an approval in the streamer's browser. Tokens expire, are used
// once, and only the newest `capacity` pages are remembered.
class SignInForms {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::minutes LIFETIME{15};

  explicit SignInForms(std::size_t capacity = 1000) : capacity_(capacity) {}

  // A new token for a page of this pairing id (an earlier page's token no longer counts).
  std::string issue(const std::string& pair_id);

  // True, once, when `token` is the live token of this pairing id's page.
  bool redeem(const std::string& pair_id, const std::string& token);

 private:
  struct Issued {
    std::string token;
    Clock::time_point at;
  };
  void forget_expired(Clock::time_point now);

  const std::size_t capacity_;
  std::mutex mutex_;
  std::map<std::string, Issued> issued_;
};

}  // namespace lirra::backend
