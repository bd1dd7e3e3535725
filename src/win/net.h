// Owners for Winsock: the library's start-up for a scope, and sockets.
#pragma once

#include <winsock2.h>

#include "win/unique.h"

namespace setup::win {

struct SocketTraits {
  static SOCKET invalid() noexcept { return INVALID_SOCKET; }
  static bool valid(SOCKET s) noexcept { return s != INVALID_SOCKET; }
  static void close(SOCKET s) noexcept { ::closesocket(s); }
};

using unique_socket = unique_any<SOCKET, SocketTraits>;

// Winsock 2.2 started for the owner's lifetime; error() is WSAStartup's code, 0 when started.
class WinsockSession {
 public:
  WinsockSession() noexcept {
    WSADATA data;
    error_ = ::WSAStartup(MAKEWORD(2, 2), &data);
  }
  ~WinsockSession() {
    if (error_ == 0) ::WSACleanup();
  }
  WinsockSession(const WinsockSession&) = delete;
  WinsockSession& operator=(const WinsockSession&) = delete;
  int error() const noexcept { return error_; }

 private:
  int error_ = 0;
};

}  // namespace setup::win
