// Broadcast, replay and serving of the page's event streams; no system calls.
#include "shell/event_streams.h"

#include <algorithm>

#include "win/text.h"

namespace setup {

std::string event_text(std::string_view event, std::string_view payload) {
  std::string text = win::concat({"event: ", event, "\n"});
  while (true) {
    size_t newline = payload.find('\n');
    text.append("data: ").append(payload.substr(0, newline)).append("\n");
    if (newline == std::string_view::npos) break;
    payload.remove_prefix(newline + 1);
  }
  text += "\n";
  return text;
}

bool EventStream::take(std::vector<std::string>& events, std::chrono::milliseconds timeout) {
  events.clear();
  std::unique_lock lock(mutex_);
  ready_.wait_for(lock, timeout, [&] { return closed_ || !pending_.empty(); });
  if (closed_) return false;
  events.swap(pending_);
  back_key_.clear();
  return true;
}

void EventStream::push(const std::string& text, std::string_view key) {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  // Only the newest event is compared: with keys A, B, A queued in turn, all three stay.
  if (!key.empty() && !pending_.empty() && key == back_key_) {
    pending_.back() = text;
  } else if (pending_.size() >= MAX_PENDING_EVENTS) {
    // Closing instead of waiting for room matters because broadcast calls this with its own lock
    // held.
    closed_ = true;
  } else {
    pending_.push_back(text);
    // An event without a key empties this, so a later keyed one cannot replace it.
    back_key_ = key;
  }
  ready_.notify_one();
}

void EventStream::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  ready_.notify_one();
}

std::shared_ptr<EventStream> EventStreams::open() {
  std::shared_ptr<EventStream> stream(new EventStream);
  // Under the broadcaster's lock: every event is either replayed or queued later, never both.
  std::lock_guard lock(mutex_);
  if (ended_) {
    stream->close();
    return stream;
  }
  streams_.push_back(stream);
  // Pushed with its key, so the next like event can still replace the replayed one.
  if (!last_.empty()) stream->push(last_, last_key_);
  if (!ending_.empty()) stream->push(ending_);
  return stream;
}

void EventStreams::close(const std::shared_ptr<EventStream>& stream) {
  {
    std::lock_guard lock(mutex_);
    std::erase(streams_, stream);
  }
  stream->close();
}

void EventStreams::broadcast(std::string_view event, std::string_view payload,
                             std::string_view key) {
  std::string text = event_text(event, payload);
  std::lock_guard lock(mutex_);
  for (const std::shared_ptr<EventStream>& stream : streams_) stream->push(text, key);
  last_ = std::move(text);
  last_key_ = key;
  // An ending belongs to the events before it; kept, it would be replayed after this newer one.
  ending_.clear();
}

void EventStreams::broadcast_ending(std::string_view event, std::string_view payload) {
  std::string text = event_text(event, payload);
  std::lock_guard lock(mutex_);
  for (const std::shared_ptr<EventStream>& stream : streams_) stream->push(text);
  ending_ = std::move(text);
}

void EventStreams::forget_last() {
  std::lock_guard lock(mutex_);
  last_.clear();
}

void EventStreams::close_all() {
  std::lock_guard lock(mutex_);
  // Set under the lock that open() takes, so no stream can slip in unclosed.
  ended_ = true;
  for (const std::shared_ptr<EventStream>& stream : streams_) stream->close();
}

size_t EventStreams::open_count() {
  std::lock_guard lock(mutex_);
  return streams_.size();
}

void EventStreams::serve(StreamReader& reader, std::string_view head, StreamTimes times) {
  using Clock = std::chrono::steady_clock;
  std::shared_ptr<EventStream> stream = open();
  // The head and the replayed events go out together.
  std::vector<std::string> events;
  bool sending = stream->take(events, std::chrono::milliseconds(0));
  if (sending) {
    std::string first(head);
    for (const std::string& text : events) first += text;
    sending = reader.send(first);
  }
  Clock::time_point last_sent = Clock::now();
  while (sending && stream->take(events, times.check)) {
    if (events.empty()) {
      // A reader that has gone frees its connection within a check or two.
      if (reader.gone()) break;
      if (Clock::now() - last_sent >= times.heartbeat) {
        sending = reader.send(": keep-alive\n\n");
        last_sent = Clock::now();
      }
      continue;
    }
    for (const std::string& text : events) {
      sending = reader.send(text);
      if (!sending) break;
    }
    last_sent = Clock::now();
  }
  close(stream);
}

}  // namespace setup
