// Redirects that leave https: a hop down to plain http is refused before anything is sent there;
// a hop that stays on https is followed.

#include <gtest/gtest.h>

#include <atomic>

#include "base/files.h"
#include "net/http_client.h"
#include "net/http_server.h"
#include "support/tls_test_server.h"

namespace lirra::net {
namespace {

namespace http = boost::beast::http;

TEST(HttpsRedirect, ADowngradeToPlainHttpIsRefusedAndAnHttpsHopIsFollowed) {
  std::atomic<int> plain_hits{0};
  HttpServer plain([&](const ServerRequest&) {
    ++plain_hits;
    return ServerResponse::text(200, "plain");
  });
  const unsigned short plain_port = plain.start("127.0.0.1", 0);

  const testing::Certificate cert = testing::make_certificate("IP:127.0.0.1");
  testing::TlsReplyServer* self = nullptr;
  testing::TlsReplyServer tls(cert, [&](const std::string& path) {
    testing::TlsReplyServer::Reply reply;
    if (path == "/final") {
      reply.result(http::status::ok);
      reply.body() = "secure";
      return reply;
    }
    reply.result(http::status::found);
    reply.set(http::field::location,
              path == "/down" ? "http://127.0.0.1:" + std::to_string(plain_port) + "/feed"
                              : self->url("/final"));
    return reply;
  });
  self = &tls;
  const TempDir dir;
  const auto ca = dir.path() / "ca.pem";
  write_file_atomic(ca, cert.cert_pem);

  HttpRequest down;
  down.url = tls.url("/down");
  down.ca_file = ca;
  try {
    http_send(down);
    ADD_FAILURE() << "followed a redirect to plain http";
  } catch (const HttpError& e) {
    EXPECT_EQ(e.kind(), HttpErrorKind::Other);
    EXPECT_NE(std::string(e.what()).find("from https to plain http"), std::string::npos)
        << e.what();
  }
  EXPECT_EQ(plain_hits, 0);

  HttpRequest across = down;
  across.url = tls.url("/across");
  const HttpResponse reply = http_send(across);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "secure");
  EXPECT_EQ(reply.redirects, 1);
}

}  // namespace
}  // namespace lirra::net
