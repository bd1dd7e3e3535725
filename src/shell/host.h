// The web host: a loopback HTTP/1.1 server that serves the page, hands its commands to the setup
// session and streams the session's events; the page's face of the session.
#pragma once

#include <winsock2.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <forward_list>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/command_spec.h"
#include "core/setup_error.h"
#include "session/setup_session.h"
#include "shell/asset_table.h"
#include "shell/event_streams.h"
#include "shell/finishing_dialog.h"
#include "shell/http.h"
#include "shell/main_thread_queue.h"
#include "shell/protocol.h"
#include "shell/socket_io.h"
#include "win/net.h"
#include "win/sync.h"
#include "win/thread.h"
#include "win/unique.h"

namespace setup {

struct HostOptions {
  std::span<const EmbeddedAsset> assets;
  std::string_view script_hashes;
  std::string_view content_policy;
  // Times: waiting for the next request on an idle connection of the page, for the rest of a
  // started request, for the reader to take a whole answer (or event), and for a whole request,
  // head and body, on a connection that has not yet shown the token.
  uint32_t idle_timeout_ms = 60000;
  uint32_t request_timeout_ms = 10000;
  uint32_t send_timeout_ms = 10000;
  uint32_t head_timeout_ms = 5000;
  // Connections beyond this many turn away the oldest one that has not shown the token, whatever
  // it is doing, or are refused when every open one has.
  uint32_t max_connections = 64;
  // Without a browser process to watch, the host ends as a closed window does once no page has
  // been connected for `page_gone_end_ms`, or none ever connected within `no_page_end_ms`.
  uint32_t page_gone_end_ms = 30000;
  uint32_t no_page_end_ms = 600000;
};

// 32 random bytes from the system's generator as 64 hexadecimal digits.
Result<std::string> make_session_token();

class WebHost final : public SessionFace {
 public:
  // Serves `session`, and attaches itself to it as its face.
  WebHost(HostOptions options, SetupSession& session);
  ~WebHost() override;
  WebHost(const WebHost&) = delete;
  WebHost& operator=(const WebHost&) = delete;

  // Starts Winsock, makes the loop's events and the token, and listens on 127.0.0.1 with a port
  // the system chooses.
  Result<> listen();
  uint16_t port() const { return port_; }
  const std::string& token() const { return identity_.token; }
  const std::string& origin() const { return identity_.origin; }
  // The page's full address: the origin, "/", and the token as the fragment.
  std::string page_address() const;

  // The browser process that shows the page: its end is the user's Close, the window operations
  // act on its window, and an exit ends it.
  void watch_browser(win::unique_handle process, uint32_t process_id);

  // Runs the event loop on the calling thread until the session exits; returns its exit code.
  // The end of the watched browser, or without one the page gone for good, is the user's Close
  // of the session, which the loop carries out once no run is going. When the loop's wait
  // fails, the loop ends: the run finishes and, unless an exit was asked for, the code is 1.
  int run();

  // The session's face: progress as the page's event, the loop's thread, the browser's window.
  void show_progress(const Progress& progress) override;
  void run_ended(const Result<>& outcome) override;
  void session_changed() override;
  std::optional<CommandReply> on_face_thread(const std::function<CommandReply()>& work) override;
  void minimize_window() override;
  bool close_window() override;

 private:
  // One accepted connection. `proven`: it has made a request with the token; `waiting`: it is
  // waiting for a request head; `evicted`: the host has turned it away (to make room, or while
  // ending), which stops its waits and sends; `served`: its thread has nothing left to do but
  // end. Its serving thread closes the socket under connections_mutex_, once it has left
  // connections_.
  struct Connection {
    explicit Connection(win::unique_socket socket) : socket(std::move(socket)) {}
    win::unique_socket socket;
    std::atomic<bool> proven{false};
    std::atomic<bool> waiting{true};
    std::atomic<bool> evicted{false};
    std::atomic<bool> served{false};
  };

  // A connection's thread, kept until it has ended: the loop releases the handles of ended
  // ones, and the shut-down waits for the others.
  struct ServingThread {
    std::shared_ptr<Connection> connection;
    win::Thread thread;
  };

  void accept_pending();
  // Runs the main-thread work that waits, until none is left or the session is exiting.
  void run_queued_work();
  // Under connections_mutex_: turns away the oldest connection that has not shown the token,
  // whether it is reading, waiting for a body or sending; false when there is none.
  bool evict_unproven();
  ConnectionSignals signals_of(const Connection& connection) const;
  // Sends on the connection within the send time; false when it failed, timed out or was cut.
  bool send_to(Connection& connection, std::string_view data);
  void serve(const std::shared_ptr<Connection>& connection);
  // Reads the next request of the connection to the front of `buffer`, its body whole; nothing
  // when the connection must close, after the answer that says why (if one is due).
  std::optional<http::HeadResult> read_request(Connection& connection, std::string& buffer);
  // False when the connection must close.
  bool handle(Connection& connection, const http::Request& request, std::string_view body);
  void serve_events(Connection& connection);
  std::string asset_response(const http::Request& request);
  // True when no browser is watched and the page has gone (or never came) for long enough.
  bool page_left();
  void note_page_activity();
  // The browser has ended while a run is going: the finishing window shows until the run ends.
  void show_finishing_if_running();
  void end_browser();
  void shut_down();
  // Releases the handles of the connection threads that have ended.
  void release_ended_threads();
  // Waits, within a bound, until every connection thread has ended.
  void join_serving_threads();
  const std::string* decompressed(const EmbeddedAsset& asset);

  HostOptions options_;
  SetupSession& session_;
  HostIdentity identity_;
  uint16_t port_ = 0;
  // Before the sockets, so that Winsock ends after them.
  std::optional<win::WinsockSession> winsock_;
  win::unique_socket listener_;
  win::unique_handle accept_event_;
  win::unique_handle reply_sent_event_;
  win::unique_handle browser_;
  uint32_t browser_id_ = 0;
  bool browser_ended_ = false;

  MainThreadQueue queue_;

  // The transport is shutting down: connections stop reading and the listener is gone.
  std::atomic<bool> stopping_{false};

  win::Mutex page_mutex_;
  bool page_seen_ = false;
  size_t open_streams_ = 0;
  std::chrono::steady_clock::time_point loop_started_;
  std::chrono::steady_clock::time_point last_page_activity_;

  win::Mutex connections_mutex_;
  win::ConditionVariable connections_done_;
  std::vector<std::shared_ptr<Connection>> connections_;
  size_t active_threads_ = 0;
  // Only on the loop's thread.
  std::vector<ServingThread> serving_threads_;

  // The finishing window and the run's last progress, for a window shown mid-run. Under the
  // mutex, a run that is going when the window opens closes it when it ends.
  win::Mutex finishing_mutex_;
  std::unique_ptr<FinishingDialog> finishing_;
  FinishingView last_view_;

  // The last progress event goes to each stream that opens later (a reloaded page); a failed
  // run drops it, so that no stream sees that run as still going.
  EventStreams streams_;

  win::Mutex cache_mutex_;
  // A few assets at most; a list keeps each decompressed text where it is as others are added.
  std::forward_list<std::pair<const EmbeddedAsset*, std::string>> cache_;
};

}  // namespace setup
