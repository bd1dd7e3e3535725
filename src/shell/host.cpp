// The loopback host: Winsock listener and event loop on the main thread, one thread per
// connection, commands marshalled to the main thread, pipelines on threads of their own.
#include "shell/host.h"

#include <ws2tcpip.h>

#include <bcrypt.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "commands/arguments.h"
#include "shell/assets.h"
#include "shell/browser.h"
#include "win/system.h"

namespace setup {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

constexpr std::string_view PLUGIN_PREFIX = "plugin:";
constexpr uint32_t EVENT_HEARTBEAT_MS = 15000;
// How often an event stream with nothing to send looks whether its reader has gone.
constexpr uint32_t STREAM_CHECK_MS = 1000;
// How often the loop looks at the runs and the page when nothing else wakes it.
constexpr DWORD LOOP_TICK_MS = 250;
constexpr size_t MAX_PENDING_EVENTS = 4096;

// One answer handed from the thread that computes it to the thread that waits for it. (Not
// std::promise: with this toolchain its shared state drags in a second type_info comparison.)
class PendingReply {
 public:
  void set(CommandReply reply) {
    std::lock_guard lock(mutex_);
    reply_ = std::move(reply);
    ready_.notify_all();
  }
  // The answer, or nothing when `milliseconds` passed first.
  std::optional<CommandReply> wait_for(uint32_t milliseconds) {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                    [&] { return reply_.has_value(); });
    return reply_;
  }
  CommandReply wait() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return reply_.has_value(); });
    return *reply_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::optional<CommandReply> reply_;
};

Headers base_headers(std::string_view content_type) {
  return {{"Content-Type", std::string(content_type)},
          {"Cache-Control", "no-store"},
          {"X-Content-Type-Options", "nosniff"}};
}

std::string json_string(std::string_view text) { return json_quote(text); }

std::string plain_response(int status, std::string_view text, bool keep_alive, Headers extra = {}) {
  Headers headers = base_headers("text/plain; charset=utf-8");
  headers.insert(headers.end(), extra.begin(), extra.end());
  return http::format_response(status, headers, std::string(text) + "\n", keep_alive);
}

std::string json_response(const CommandReply& reply, bool keep_alive) {
  return http::format_response(reply.status, base_headers("application/json"), reply.json,
                               keep_alive);
}

bool send_all(SOCKET socket, std::string_view data) {
  while (!data.empty()) {
    int chunk = static_cast<int>(std::min<size_t>(data.size(), 1 << 20));
    int sent = ::send(socket, data.data(), chunk, 0);
    if (sent <= 0) return false;
    data.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

using Clock = std::chrono::steady_clock;

uint32_t remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() <= 0 ? 0 : static_cast<uint32_t>(left.count());
}

// Receives into `buffer` until the deadline; false on timeout, error, a closed connection, a
// host that is ending or a connection that the host turned away.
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

// True when the reader of an event stream has closed its end (a reader sends nothing after its
// request; anything it does send is dropped).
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

std::string event_text(std::string_view event, std::string_view payload) {
  std::string text = "event: " + std::string(event) + "\n";
  while (true) {
    size_t newline = payload.find('\n');
    text += "data: " + std::string(payload.substr(0, newline)) + "\n";
    if (newline == std::string_view::npos) break;
    payload.remove_prefix(newline + 1);
  }
  text += "\n";
  return text;
}

}  // namespace

