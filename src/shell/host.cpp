// The loopback host: Winsock listener and event loop on the main thread, one thread per
// connection (each joined before the host ends), the session's main-thread work marshalled to
// the loop.
#include "shell/host.h"

#include <ws2tcpip.h>

#include <bcrypt.h>

#include <algorithm>
#include <chrono>

#include "shell/assets.h"
#include "shell/browser.h"
#include "shell/page_events.h"
#include "shell/socket_io.h"
#include "win/library.h"
#include "win/system.h"
#include "win/text.h"
#include "win/thread.h"

namespace setup {
namespace {

// How often the loop looks at the runs and the page when nothing else wakes it.
constexpr DWORD LOOP_TICK_MS = 250;
// Connections accepted in one turn of the loop.
constexpr int ACCEPT_BATCH = 8;
// How long an ending host waits for its turned-away connections' threads to end. Each of them
// notices within one socket wait step; a thread still ending as the process ends can crash it
// under Wine.
constexpr ULONGLONG THREAD_END_LIMIT_MS = 2000;
constexpr std::string_view EVENT_STREAM_HEAD =
    "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
    "X-Content-Type-Options: nosniff\r\n\r\n: connected\n\n";

// The header lines of every answer, for a body of `content_type`.
std::string base_headers(std::string_view content_type) {
  std::string headers;
  http::append_header(headers, "Content-Type", content_type);
  headers += "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n";
  return headers;
}

// A short text answer; `allow` (the methods a 405 names) goes into an Allow header when given.
std::string plain_response(int status, std::string_view text, bool keep_alive,
                           std::string_view allow = {}) {
  std::string headers = base_headers("text/plain; charset=utf-8");
  if (!allow.empty()) http::append_header(headers, "Allow", allow);
  return http::format_response(status, headers, win::concat({text, "\n"}), keep_alive);
}

std::string json_response(const CommandReply& reply, bool keep_alive) {
  std::string headers = base_headers("application/json");
  if (!reply.error_key.empty()) http::append_header(headers, "X-Setup-Error-Key", reply.error_key);
  return http::format_response(reply.status, headers, reply.json, keep_alive);
}

using Clock = std::chrono::steady_clock;

// A new event, not signalled (reset by hand when `manual_reset`); fails with the system's code.
Result<> create_event(win::unique_handle& event, bool manual_reset) {
  event.reset(::CreateEventW(nullptr, manual_reset, FALSE, nullptr));
  if (!event) return SetupError::io(::GetLastError());
  return {};
}

// Accepted sockets inherit the listener's event selection; they stay non-blocking, so that every
// wait on them is one that socket_io measures (Wine ignores the sockets' own timeouts).
void prepare_accepted(SOCKET socket) {
  ::WSAEventSelect(socket, nullptr, 0);
  u_long non_blocking = 1;
  ::ioctlsocket(socket, FIONBIO, &non_blocking);
  BOOL no_delay = TRUE;
  ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&no_delay),
               sizeof no_delay);
}

}  // namespace

Result<std::string> make_session_token() {
  // bcrypt.dll is not a KnownDLL: load it from the system folder only.
  win::unique_hmodule bcrypt(win::load_system_library(L"bcrypt.dll"));
  if (!bcrypt) return SetupError::io(::GetLastError());
  auto* gen_random =
      win::find_function<decltype(::BCryptGenRandom)>(bcrypt.get(), "BCryptGenRandom");
  if (gen_random == nullptr) return SetupError::io(::GetLastError());
  unsigned char bytes[32];
  LONG status = gen_random(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (status < 0) return SetupError::system(static_cast<int32_t>(status), L"");
  static constexpr char digits[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token += digits[b >> 4];
    token += digits[b & 15];
  }
  ::SecureZeroMemory(bytes, sizeof bytes);
  return token;
}

WebHost::WebHost(HostOptions options, SetupSession& session)
    : options_(options), session_(session) {
  session_.attach(*this);
}

WebHost::~WebHost() { shut_down(); }

Result<> WebHost::listen() {
  if (Result<> made = create_event(accept_event_, false); !made) return made;
  if (Result<> made = create_event(reply_sent_event_, true); !made) return made;
  if (Result<> opened = queue_.open(); !opened) return opened;
  if (int error = winsock_.emplace().error(); error != 0) {
    winsock_.reset();
    return SetupError::io(static_cast<uint32_t>(error));
  }
  Result<std::string> token = make_session_token();
  if (!token) return token.error();
  identity_.token = std::move(*token);

  listener_.reset(
      ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT));
  if (!listener_) return SetupError::io(::WSAGetLastError());
  const SOCKET listener = listener_.get();
  BOOL exclusive = TRUE;
  ::setsockopt(listener, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
               sizeof exclusive);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, SOMAXCONN) != 0) {
    return SetupError::io(::WSAGetLastError());
  }
  int length = sizeof address;
  if (::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return SetupError::io(::WSAGetLastError());
  }
  if (::WSAEventSelect(listener, accept_event_.get(), FD_ACCEPT) != 0) {
    return SetupError::io(::WSAGetLastError());
  }
  port_ = ntohs(address.sin_port);
  identity_.host = win::concat({"127.0.0.1:", std::to_string(port_)});
  identity_.origin = win::concat({"http://", identity_.host});
  return {};
}

