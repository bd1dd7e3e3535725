// Sends and bounded receives on a connected socket, and the socket side of an event stream.
#pragma once

#include <winsock2.h>

#include <atomic>
#include <chrono>
#include <string>
#include <string_view>

#include "shell/event_streams.h"

namespace setup {

// Sends all of `data`; false when the connection failed or a send timed out.
bool send_all(SOCKET socket, std::string_view data);

// Receives what has arrived into `buffer`, waiting until the deadline; false on timeout, error,
// a closed connection, or once `stopping` or `evicted` is set.
bool receive_more(SOCKET socket, std::string& buffer,
                  std::chrono::steady_clock::time_point deadline, const std::atomic<bool>& stopping,
                  const std::atomic<bool>& evicted);

// True when the reader of an event stream has closed its end (a reader sends nothing after its
// request; anything it does send is dropped).
bool reader_gone(SOCKET socket);

// An event stream's reader at the other end of a connection.
class SocketStreamReader final : public StreamReader {
 public:
  explicit SocketStreamReader(SOCKET socket) : socket_(socket) {}
  bool send(std::string_view text) override { return send_all(socket_, text); }
  bool gone() override { return reader_gone(socket_); }

 private:
  SOCKET socket_;
};

}  // namespace setup