Result<std::string> make_session_token() {
  using GenRandom = LONG(WINAPI*)(void*, PUCHAR, ULONG, ULONG);
  // bcrypt.dll is not a KnownDLL: load it from the system folder only.
  win::unique_hmodule bcrypt(win::load_system_library(L"bcrypt.dll"));
  if (!bcrypt) return SetupError::io(::GetLastError());
  auto gen_random = reinterpret_cast<GenRandom>(
      reinterpret_cast<void*>(::GetProcAddress(bcrypt.get(), "BCryptGenRandom")));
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

WebHost::WebHost(HostOptions options) : options_(options) {
  accept_event_.reset(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
  queue_event_.reset(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
  reply_sent_event_.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
}

WebHost::~WebHost() {
  shut_down();
  if (winsock_) ::WSACleanup();
}

Result<> WebHost::listen() {
  WSADATA data;
  if (int error = ::WSAStartup(MAKEWORD(2, 2), &data); error != 0) return SetupError::io(error);
  winsock_ = true;
  Result<std::string> token = make_session_token();
  if (!token) return token.error();
  identity_.token = std::move(*token);

  listener_ =
      ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (listener_ == INVALID_SOCKET) return SetupError::io(::WSAGetLastError());
  BOOL exclusive = TRUE;
  ::setsockopt(listener_, SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
               reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, SOMAXCONN) != 0) {
    return SetupError::io(::WSAGetLastError());
  }
  int length = sizeof address;
  if (::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return SetupError::io(::WSAGetLastError());
  }
  if (::WSAEventSelect(listener_, accept_event_.get(), FD_ACCEPT) != 0) {
    return SetupError::io(::WSAGetLastError());
  }
  port_ = ntohs(address.sin_port);
  identity_.host = "127.0.0.1:" + std::to_string(port_);
  identity_.origin = "http://" + identity_.host;
  return {};
}

std::string WebHost::page_address() const { return identity_.origin + "/#" + identity_.token; }

void WebHost::watch_browser(win::unique_handle process, uint32_t process_id) {
  browser_ = std::move(process);
  browser_id_ = process_id;
}

int WebHost::run() {
  main_thread_id_ = ::GetCurrentThreadId();
  {
    std::lock_guard lock(page_mutex_);
    loop_started_ = Clock::now();
  }
  while (!exit_requested_ || run_going()) {
    HANDLE handles[3] = {accept_event_.get(), queue_event_.get(), browser_.get()};
    DWORD count = browser_ && !browser_ended_ ? 3 : 2;
    DWORD woke = ::MsgWaitForMultipleObjectsEx(count, handles, LOOP_TICK_MS, QS_ALLINPUT,
                                               MWMO_INPUTAVAILABLE);
    if (woke == WAIT_OBJECT_0) {
      accept_pending();
    } else if (woke == WAIT_OBJECT_0 + 1) {
      drain_queue();
    } else if (woke == WAIT_OBJECT_0 + 2 && count == 3) {
      // The window's frame is the browser's, so closing it is the user's Close: a run that is
      // going finishes, then the same cleanup as exit_setup is scheduled.
      browser_ended_ = true;
      request_user_close();
    } else if (woke == WAIT_OBJECT_0 + count) {
      MSG message;
      while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) request_exit(static_cast<int>(message.wParam));
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
      }
    } else if (woke == WAIT_FAILED) {
      ::Sleep(10);
    }
    if (!close_requested_ && page_left()) request_user_close();
    if (close_requested_ && !exit_requested_ && !run_going()) close_as_user();
  }
  // Let the answer of the call that asked for the exit reach the page first.
  if (answering_exit_) ::WaitForSingleObject(reply_sent_event_.get(), 1000);
  end_browser();
  shut_down();
  return exit_code_;
}

void WebHost::request_exit(int code) {
  {
    std::lock_guard lock(runs_mutex_);
    closing_ = true;
  }
  exit_code_ = code;
  exit_requested_ = true;
  ::SetEvent(queue_event_.get());
}

void WebHost::request_user_close() {
  {
    std::lock_guard lock(runs_mutex_);
    closing_ = true;
  }
  close_requested_ = true;
  ::SetEvent(queue_event_.get());
}

bool WebHost::run_going() {
  std::lock_guard lock(runs_mutex_);
  return active_runs_ > 0;
}

void WebHost::close_as_user() {
  const bool answering = answering_exit_;
  for (const CommandSpec& command : options_.commands) {
    if (command.name != EXIT_COMMAND || !command.run) continue;
    try {
      static_cast<void>(command.run(*this, Json::object()));
    } catch (...) {
      // The exit below still happens.
    }
    break;
  }
  answering_exit_ = answering;
  if (!exit_requested_) request_exit(0);
}