std::string WebHost::page_address() const {
  return win::concat({identity_.origin, "/#", identity_.token});
}

void WebHost::watch_browser(win::unique_handle process, uint32_t process_id) {
  browser_ = std::move(process);
  browser_id_ = process_id;
}

int WebHost::run() {
  queue_.own_on_this_thread();
  {
    std::lock_guard lock(page_mutex_);
    loop_started_ = Clock::now();
  }
  std::optional<int> exit_code;
  while (!(exit_code = session_.exit_code())) {
    // The page's waiting work first: a flood of connections must not hold it back.
    HANDLE handles[3] = {queue_.wake_event(), accept_event_.get(), browser_.get()};
    DWORD count = browser_ && !browser_ended_ ? 3 : 2;
    DWORD woke = ::MsgWaitForMultipleObjectsEx(count, handles, LOOP_TICK_MS, QS_ALLINPUT,
                                               MWMO_INPUTAVAILABLE);
    if (woke == WAIT_FAILED) {
      // Without the loop nothing but the run's own thread can move: wait for it to end.
      session_.request_exit(1);
      session_.wait_for_run_end();
      continue;
    }
    if (woke == WAIT_OBJECT_0) {
      run_queued_work();
    } else if (woke == WAIT_OBJECT_0 + 1 || woke == WAIT_TIMEOUT) {
      // On a tick too: a lost accept notification (seen under Wine) then delays a call by one
      // tick instead of leaving every new connection unanswered.
      accept_pending();
    } else if (woke == WAIT_OBJECT_0 + 2 && count == 3) {
      // The window's frame is the browser's, so closing it is the user's Close.
      browser_ended_ = true;
      show_finishing_if_running();
      session_.request_close();
    } else if (woke == WAIT_OBJECT_0 + count) {
      MSG message;
      while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) session_.request_exit(static_cast<int>(message.wParam));
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
      }
    }
    if (page_left()) session_.request_close();
    // The page goes once the setup closes (its Close, exit_setup, or its window gone): a run
    // still going shows that it finishes.
    if (session_.phase() != Phase::Open) show_finishing_if_running();
    session_.close_if_due();
  }
  // Let the answer of the call that asked for the exit reach the page first.
  if (session_.owes_close_answer()) ::WaitForSingleObject(reply_sent_event_.get(), 1000);
  // The run has ended by now: its window closes on its next tick, and is gone before the end.
  std::unique_ptr<FinishingDialog> finishing;
  {
    std::lock_guard lock(finishing_mutex_);
    finishing = std::move(finishing_);
  }
  finishing.reset();
  end_browser();
  shut_down();
  return *exit_code;
}

bool WebHost::page_left() {
  if (browser_ || session_.run_going()) return false;
  std::lock_guard lock(page_mutex_);
  if (open_streams_ > 0) return false;
  const Clock::time_point now = Clock::now();
  if (page_seen_) {
    return now - last_page_activity_ >= std::chrono::milliseconds(options_.page_gone_end_ms);
  }
  return now - loop_started_ >= std::chrono::milliseconds(options_.no_page_end_ms);
}

