#pragma once

#include <chrono>

// TCP ports on 127.0.0.1 for the child servers we start.
namespace lirra::net {

// A port the system just handed out for 127.0.0.1 (bound to port 0, read, closed again). Another
// program may take it before ours binds it. Throws lirra::Error when no socket can be bound.
unsigned short pick_free_loopback_port();

// Whether something accepts a TCP connection on 127.0.0.1:`port` within `timeout`.
bool loopback_port_accepts(unsigned short port, std::chrono::milliseconds timeout);

}  // namespace lirra::net
