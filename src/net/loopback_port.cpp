#include "net/loopback_port.h"

#include <boost/asio.hpp>

#include "base/error.h"

namespace lirra::net {

namespace asio = boost::asio;
using asio::ip::tcp;

unsigned short pick_free_loopback_port() {
  asio::io_context io;
  boost::system::error_code ec;
  tcp::acceptor acceptor(io);
  acceptor.open(tcp::v4(), ec);
  if (!ec) acceptor.bind({asio::ip::address_v4::loopback(), 0}, ec);
  const tcp::endpoint bound = ec ? tcp::endpoint() : acceptor.local_endpoint(ec);
  if (ec) throw Error("no free loopback port: " + ec.message());
  return bound.port();
}

bool loopback_port_accepts(unsigned short port, std::chrono::milliseconds timeout) {
  asio::io_context io;
  tcp::socket socket(io);
  bool connected = false;
  socket.async_connect({asio::ip::address_v4::loopback(), port},
                       [&connected](const boost::system::error_code& ec) { connected = !ec; });
  io.run_for(timeout);
  return connected;
}

}  // namespace lirra::net