void WebHost::note_page_activity() {
  std::lock_guard lock(page_mutex_);
  page_seen_ = true;
  last_page_activity_ = Clock::now();
}

void WebHost::show_finishing_if_running() {
  // The session marks its run as ended before it tells the face, and the face's end of the run
  // takes this mutex: a run seen going here closes the window that opens now.
  std::lock_guard lock(finishing_mutex_);
  if (!finishing_ && session_.run_going()) finishing_ = FinishingDialog::show(last_view_);
}

void WebHost::show_progress(const Progress& progress) {
  {
    std::lock_guard lock(finishing_mutex_);
    last_view_ = finishing_view(progress);
    if (finishing_) finishing_->show_view(last_view_);
  }
  // A page that reads slower than the run reports sees the latest figure, not a backlog.
  streams_.broadcast(PROGRESS_EVENT, progress_event_json(progress),
                     progress_coalescing_key(progress));
}

void WebHost::run_ended(const Result<>& outcome) {
  {
    std::lock_guard lock(finishing_mutex_);
    if (finishing_) finishing_->close();
  }
  // A failed run's last event must not tell a late page that it is still going.
  if (!outcome) streams_.forget_last();
  // Kept for replay: a page reloaded during the run still learns how it ended.
  streams_.broadcast_ending(OUTCOME_EVENT, outcome_event_json(outcome));
}

void WebHost::session_changed() { queue_.wake(); }

std::optional<CommandReply> WebHost::on_face_thread(const std::function<CommandReply()>& work) {
  return queue_.call(work);
}

void WebHost::minimize_window() {
  if (HWND window = browser_ ? find_process_window(browser_id_) : nullptr) {
    ::ShowWindow(window, SW_MINIMIZE);
  }
}

bool WebHost::close_window() {
  HWND window = browser_ ? find_process_window(browser_id_) : nullptr;
  if (window == nullptr) return false;
  // The browser ends, and its end is the user's Close.
  ::PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
  return true;
}

void WebHost::end_browser() {
  if (!browser_) return;
  if (::WaitForSingleObject(browser_.get(), 0) == WAIT_OBJECT_0) return;
  if (HWND window = find_process_window(browser_id_)) {
    ::PostMessageW(window, WM_CLOSE, 0, 0);
    if (::WaitForSingleObject(browser_.get(), 2000) == WAIT_OBJECT_0) return;
  }
  ::TerminateProcess(browser_.get(), 0);
  ::WaitForSingleObject(browser_.get(), 2000);
}

void WebHost::shut_down() {
  stopping_ = true;
  listener_.reset();
  queue_.stop();
  streams_.close_all();
  {
    // A connection of the page that is answering (a run's answer above all) finishes its answer
    // first; one without the token has no answer of the page to give.
    std::unique_lock lock(connections_mutex_);
    for (const std::shared_ptr<Connection>& connection : connections_) {
      if (!connection->waiting && connection->proven) continue;
      connection->evicted = true;
      ::shutdown(connection->socket.get(), SD_BOTH);
    }
    connections_done_.wait_for(lock, std::chrono::seconds(5), [&] { return active_threads_ == 0; });
    for (const std::shared_ptr<Connection>& connection : connections_) {
      connection->evicted = true;
      ::shutdown(connection->socket.get(), SD_BOTH);
    }
  }
  join_serving_threads();
}

void WebHost::release_ended_threads() {
  std::erase_if(serving_threads_, [](ServingThread& serving) {
    return serving.connection->served && serving.thread.join_for(0);
  });
}

void WebHost::join_serving_threads() {
  const ULONGLONG deadline = ::GetTickCount64() + THREAD_END_LIMIT_MS;
  for (ServingThread& serving : serving_threads_) {
    const ULONGLONG now = ::GetTickCount64();
    serving.thread.join_for(now >= deadline ? 0 : static_cast<DWORD>(deadline - now));
  }
  // One still running after the bound runs on unowned: the end must not hang on it.
  serving_threads_.clear();
}

