// wss:// against a TLS WebSocket server on 127.0.0.1 with a throwaway self-signed certificate:
// trusted, it connects and receives; untrusted or issued for another host, it is refused.

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <memory>
#include <thread>

#include "base/files.h"
#include "net/websocket_client.h"
#include "support/tls_test_server.h"

namespace lirra::net {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

using testing::Certificate;
using testing::make_certificate;

// Accepts TLS WebSocket connections on 127.0.0.1, greets each with "hello over tls" and reads
// until the client leaves.
class TlsWebSocketServer {
 public:
  explicit TlsWebSocketServer(const Certificate& cert) {
    tls_.use_certificate_chain(asio::buffer(cert.cert_pem));
    tls_.use_private_key(asio::buffer(cert.key_pem), ssl::context::pem);
    acceptor_.open(tcp::v4());
    acceptor_.bind({asio::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] { serve(); });
  }
  ~TlsWebSocketServer() {
    asio::post(ioc_, [this] {
      beast::error_code ignored;
      acceptor_.close(ignored);
    });
    thread_.join();
  }
  std::string url(const std::string& host = "127.0.0.1") const {
    return "wss://" + host + ":" + std::to_string(port_) + "/stream";
  }

 private:
  void serve() {
    while (true) {
      tcp::socket socket(ioc_);
      beast::error_code ec;
      acceptor_.async_accept(socket, [&](beast::error_code e) { ec = e; });
      ioc_.restart();
      ioc_.run();
      if (ec) return;  // closed
      try {
        beast::websocket::stream<beast::ssl_stream<tcp::socket>> ws(std::move(socket), tls_);
        ws.next_layer().handshake(ssl::stream_base::server);
        ws.accept();
        ws.text(true);
        ws.write(asio::buffer(std::string("hello over tls")));
        beast::flat_buffer buffer;
        while (true) ws.read(buffer);
      } catch (const std::exception&) {
        // a refused handshake or the client leaving
      }
    }
  }

  asio::io_context ioc_;
  ssl::context tls_{ssl::context::tls_server};
  tcp::acceptor acceptor_{ioc_};
  unsigned short port_ = 0;
  std::thread thread_;
};

class WebSocketTls : public ::testing::Test {
 protected:
  std::filesystem::path write_ca(const Certificate& cert, const std::string& name) {
    write_file_atomic(dir_.path() / name, cert.cert_pem);
    return dir_.path() / name;
  }
  TempDir dir_;
};

TEST_F(WebSocketTls, TrustedCertificateConnectsAndReceives) {
  const Certificate cert = make_certificate("IP:127.0.0.1,DNS:localhost");
  const TlsWebSocketServer server(cert);
  WebSocketOptions options;
  options.ca_file = write_ca(cert, "ca.pem");
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    WebSocketClient ws;
    ws.connect(server.url(host), options);
    EXPECT_EQ(ws.receive(10s), "hello over tls");
    ws.send("bye");
  }
}

TEST_F(WebSocketTls, UntrustedOrWrongHostCertificatesAreRefused) {
  const auto refusal = [](const std::string& url, const WebSocketOptions& options) {
    WebSocketClient ws;
    try {
      ws.connect(url, options);
    } catch (const WebSocketError& e) {
      return std::string(e.what());
    }
    return std::string("connected");
  };

  const Certificate self_signed = make_certificate("IP:127.0.0.1");
  const TlsWebSocketServer untrusted(self_signed);
  // Not in the system's store.
  const std::string not_trusted = refusal(untrusted.url(), {});
  EXPECT_NE(not_trusted.find("TLS error with 127.0.0.1"), std::string::npos) << not_trusted;
  EXPECT_NE(not_trusted.find("certificate verify failed"), std::string::npos) << not_trusted;

  // Trusted, but issued for another name.
  const Certificate elsewhere = make_certificate("DNS:elsewhere.example");
  const TlsWebSocketServer wrong_host(elsewhere);
  WebSocketOptions trusting;
  trusting.ca_file = write_ca(elsewhere, "elsewhere.pem");
  const std::string wrong = refusal(wrong_host.url(), trusting);
  EXPECT_NE(wrong.find("TLS error with 127.0.0.1"), std::string::npos) << wrong;

  // A trust file that cannot be read is named.
  WebSocketOptions missing;
  missing.ca_file = dir_.path() / "absent.pem";
  const std::string unreadable = refusal(untrusted.url(), missing);
  EXPECT_NE(unreadable.find("absent.pem"), std::string::npos) << unreadable;
}

}  // namespace
}  // namespace lirra::net
