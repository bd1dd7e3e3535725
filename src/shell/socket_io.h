// Sends and receives with deadlines that the host measures itself on a connected non-blocking
// socket, and the socket side of an event stream.
#pragma once

#include <winsock2.h>

#include <atomic>
#include <chrono>
#include <string>
#include <string_view>

#include "shell/event_streams.h"

namespace setup {

// What ends a wait on a connection early: the host is ending, or it has turned the connection
// away to make room.
struct ConnectionSignals {
  const std::atomic<bool>& stopping;
  const std::atomic<bool>& evicted;
};

// Sends all of `data` before `deadline`; false when the connection failed, the deadline passed
// with bytes still unsent (a reader that does not read), or `cut` was set. An ending host does
// not stop a send: an answer that is going out finishes.
bool send_all(SOCKET socket, std::string_view data, std::chrono::steady_clock::time_point deadline,
              const std::atomic<bool>& cut);

// Receives what has arrived into `buffer`, waiting until the deadline; false on timeout, error,
// a closed connection, or once a signal is set.
bool receive_more(SOCKET socket, std::string& buffer,
                  std::chrono::steady_clock::time_point deadline, const ConnectionSignals& signals);

// True when the reader of an event stream has closed its end (a reader sends nothing after its
// request; anything it does send is dropped).
bool reader_gone(SOCKET socket);

// An event stream's reader at the other end of a connection: each text must be taken whole
// within `send_limit`.
class SocketStreamReader final : public StreamReader {
 public:
  SocketStreamReader(SOCKET socket, std::chrono::milliseconds send_limit,
                     const ConnectionSignals& signals)
      : socket_(socket), send_limit_(send_limit), signals_(signals) {}
  bool send(std::string_view text) override {
    return send_all(socket_, text, std::chrono::steady_clock::now() + send_limit_,
                    signals_.evicted);
  }
  bool gone() override { return reader_gone(socket_) || signals_.stopping || signals_.evicted; }

 private:
  SOCKET socket_;
  std::chrono::milliseconds send_limit_;
  ConnectionSignals signals_;
};

}  // namespace setup