void WebHost::accept_pending() {
  // A few at a time, then the page's waiting calls: clients that connect again as fast as they
  // are turned away must not keep the loop from the page's work.
  release_ended_threads();
  int accepted = 0;
  for (; accepted < ACCEPT_BATCH && !stopping_; ++accepted) {
    win::unique_socket socket(::accept(listener_.get(), nullptr, nullptr));
    if (!socket) break;
    prepare_accepted(socket.get());
    std::shared_ptr<Connection> connection(new Connection(std::move(socket)));
    {
      std::lock_guard lock(connections_mutex_);
      size_t open = std::ranges::count_if(
          connections_, [](const std::shared_ptr<Connection>& c) { return !c->evicted; });
      if (open >= options_.max_connections && !evict_unproven()) {
        // On the loop's thread: only what the socket takes at once.
        send_all(connection->socket.get(), plain_response(503, "Too many connections.", false),
                 Clock::now(), connection->evicted);
        continue;
      }
      connections_.push_back(connection);
      ++active_threads_;
    }
    auto thread = win::Thread::start([this, connection] { serve(connection); });
    if (thread) {
      serving_threads_.push_back({connection, std::move(*thread)});
    } else {
      std::lock_guard lock(connections_mutex_);
      std::erase(connections_, connection);
      --active_threads_;
    }
  }
  // More may be waiting: the loop comes back for them (an accept that finds none costs little).
  if (accepted == ACCEPT_BATCH) ::SetEvent(accept_event_.get());
  run_queued_work();
}

void WebHost::run_queued_work() {
  while (session_.phase() != Phase::Exiting && queue_.run_one()) {
  }
}

ConnectionSignals WebHost::signals_of(const Connection& connection) const {
  return {stopping_, connection.evicted};
}

bool WebHost::send_to(Connection& connection, std::string_view data) {
  const Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(options_.send_timeout_ms);
  return send_all(connection.socket.get(), data, deadline, connection.evicted);
}

bool WebHost::evict_unproven() {
  for (const std::shared_ptr<Connection>& connection : connections_) {
    if (connection->proven || connection->evicted) continue;
    connection->evicted = true;
    ::shutdown(connection->socket.get(), SD_BOTH);
    return true;
  }
  return false;
}

void WebHost::serve(const std::shared_ptr<Connection>& connection) {
  try {
    std::string buffer;
    while (!stopping_) {
      std::optional<http::HeadResult> head = read_request(*connection, buffer);
      if (!head) break;
      const size_t total = head->head_size + head->request.content_length;
      std::string_view body(buffer.data() + head->head_size, head->request.content_length);
      const bool open = handle(*connection, head->request, body);
      buffer.erase(0, total);
      if (!open) break;
    }
  } catch (...) {
    // Nothing a request does may end the host: an unexpected fault closes its connection only.
  }
  ::shutdown(connection->socket.get(), SD_BOTH);
  std::lock_guard lock(connections_mutex_);
  std::erase(connections_, connection);
  connection->socket.reset();
  --active_threads_;
  connections_done_.notify_all();
  connection->served = true;
}

std::optional<http::HeadResult> WebHost::read_request(Connection& connection, std::string& buffer) {
  const SOCKET socket = connection.socket.get();
  const ConnectionSignals signals = signals_of(connection);
  // A connection that has not shown the token gets a short time for its whole request, head and
  // body, so that idle and slow connections cannot hold every slot; the page's own connections
  // may idle between requests, then get a time for the rest of each request.
  const bool proven = connection.proven;
  const Clock::time_point unproven_deadline =
      Clock::now() + std::chrono::milliseconds(options_.head_timeout_ms);
  const auto request_deadline = [&] {
    Clock::time_point rest = Clock::now() + std::chrono::milliseconds(options_.request_timeout_ms);
    return proven ? rest : std::min(unproven_deadline, rest);
  };
  Clock::time_point deadline =
      proven ? Clock::now() + std::chrono::milliseconds(options_.idle_timeout_ms)
             : unproven_deadline;
  if (!buffer.empty()) deadline = request_deadline();
  connection.waiting = true;
  http::HeadResult head = http::parse_request_head(buffer);
  bool received = true;
  while (head.status == http::ParseStatus::Incomplete) {
    size_t before = buffer.size();
    received = receive_more(socket, buffer, deadline, signals);
    if (!received) break;
    // The first byte of a request starts its own, shorter clock.
    if (before == 0) deadline = request_deadline();
    head = http::parse_request_head(buffer);
  }
  connection.waiting = false;
  if (!received) {
    if (!buffer.empty()) {
      send_to(connection, plain_response(408, "The request took too long.", false));
    }
    return std::nullopt;
  }
  if (head.status == http::ParseStatus::Invalid) {
    send_to(connection, plain_response(head.error_status, head.error, false));
    return std::nullopt;
  }
  // The body shares the head's deadline.
  const size_t total = head.head_size + head.request.content_length;
  while (buffer.size() < total) {
    if (!receive_more(socket, buffer, deadline, signals)) {
      send_to(connection, plain_response(408, "The request took too long.", false));
      return std::nullopt;
    }
  }
  return head;
}

