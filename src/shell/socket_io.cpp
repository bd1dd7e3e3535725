// Socket sends and receives for the host's connections.
#include "shell/socket_io.h"

#include <algorithm>

namespace setup {
namespace {

using Clock = std::chrono::steady_clock;

uint32_t remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() <= 0 ? 0 : static_cast<uint32_t>(left.count());
}

}  // namespace

bool send_all(SOCKET socket, std::string_view data) {
  while (!data.empty()) {
    int chunk = static_cast<int>(std::min<size_t>(data.size(), 1 << 20));
    int sent = ::send(socket, data.data(), chunk, 0);
    if (sent <= 0) return false;
    data.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

bool receive_more(SOCKET socket, std::string& buffer, Clock::time_point deadline,
                  const std::atomic<bool>& stopping, const std::atomic<bool>& evicted) {
  // select() rather than SO_RCVTIMEO: Wine 8 ignores the receive timeout of an accepted socket.
  // Short waits, so that a host that is ending is noticed soon.
  for (;;) {
    uint32_t left = std::min<uint32_t>(remaining_ms(deadline), 250);
    if (left == 0 || stopping || evicted) return false;
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(socket, &readable);
    timeval timeout{0, static_cast<long>(left * 1000)};
    int ready = ::select(0, &readable, nullptr, nullptr, &timeout);
    if (ready < 0) return false;
    if (ready == 1) break;
  }
  char chunk[8192];
  int got = ::recv(socket, chunk, sizeof chunk, 0);
  if (got <= 0) return false;
  buffer.append(chunk, static_cast<size_t>(got));
  return true;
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
  return ::recv(socket, chunk, sizeof chunk, 0) <= 0;
}

}  // namespace setup
