// Socket sends and receives for the host's connections.
#include "shell/socket_io.h"

#include <algorithm>

namespace setup {
namespace {

using Clock = std::chrono::steady_clock;

// Waits are cut into steps of this length, so that a host that is ending or a connection that
// has been turned away is noticed soon.
constexpr uint32_t WAIT_STEP_MS = 250;

uint32_t remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() <= 0 ? 0 : static_cast<uint32_t>(left.count());
}

enum class Readiness { Readable, Writable };

// Waits until the socket is ready, at most until the deadline; false on timeout, error or once
// `stop` says so.
template <class Stop>
bool wait_ready(SOCKET socket, Readiness readiness, Clock::time_point deadline, Stop stop) {
  // select() rather than SO_RCVTIMEO and SO_SNDTIMEO: Wine 8 ignores both on accepted sockets.
  for (;;) {
    uint32_t left = std::min(remaining_ms(deadline), WAIT_STEP_MS);
    if (left == 0 || stop()) return false;
    fd_set ready_set;
    FD_ZERO(&ready_set);
    FD_SET(socket, &ready_set);
    timeval timeout{0, static_cast<long>(left * 1000)};
    fd_set* readable = readiness == Readiness::Readable ? &ready_set : nullptr;
    fd_set* writable = readiness == Readiness::Writable ? &ready_set : nullptr;
    int ready = ::select(0, readable, writable, nullptr, &timeout);
    if (ready < 0) return false;
    if (ready == 1) return true;
  }
}

}  // namespace

bool send_all(SOCKET socket, std::string_view data, Clock::time_point deadline,
              const std::atomic<bool>& cut) {
  while (!data.empty()) {
    if (cut) return false;
    int chunk = static_cast<int>(std::min<size_t>(data.size(), 1 << 20));
    int sent = ::send(socket, data.data(), chunk, 0);
    if (sent > 0) {
      data.remove_prefix(static_cast<size_t>(sent));
      continue;
    }
    if (sent == 0 || ::WSAGetLastError() != WSAEWOULDBLOCK) return false;
    if (!wait_ready(socket, Readiness::Writable, deadline, [&] { return cut.load(); })) {
      return false;
    }
  }
  return true;
}

bool receive_more(SOCKET socket, std::string& buffer, Clock::time_point deadline,
                  const ConnectionSignals& signals) {
  const auto stop = [&] { return signals.stopping || signals.evicted; };
  for (;;) {
    if (!wait_ready(socket, Readiness::Readable, deadline, stop)) return false;
    char chunk[8192];
    int got = ::recv(socket, chunk, sizeof chunk, 0);
    if (got > 0) {
      buffer.append(chunk, static_cast<size_t>(got));
      return true;
    }
    // A readable socket can still have nothing to give when the bytes went to another read.
    if (got == 0 || ::WSAGetLastError() != WSAEWOULDBLOCK) return false;
  }
}

bool reader_gone(SOCKET socket) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(socket, &readable);
  timeval now{0, 0};
  int ready = ::select(0, &readable, nullptr, nullptr, &now);
  if (ready < 0) return true;
  if (ready == 0) return false;
  char chunk[512];
  int got = ::recv(socket, chunk, sizeof chunk, 0);
  return got == 0 || (got < 0 && ::WSAGetLastError() != WSAEWOULDBLOCK);
}

}  // namespace setup