bool WebHost::page_left() {
  if (browser_ || run_going()) return false;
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

void WebHost::exit(int code) {
  if (::GetCurrentThreadId() == main_thread_id_) answering_exit_ = true;
  request_exit(code);
}

std::string WebHost::version() const { return std::string(APP_VERSION); }

SetupState* WebHost::state() { return options_.state; }

void WebHost::emit(std::string_view event, std::string_view payload_json) {
  std::string text = event_text(event, payload_json);
  std::lock_guard lock(streams_mutex_);
  last_event_ = text;
  for (const std::shared_ptr<Stream>& stream : streams_) {
    std::lock_guard stream_lock(stream->mutex);
    if (stream->closed) continue;
    if (stream->pending.size() >= MAX_PENDING_EVENTS) {
      // A reader that takes nothing loses its stream, never the emitter its time.
      stream->closed = true;
    } else {
      stream->pending.push_back(text);
    }
    stream->ready.notify_one();
  }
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
  if (listener_ != INVALID_SOCKET) {
    ::closesocket(listener_);
    listener_ = INVALID_SOCKET;
  }
  {
    std::lock_guard lock(streams_mutex_);
    for (const std::shared_ptr<Stream>& stream : streams_) {
      std::lock_guard stream_lock(stream->mutex);
      stream->closed = true;
      stream->ready.notify_one();
    }
  }
  // A connection that is answering (a run's answer above all) finishes its answer first.
  std::unique_lock lock(connections_mutex_);
  for (const std::shared_ptr<Connection>& connection : connections_) {
    if (connection->waiting) ::shutdown(connection->socket, SD_BOTH);
  }
  connections_done_.wait_for(lock, std::chrono::seconds(5), [&] { return active_threads_ == 0; });
  for (const std::shared_ptr<Connection>& connection : connections_) {
    ::shutdown(connection->socket, SD_BOTH);
  }
}

void WebHost::accept_pending() {
  while (!stopping_) {
    SOCKET socket = ::accept(listener_, nullptr, nullptr);
    if (socket == INVALID_SOCKET) return;
    // An accepted socket inherits the listener's event selection and non-blocking mode.
    ::WSAEventSelect(socket, nullptr, 0);
    u_long blocking = 0;
    ::ioctlsocket(socket, FIONBIO, &blocking);
    DWORD send_timeout = options_.send_timeout_ms;
    ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&send_timeout),
                 sizeof send_timeout);
    BOOL no_delay = TRUE;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&no_delay),
                 sizeof no_delay);
    std::shared_ptr<Connection> connection(new Connection(socket));
    {
      std::lock_guard lock(connections_mutex_);
      size_t open = std::ranges::count_if(
          connections_, [](const std::shared_ptr<Connection>& c) { return !c->evicted; });
      if (open >= options_.max_connections && !evict_unproven()) {
        send_all(socket, plain_response(503, "Too many connections.", false));
        ::closesocket(socket);
        continue;
      }
      connections_.push_back(connection);
      ++active_threads_;
    }
    try {
      std::thread([this, connection] { serve(connection); }).detach();
    } catch (...) {
      std::lock_guard lock(connections_mutex_);
      std::erase(connections_, connection);
      --active_threads_;
      ::closesocket(socket);
    }
  }
}

bool WebHost::evict_unproven() {
  for (const std::shared_ptr<Connection>& connection : connections_) {
    if (connection->proven || !connection->waiting || connection->evicted) continue;
    connection->evicted = true;
    ::shutdown(connection->socket, SD_BOTH);
    return true;
  }
  return false;
}

void WebHost::serve(const std::shared_ptr<Connection>& connection) {
  const SOCKET socket = connection->socket;
  try {
    std::string buffer;
    bool open = true;
    while (open && !stopping_) {
      // A connection that has not shown the token gets a short time for its whole head, so
      // that idle connections cannot hold every slot.
      const bool proven = connection->proven;
      Clock::time_point deadline =
          Clock::now() +
          std::chrono::milliseconds(proven ? options_.idle_timeout_ms : options_.head_timeout_ms);
      const auto request_deadline = [&] {
        Clock::time_point rest =
            Clock::now() + std::chrono::milliseconds(options_.request_timeout_ms);
        return proven ? rest : std::min(deadline, rest);
      };
      if (!buffer.empty()) deadline = request_deadline();
      connection->waiting = true;
      http::HeadResult head = http::parse_request_head(buffer);
      while (head.status == http::ParseStatus::Incomplete) {
        size_t before = buffer.size();
        if (!receive_more(socket, buffer, deadline, stopping_, connection->evicted)) {
          if (!buffer.empty())
            send_all(socket, plain_response(408, "The request took too long.", false));
          open = false;
          break;
        }
        // The first byte of a request starts its own, shorter clock.
        if (before == 0) deadline = request_deadline();
        head = http::parse_request_head(buffer);
      }
      connection->waiting = false;
      if (!open) break;
      if (head.status == http::ParseStatus::Invalid) {
        send_all(socket, plain_response(head.error_status, head.error, false));
        break;
      }
      const size_t total = head.head_size + head.request.content_length;
      while (buffer.size() < total) {
        if (!receive_more(socket, buffer, deadline, stopping_, connection->evicted)) {
          send_all(socket, plain_response(408, "The request took too long.", false));
          open = false;
          break;
        }
      }
      if (!open) break;
      std::string_view body(buffer.data() + head.head_size, head.request.content_length);
      open = handle(*connection, head.request, body);
      buffer.erase(0, total);
    }
  } catch (...) {
    // Nothing a request does may end the host: an unexpected fault closes its connection only.
  }
  ::shutdown(socket, SD_BOTH);
  ::closesocket(socket);
  std::lock_guard lock(connections_mutex_);
  std::erase(connections_, connection);
  --active_threads_;
  connections_done_.notify_all();
}

