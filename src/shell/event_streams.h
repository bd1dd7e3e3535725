// The page's event streams: each event goes to every open stream, the last one is replayed to a
// stream that opens later (a reloaded page), and a stream ends once its reader has gone.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "win/sync.h"

namespace setup {

// A stream whose reader leaves this many events untaken is closed: a reader that takes nothing
// loses its stream, never the emitter its time.
inline constexpr size_t MAX_PENDING_EVENTS = 4096;

// "event: <name>", a "data: " line for each line of the payload, and the blank line after them.
std::string event_text(std::string_view event, std::string_view payload);

// One open stream: the events given to it that its reader has not yet taken. An event with a
// coalescing key replaces the newest untaken event when that one has the same key, so a reader
// that falls behind gets the latest of a run of like events, never a backlog of stale ones.
class EventStream {
 public:
  // Moves the events queued so far, oldest first, into `events` (emptied first) once there is
  // one or `timeout` has passed (then none); false once the stream is closed.
  bool take(std::vector<std::string>& events, std::chrono::milliseconds timeout);

 private:
  friend class EventStreams;
  void push(const std::string& text, std::string_view key = {});
  void close();

  win::Mutex mutex_;
  win::ConditionVariable ready_;
  std::vector<std::string> pending_;
  // The coalescing key of pending_.back(); empty when it has none or nothing is pending.
  std::string back_key_;
  bool closed_ = false;
};

// The connection side of a stream.
class StreamReader {
 public:
  virtual ~StreamReader() = default;
  // False when the text could not be sent.
  virtual bool send(std::string_view text) = 0;
  // True once the reader has closed its end.
  virtual bool gone() = 0;
};

struct StreamTimes {
  // How often a stream with nothing to send looks whether its reader has gone.
  std::chrono::milliseconds check{1000};
  // How long a stream may stay silent before it sends a comment line, which finds connections
  // that the page has given up.
  std::chrono::milliseconds heartbeat{15000};
};

class EventStreams {
 public:
  // A new open stream with the last event and then the ending, where they are kept, already
  // queued on it. Once close_all() has run, the new stream is closed.
  std::shared_ptr<EventStream> open();
  // The stream leaves the open ones and is closed.
  void close(const std::shared_ptr<EventStream>& stream);
  // Queues the event on every open stream and keeps it as the last event; drops the ending.
  // A non-empty `key` lets the event replace an untaken one with the same key (see EventStream).
  void broadcast(std::string_view event, std::string_view payload, std::string_view key = {});
  // Queues the event on every open stream and keeps it as the ending, replayed after the last
  // event until the next broadcast (a run's outcome after its last progress).
  void broadcast_ending(std::string_view event, std::string_view payload);
  // Drops the last event (the ending stays): a stream that opens later gets none until the
  // next broadcast.
  void forget_last();
  // Closes every stream, now and later.
  void close_all();
  size_t open_count();

  // Serves one stream to `reader`: `head`, the replayed event, then each event as it comes,
  // with a comment line after a heartbeat of silence. Returns, with the stream closed, once the
  // reader has gone, a send has failed or the streams were closed.
  void serve(StreamReader& reader, std::string_view head, StreamTimes times = {});

 private:
  win::Mutex mutex_;
  std::vector<std::shared_ptr<EventStream>> streams_;
  std::string last_;
  std::string last_key_;
  std::string ending_;
  bool ended_ = false;
};

}  // namespace setup
