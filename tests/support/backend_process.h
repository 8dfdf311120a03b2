#pragma once

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/json.h"
#include "base/process.h"
#include "base/text.h"
#include "built_app.h"
#include "net/http_client.h"
#include "net/url.h"

// Our lirra-backend started on 127.0.0.1 port 0 for one test, with its first output lines read
// back (the address and, with --dev, the admin token).
namespace lirra::testing {

inline std::filesystem::path backend_program() {
  return app_dir() / "bin" / "lirra-backend";
}

class BackendProcess {
 public:
  explicit BackendProcess(bool dev = true, std::filesystem::path db = {},
                          std::vector<std::string> extra_args = {})
      : db_(db.empty() ? dir_.path() / "backend.sqlite3" : std::move(db)) {
    const auto out = dir_.path() / "stdout.txt";
    err_ = dir_.path() / "stderr.txt";
    std::string command = "exec '" + backend_program().string() + "' --listen 127.0.0.1:0 --db '" +
                          db_.string() + "'";
    if (dev) command += " --dev";
    for (const auto& a : extra_args) command += " '" + a + "'";
    command += " >'" + out.string() + "' 2>'" + err_.string() + "'";
    ProcessSpec spec;
    spec.program = "/bin/sh";
    spec.args = {"-c", command};
    process_ = ChildProcess::start(spec);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const std::string prefix = "lirra-backend listening on ";
    while (std::chrono::steady_clock::now() < deadline) {
      const std::string text = read_file(out).value_or("");
      // Complete lines only: the last one may still be half written.
      const auto last_newline = text.rfind('\n');
      const auto lines = last_newline == std::string::npos
                             ? std::vector<std::string>{}
                             : split_lines(std::string_view(text).substr(0, last_newline));
      if (!lines.empty() && lines[0].starts_with(prefix) && (!dev || lines.size() > 1)) {
        base_url_ = lines[0].substr(prefix.size());
        if (dev) admin_token_ = lines[1].substr(std::string("admin token: ").size());
        return;
      }
      if (!process_->running()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    throw std::runtime_error("lirra-backend did not start: " + read_file(err_).value_or(""));
  }

  const std::string& base_url() const { return base_url_; }
  const std::string& admin_token() const { return admin_token_; }
  const std::filesystem::path& db() const { return db_; }
  std::string stderr_text() const { return read_file(err_).value_or(""); }
  ChildProcess& process() { return *process_; }

  // A development route with the admin token; the reply's status and decoded body.
  std::pair<int, Json> dev(const std::string& method, const std::string& path,
                           const Json& body = nullptr) const {
    return call(method, path, admin_token_, body);
  }

  std::pair<int, Json> call(const std::string& method, const std::string& path,
                            const std::string& token, const Json& body = nullptr) const {
    net::HttpRequest request;
    request.method = method;
    request.url = base_url_ + path;
    if (!token.empty()) request.headers.set("Authorization", "Bearer " + token);
    if (!body.is_null()) {
      request.body = body.dump();
      request.headers.set("Content-Type", "application/json");
    }
    const auto response = net::http_send(request);
    return {response.status, parse_json(response.body).value_or(Json(response.body))};
  }

  // Sends SIGTERM and waits; the exit code, or nullopt when it did not stop.
  std::optional<int> terminate(std::chrono::milliseconds wait = std::chrono::seconds(20)) {
    ::kill(process_->pid(), SIGTERM);
    return process_->wait_for(wait);
  }

 private:
  TempDir dir_;
  std::filesystem::path db_;
  std::filesystem::path err_;
  std::unique_ptr<ChildProcess> process_;
  std::string base_url_;
  std::string admin_token_;
};

// The value of a hidden form field on a page we serve, or "" when it is not there.
inline std::string hidden_field(const std::string& page, const std::string& name) {
  const std::string marker = "name=\"" + name + "\" value=\"";
  const auto at = page.find(marker);
  if (at == std::string::npos) return {};
  const auto start = at + marker.size();
  return page.substr(start, page.find('"', start) - start);
}

// What a browser does with a sign-in link: loads the page, types the channel name and submits
// the form with its hidden fields. The reply to the submission.
inline net::HttpResponse approve_in_browser(const std::string& sign_in_url,
                                            const std::string& login) {
  const auto page = net::http_get(sign_in_url);
  if (page.status != 200 || page.body.find("action=\"/oauth/approve\"") == std::string::npos) {
    throw std::runtime_error("no sign-in form at " + sign_in_url + ": " + page.body);
  }
  const auto parts = net::parse_url(sign_in_url);
  const std::string origin = "http://" + parts->host + ":" + std::to_string(parts->port);
  std::string form = "login=" + net::url_encode(login);
  for (const char* field : {"pair", "service", "form_token"}) {
    form += std::string("&") + field + "=" + net::url_encode(hidden_field(page.body, field));
  }
  return net::http_post(origin + "/oauth/approve", form, "application/x-www-form-urlencoded");
}

}  // namespace lirra::testing