bool WebHost::handle(Connection& connection, const http::Request& request, std::string_view body) {
  const SOCKET socket = connection.socket;
  const bool keep_alive = request.keep_alive;
  Route route = route_request(request, identity_);
  if (route.kind == Route::Kind::Command || route.kind == Route::Kind::Events) {
    // These routes have passed the token check: the page is there.
    connection.proven = true;
    note_page_activity();
  }
  switch (route.kind) {
    case Route::Kind::Forbidden:
      return send_all(socket, plain_response(403, "Forbidden.", keep_alive)) && keep_alive;
    case Route::Kind::MethodNotAllowed:
      return send_all(socket, plain_response(405, "Method not allowed.", keep_alive,
                                             {{"Allow", route.allow}})) &&
             keep_alive;
    case Route::Kind::Asset: {
      std::string response = asset_response(request);
      return send_all(socket, response) && keep_alive;
    }
    case Route::Kind::Events: serve_events(socket); return false;
    case Route::Kind::Command: {
      CommandReply reply = run_command(route.command, body);
      bool sent = send_all(socket, json_response(reply, keep_alive));
      if (answering_exit_) ::SetEvent(reply_sent_event_.get());
      return sent && keep_alive;
    }
  }
  return false;
}

const std::string* WebHost::decompressed(const EmbeddedAsset& asset) {
  std::lock_guard lock(cache_mutex_);
  auto found = cache_.find(&asset);
  if (found != cache_.end()) return &found->second;
  std::optional<std::string> bytes = decompress_asset(asset);
  if (!bytes) return nullptr;
  return &cache_.emplace(&asset, std::move(*bytes)).first->second;
}