bool WebHost::handle(Connection& connection, const http::Request& request, std::string_view body) {
  const bool keep_alive = request.keep_alive;
  Route route = route_request(request, identity_);
  if (route.kind == Route::Kind::Command || route.kind == Route::Kind::Events) {
    // These routes have passed the token check: the page is there.
    connection.proven = true;
    note_page_activity();
  }
  switch (route.kind) {
    case Route::Kind::Forbidden:
      return send_to(connection, plain_response(403, "Forbidden.", keep_alive)) && keep_alive;
    case Route::Kind::MethodNotAllowed:
      return send_to(connection,
                     plain_response(405, "Method not allowed.", keep_alive, route.allow)) &&
             keep_alive;
    case Route::Kind::Asset: {
      std::string response = asset_response(request);
      return send_to(connection, response) && keep_alive;
    }
    case Route::Kind::Events: serve_events(connection); return false;
    case Route::Kind::Command: {
      CommandReply reply = session_.dispatch(route.command, body);
      bool sent = send_to(connection, json_response(reply, keep_alive));
      if (session_.owes_close_answer()) ::SetEvent(reply_sent_event_.get());
      return sent && keep_alive;
    }
  }
  return false;
}

const std::string* WebHost::decompressed(const EmbeddedAsset& asset) {
  std::lock_guard lock(cache_mutex_);
  for (const auto& [cached, bytes] : cache_) {
    if (cached == &asset) return &bytes;
  }
  std::optional<std::string> bytes = decompress_asset(asset);
  if (!bytes) return nullptr;
  return &cache_.emplace_front(&asset, std::move(*bytes)).second;
}

std::string WebHost::asset_response(const http::Request& request) {
  const EmbeddedAsset* asset = find_asset(options_.assets, request.path);
  if (asset == nullptr) return plain_response(404, "Not found.", request.keep_alive);
  std::string headers = base_headers(asset->content_type);
  if (asset->content_type.starts_with("text/html")) {
    http::append_header(headers, "Content-Security-Policy",
                        page_content_policy(options_.content_policy, options_.script_hashes,
                                            asset->inline_script_hashes));
  }
  headers += "Vary: Accept-Encoding\r\n";
  std::string_view body;
  if (accepts_brotli(request.header("accept-encoding").value_or(""))) {
    headers += "Content-Encoding: br\r\n";
    body =
        std::string_view(reinterpret_cast<const char*>(asset->stored.data()), asset->stored.size());
  } else {
    const std::string* bytes = decompressed(*asset);
    if (bytes == nullptr) return plain_response(500, "The page is damaged.", request.keep_alive);
    body = *bytes;
  }
  std::string response = http::format_response(200, headers, body, request.keep_alive);
  if (request.method == "HEAD") response.resize(response.size() - body.size());
  return response;
}

void WebHost::serve_events(Connection& connection) {
  {
    std::lock_guard lock(page_mutex_);
    ++open_streams_;
  }
  SocketStreamReader reader(connection.socket.get(),
                            std::chrono::milliseconds(options_.send_timeout_ms),
                            signals_of(connection));
  streams_.serve(reader, EVENT_STREAM_HEAD);
  std::lock_guard lock(page_mutex_);
  --open_streams_;
  last_page_activity_ = Clock::now();
}

}  // namespace setup
