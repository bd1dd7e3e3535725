// The web host: a loopback HTTP/1.1 server that serves the page, runs its commands and streams
// its events, and the shell handle that commands and pipelines hold.
#pragma once

#include <winsock2.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/setup_error.h"
#include "lib/shell_handle.h"
#include "shell/asset_table.h"
#include "shell/command_spec.h"
#include "shell/http.h"
#include "shell/protocol.h"
#include "win/unique.h"

namespace setup {

struct HostOptions {
  std::span<const CommandSpec> commands;
  SetupState* state = nullptr;
  std::span<const EmbeddedAsset> assets;
  std::string_view script_hashes;
  std::string_view content_policy;
  // Times: waiting for the next request on an idle connection, for the rest of a started request,
  // for a send to make progress.
  uint32_t idle_timeout_ms = 60000;
  uint32_t request_timeout_ms = 10000;
  uint32_t send_timeout_ms = 10000;
  uint32_t max_connections = 64;
};

// 32 random bytes from the system's generator as 64 hexadecimal digits.
Result<std::string> make_session_token();

class WebHost final : public ShellHandle {
 public:
  explicit WebHost(HostOptions options);
  ~WebHost() override;
  WebHost(const WebHost&) = delete;
  WebHost& operator=(const WebHost&) = delete;

  // Makes the token and listens on 127.0.0.1 with a port the system chooses.
  Result<> listen();
  uint16_t port() const { return port_; }
  const std::string& token() const { return identity_.token; }
  const std::string& origin() const { return identity_.origin; }
  // The page's full address: the origin, "/", and the token as the fragment.
  std::string page_address() const;

  // The browser process that shows the page: the loop ends with 0 when it ends, the window
  // operations act on its window, and an exit ends it.
  void watch_browser(win::unique_handle process, uint32_t process_id);

  // Runs the event loop on the calling thread until an exit or the end of the watched browser;
  // returns the exit code.
  int run();

  // Ends the loop with `code`, from any thread.
  void request_exit(int code);

  void emit(std::string_view event, std::string_view payload_json) override;
  std::string version() const override;
  SetupState* state() override;
  void exit(int code) override;

 private:
  struct Stream {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::string> pending;
    bool closed = false;
  };

  void accept_pending();
  void serve(SOCKET socket);
  // False when the connection must close.
  bool handle(SOCKET socket, const http::Request& request, std::string_view body);
  void serve_events(SOCKET socket);
  std::string asset_response(const http::Request& request);
  CommandReply run_command(const std::string& name, std::string_view body);
  CommandReply window_operation(std::string_view operation);
  CommandReply on_main_thread(std::function<CommandReply()> work);
  CommandReply run_pipeline(std::string_view name, PipelineJob job);
  void drain_queue();
  void end_browser();
  void shut_down();
  const std::string* decompressed(const EmbeddedAsset& asset);

  HostOptions options_;
  HostIdentity identity_;
  uint16_t port_ = 0;
  bool winsock_ = false;
  SOCKET listener_ = INVALID_SOCKET;
  win::unique_handle accept_event_;
  win::unique_handle queue_event_;
  win::unique_handle reply_sent_event_;
  win::unique_handle browser_;
  uint32_t browser_id_ = 0;
  DWORD main_thread_id_ = 0;

  std::mutex queue_mutex_;
  std::deque<std::function<void()>> queue_;

  std::atomic<bool> stopping_{false};
  std::atomic<bool> exit_requested_{false};
  std::atomic<int> exit_code_{0};
  std::atomic<bool> answering_exit_{false};

  std::mutex connections_mutex_;
  std::condition_variable connections_done_;
  std::vector<SOCKET> connections_;
  size_t active_threads_ = 0;

  std::mutex streams_mutex_;
  std::vector<std::shared_ptr<Stream>> streams_;
  // The last progress event, given to each stream that opens later (a reloaded page); dropped
  // when a run fails, so that no stream sees a failed run as still going.
  std::string last_event_;

  std::mutex cache_mutex_;
  std::map<const EmbeddedAsset*, std::string> cache_;

  std::atomic<uint64_t> next_task_id_{1};
};

}  // namespace setup