std::string WebHost::asset_response(const http::Request& request) {
  const EmbeddedAsset* asset = find_asset(options_.assets, request.path);
  if (asset == nullptr) return plain_response(404, "Not found.", request.keep_alive);
  Headers headers = base_headers(asset->content_type);
  if (asset->content_type.starts_with("text/html")) {
    headers.emplace_back("Content-Security-Policy",
                         page_content_policy(options_.content_policy, options_.script_hashes,
                                             asset->inline_script_hashes));
  }
  headers.emplace_back("Vary", "Accept-Encoding");
  std::string_view body;
  if (accepts_brotli(request.header("accept-encoding").value_or(""))) {
    headers.emplace_back("Content-Encoding", "br");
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

void WebHost::serve_events(SOCKET socket) {
  std::shared_ptr<Stream> stream(new Stream);
  {
    std::lock_guard lock(page_mutex_);
    ++open_streams_;
  }
  std::string head =
      "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
      "X-Content-Type-Options: nosniff\r\n\r\n: connected\n\n";
  {
    // Under the emitter's lock: every event is either in the head or sent to the stream later.
    std::lock_guard lock(streams_mutex_);
    streams_.push_back(stream);
    head += last_event_;
  }
  bool open = send_all(socket, head);
  Clock::time_point last_sent = Clock::now();
  while (open) {
    std::deque<std::string> batch;
    {
      std::unique_lock lock(stream->mutex);
      stream->ready.wait_for(lock, std::chrono::milliseconds(STREAM_CHECK_MS),
                             [&] { return stream->closed || !stream->pending.empty(); });
      if (stream->closed) break;
      batch.swap(stream->pending);
    }
    if (batch.empty()) {
      // A reader that has gone frees its connection within a second or two.
      if (reader_gone(socket)) break;
      if (Clock::now() - last_sent >= std::chrono::milliseconds(EVENT_HEARTBEAT_MS)) {
        // A comment line now and then finds connections that the page has given up.
        open = send_all(socket, ": keep-alive\n\n");
        last_sent = Clock::now();
      }
      continue;
    }
    for (const std::string& text : batch) {
      if (!send_all(socket, text)) {
        open = false;
        break;
      }
    }
    last_sent = Clock::now();
  }
  {
    std::lock_guard lock(streams_mutex_);
    std::erase(streams_, stream);
  }
  std::lock_guard lock(page_mutex_);
  --open_streams_;
  last_page_activity_ = Clock::now();
}

CommandReply WebHost::run_command(const std::string& name, std::string_view body) {
  if (name.starts_with(PLUGIN_PREFIX)) {
    return on_main_thread([this, name] { return window_operation(name); });
  }
  const CommandSpec* entry = nullptr;
  for (const CommandSpec& candidate : options_.commands) {
    if (candidate.name == name) entry = &candidate;
  }
  if (entry == nullptr) return {404, json_string("Command " + name + " not found")};
  if (name == EXIT_COMMAND) {
    // Ending never fails, whatever the arguments; the loop runs the command once no run is
    // going, so that a run's removals and the running copy are in the cleanup it schedules.
    answering_exit_ = true;
    request_user_close();
    return CommandReply::ok("null");
  }
  auto arguments = parse_arguments(name, body);
  if (!arguments) return CommandReply::error(arguments.error());
  if (entry->runs == CommandSpec::Runs::MainThread) {
    return on_main_thread(
        [this, entry, arguments = std::move(*arguments)] { return entry->run(*this, arguments); });
  }
  auto job = entry->prepare(*this, *arguments);
  if (!job) return CommandReply::error(job.error());
  {
    std::lock_guard lock(runs_mutex_);
    if (closing_) return CommandReply::error(CLOSING_TEXT);
    ++active_runs_;
  }
  CommandReply reply = run_pipeline(name, std::move(*job));
  bool last_run = false;
  {
    std::lock_guard lock(runs_mutex_);
    last_run = --active_runs_ == 0;
  }
  if (reply.status != 200 && last_run) {
    // A failed run's last event must not tell a late page that it is still going; a run
    // refused beside another one leaves that one's event alone.
    std::lock_guard lock(streams_mutex_);
    last_event_.clear();
  }
  ::SetEvent(queue_event_.get());
  return reply;
}

CommandReply WebHost::window_operation(std::string_view operation) {
  // The window's permission set: minimise, start dragging, close, and the maximise toggle that
  // changes nothing on a window that is neither resizable nor maximizable.
  if (operation == "plugin:window|minimize") {
    if (HWND window = browser_ ? find_process_window(browser_id_) : nullptr) {
      ::ShowWindow(window, SW_MINIMIZE);
    }
    return CommandReply::ok("null");
  }
  if (operation == "plugin:window|start_dragging" || operation == "plugin:window|toggle_maximize") {
    return CommandReply::ok("null");
  }
  if (operation == "plugin:window|close") {
    HWND window = browser_ ? find_process_window(browser_id_) : nullptr;
    if (window != nullptr) {
      // The browser ends, and its end is the user's Close.
      ::PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
    } else {
      answering_exit_ = true;
      request_user_close();
    }
    return CommandReply::ok("null");
  }
  return {403, json_string("The operation " + std::string(operation) + " is not allowed.")};
}

CommandReply WebHost::on_main_thread(std::function<CommandReply()> work) {
  if (::GetCurrentThreadId() == main_thread_id_) return work();
  std::shared_ptr<PendingReply> pending(new PendingReply);
  {
    std::lock_guard lock(queue_mutex_);
    queue_.push_back([pending, work = std::move(work)] {
      try {
        pending->set(work());
      } catch (const std::exception& e) {
        pending->set(CommandReply::error(std::string("internal fault: ") + e.what()));
      } catch (...) {
        pending->set(CommandReply::error("internal fault"));
      }
    });
  }
  ::SetEvent(queue_event_.get());
  for (;;) {
    if (std::optional<CommandReply> reply = pending->wait_for(1000)) return std::move(*reply);
    if (stopping_) return {503, json_string("The setup is ending.")};
  }
}

void WebHost::drain_queue() {
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard lock(queue_mutex_);
      if (queue_.empty() || exit_requested_) return;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    work();
  }
}

CommandReply WebHost::run_pipeline(std::string_view name, PipelineJob job) {
  const uint64_t task_id = next_task_id_++;
  std::shared_ptr<PendingReply> pending(new PendingReply);
  std::string command(name);
  try {
    std::thread([pending, job = std::move(job), task_id, command] {
      try {
        pending->set(pipeline_reply(job()));
      } catch (const std::exception& e) {
        pending->set(CommandReply::error(abnormal_end_text(task_id, command, e.what())));
      } catch (...) {
        pending->set(CommandReply::error(abnormal_end_text(task_id, command, "")));
      }
    }).detach();
  } catch (const std::exception& e) {
    return CommandReply::error("The " + command + " task could not be started: " + e.what());
  }
  return pending->wait();
}

}  // namespace setup
