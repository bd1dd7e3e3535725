// The web host in this process, with commands of the test's own: threads, broadcast events,
// window operations, exits, and bad clients.
#include "shell/host.h"

#include <ws2tcpip.h>

#include <tlhelp32.h>

#include <array>
#include <atomic>
#include <set>
#include <thread>

#include "shell/assets.h"
#include "shell/browser.h"
#include "win/net.h"

#include "support/test_support.h"

namespace setup {
namespace {

using namespace std::chrono_literals;

// A blocking loopback client that speaks just enough HTTP for the tests.
class Client {
 public:
  // Winsock must already be started in the process, or the socket call fails. A failed connect
  // does not throw; it is only recorded in connected_, and later reads then return nothing.
  explicit Client(uint16_t port) : socket_(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    connected_ =
        ::connect(socket_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    // Ten seconds without data make recv fail, so a host that never answers fails the test instead
    // of hanging it. Waits that a test expects to succeed must stay below this.
    DWORD timeout = 10000;
    ::setsockopt(socket_.get(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout),
                 sizeof timeout);
  }
  bool connected() const { return connected_; }

  void send(std::string_view text) {
    ::send(socket_.get(), text.data(), static_cast<int>(text.size()), 0);
  }

  // Reads until `marker` has arrived (kept in the buffer), or the connection ends.
  bool read_until(std::string_view marker) {
    // The whole buffer is searched again after each chunk, so a marker split across two reads is
    // still found.
    while (buffer_.find(marker) == std::string::npos) {
      char chunk[4096];
      int got = ::recv(socket_.get(), chunk, sizeof chunk, 0);
      // Zero means the host closed the connection, a negative value an error or the receive
      // timeout. What had arrived by then stays in buffer_.
      if (got <= 0) return false;
      buffer_.append(chunk, static_cast<size_t>(got));
    }
    return true;
  }

  // True when the host has closed the connection (nothing more arrives).
  bool closed_by_host() {
    // Reads from the socket and ignores buffer_, so call it after response() has taken the answer.
    // A further byte, a reset or the timeout all count as not closed.
    char chunk[256];
    int got = ::recv(socket_.get(), chunk, sizeof chunk, 0);
    return got == 0;
  }

  // A status of 0 means that no complete head arrived, so a comparison with an expected status
  // fails instead of reading stale data.
  struct Response {
    int status = 0;
    std::string head;
    std::string body;
  };

  // Reads one whole response with a Content-Length.
  Response response(bool head_only = false) {
    // Takes one answer off the front of buffer_ and leaves later bytes for the next call. That is
    // how several requests can share one keep-alive connection.
    Response r;
    if (!read_until("\r\n\r\n")) return r;
    size_t end = buffer_.find("\r\n\r\n") + 4;
    r.head = buffer_.substr(0, end);
    // In "HTTP/1.1 200 OK" the three digits start at offset 9.
    r.status = std::stoi(r.head.substr(9, 3));
    // The 16 added below is the length of "Content-Length: ". An answer to HEAD may state a length
    // although no body follows, so head_only forces 0; otherwise the loop would wait for bytes
    // that never come.
    size_t length_at = r.head.find("Content-Length: ");
    size_t length =
        length_at == std::string::npos || head_only ? 0 : std::stoul(r.head.substr(length_at + 16));
    // Part of the body may have come with the head, so only the rest is read. If the connection
    // ends early, the body is simply shorter than announced.
    while (buffer_.size() < end + length) {
      char chunk[4096];
      int got = ::recv(socket_.get(), chunk, sizeof chunk, 0);
      if (got <= 0) break;
      buffer_.append(chunk, static_cast<size_t>(got));
    }
    r.body = buffer_.substr(end, length);
    buffer_.erase(0, end + length);
    return r;
  }

  std::string& buffer() { return buffer_; }

 private:
  win::unique_socket socket_;
  bool connected_ = false;
  std::string buffer_;
};

// Gives each test its own session and host. start() runs the loop on a second thread while the
// test body talks to it through loopback sockets. Tests that need a step between building and
// running, such as watch_browser, call make_host() and listen() themselves.
class HostTest : public ::testing::Test {
 protected:
  void start(std::vector<CommandSpec> commands, HostOptions extra = {}) {
    commands_ = std::move(commands);
    HostOptions options = extra;
    options.assets = embedded_assets();
    options.script_hashes = embedded_script_hashes();
    options.content_policy = "default-src 'self'";
    make_host(options);
    // The port is listening before the loop thread exists, so a client can connect as soon as
    // start() returns.
    ASSERT_TRUE(host_->listen().has_value());
    loop_ = std::thread([this] {
      // Published before run() because start() spins until the id is nonzero; afterwards tests can
      // compare other thread ids with it.
      loop_thread_ = ::GetCurrentThreadId();
      exit_code_ = host_->run();
      // Set after exit_code_, so a test that sees ended_ as true also reads the final code.
      ended_ = true;
    });
    while (loop_thread_ == 0) std::this_thread::sleep_for(1ms);
  }

  // A session over the test's commands, and the host as its face.
  void make_host(const HostOptions& options) {
    // The old host goes first because it was built on the old session, which the next line
    // destroys.
    host_.reset();
    session_ = std::make_unique<SetupSession>(state_, commands_);
    host_ = std::make_unique<WebHost>(options, *session_);
  }

  // Covers tests that stop early at an ASSERT or never end the host. Destroying a std::thread that
  // is still joinable would terminate the process. After end_and_join() the thread is no longer
  // joinable and nothing happens here.
  void TearDown() override {
    if (host_ && loop_.joinable()) {
      session_->request_exit(0);
      loop_.join();
    }
  }

  // Blocks until the loop returns, so something must already have caused the exit. Joining first
  // makes exit_code_ final.
  int end_and_join() {
    loop_.join();
    return exit_code_;
  }

  // An empty token argument stands for the host's own token, so a refusal test has to pass a
  // different, non-empty one. The length is sent even for an empty body.
  std::string command(std::string_view name, std::string_view body = "",
                      std::string_view token = {}) {
    return "POST /ipc/" + std::string(name) +
           " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(host_->port()) +
           "\r\nX-Setup-Token: " + std::string(token.empty() ? host_->token() : token) +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
  }

  // The token travels in the query here, not in a header: a browser's EventSource cannot set
  // request headers.
  std::string events_request() {
    return "GET /events?token=" + host_->token() +
           " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(host_->port()) + "\r\n\r\n";
  }

  // The order of state_, session_ and host_ matters: members are destroyed in reverse, so the host
  // goes before the session it uses, and the session before its state.
  SetupState state_{SetupMode::install, LaunchFlags{}};
  std::vector<CommandSpec> commands_;
  std::unique_ptr<SetupSession> session_;
  std::unique_ptr<WebHost> host_;
  std::thread loop_;
  std::atomic<DWORD> loop_thread_{0};
  // Stays at -1 until run() has returned, which lets a test tell a running loop from one that
  // ended with 0.
  std::atomic<int> exit_code_{-1};
  std::atomic<bool> ended_{false};
};

// Fills the direct handler and leaves the prepare slot empty; the handler's return value is the
// whole reply.
CommandSpec main_thread_command(std::string_view name,
                                std::function<CommandReply(ShellHandle&, const JsonValue&)> run) {
  return {name, CommandSpec::Runs::MainThread, std::move(run), {}};
}

// The reverse of main_thread_command: prepare looks at the arguments and returns either an error
// or the job, and the job is what runs away from the loop thread.
CommandSpec pipeline_command(
    std::string_view name,
    std::function<Result<PipelineJob>(ShellHandle&, const JsonValue&)> prepare) {
  return {name, CommandSpec::Runs::Pipeline, {}, std::move(prepare)};
}

TEST_F(HostTest, MainThreadCommandsRunOnTheLoopThreadPipelinesElsewhere) {
  std::atomic<DWORD> context_thread{0}, pipeline_thread{0};
  start({main_thread_command("where",
                             [&](ShellHandle&, const JsonValue& args) {
                               context_thread = ::GetCurrentThreadId();
                               return CommandReply::ok(args.dump());
                             }),
         pipeline_command("work", [&](ShellHandle&, const JsonValue&) {
           return PipelineJob([&]() -> Result<> {
             pipeline_thread = ::GetCurrentThreadId();
             return {};
           });
         })});
  Client client(host_->port());
  // The key "b" is given twice on purpose. The parsed arguments keep the last value, so the echoed
  // dump is {"b":2}.
  client.send(command("where", R"({"b":1,"b":2})"));
  Client::Response r = client.response();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"b":2})");
  EXPECT_EQ(context_thread.load(), loop_thread_.load());
  // Same connection (keep-alive), the pipeline.
  client.send(command("work"));
  r = client.response();
  EXPECT_EQ(r.status, 200);
  // A job that succeeds has no value to return, so its answer is JSON null.
  EXPECT_EQ(r.body, "null");
  // Nonzero shows that the job really ran; without this, the next comparison would also pass for a
  // job that was never started.
  EXPECT_NE(pipeline_thread.load(), 0u);
  EXPECT_NE(pipeline_thread.load(), loop_thread_.load());
}

TEST_F(HostTest, UnknownCommandsAndRefusedRequests) {
  start({main_thread_command(
      "ok", [](ShellHandle&, const JsonValue&) { return CommandReply::ok("1"); })});
  // One connection carries all these requests, so each refusal must also leave it usable for the
  // next one.
  Client client(host_->port());
  client.send(command("okk"));
  Client::Response r = client.response();
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "\"Command okk not found\"");
  // Without such a header a browser does not let a page of another origin read the answer.
  EXPECT_EQ(r.head.find("Access-Control"), std::string::npos);

  // The command exists, but a token other than the host's is refused before it can run.
  client.send(command("ok", "", std::string(64, '0')));
  EXPECT_EQ(client.response().status, 403);
  // An array is valid JSON, yet arguments must be an object, so the command is not called.
  client.send(command("ok", "[1]"));
  r = client.response();
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, "\"invalid args for command `ok`: the arguments are not a JSON object\"");
  // Window operations are not in the test's command list; the host handles them itself. set_title
  // is refused with 403, while minimize below is accepted.
  client.send(command("plugin:window|set_title"));
  EXPECT_EQ(client.response().status, 403);
  // %7C is the bar in percent-encoding, so the name must be decoded before it is matched. No
  // browser is watched here and the answer is still null.
  client.send(command("plugin:window%7Cminimize"));
  r = client.response();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "null");
}

TEST_F(HostTest, EveryOpenStreamReceivesEveryEventInOrder) {
  start({pipeline_command("run", [](ShellHandle& app, const JsonValue&) {
    return PipelineJob([&app]() -> Result<> {
      // A label of its own for each event: like events a slow reader has not taken are merged.
      for (int i = 1; i <= 50; ++i) app.report_progress({i * 2.0, "step " + std::to_string(i)});
      return {};
    });
  })});
  Client first(host_->port()), second(host_->port());
  first.send(events_request());
  second.send(events_request());
  // Both streams must be registered before the run begins, or they could miss its first events.
  ASSERT_TRUE(first.read_until(": connected\n\n"));
  ASSERT_TRUE(second.read_until(": connected\n\n"));
  EXPECT_NE(first.buffer().find("Content-Type: text/event-stream"), std::string::npos);
  Client caller(host_->port());
  caller.send(command("run"));
  EXPECT_EQ(caller.response().status, 200);
  std::string expected;
  for (int i = 1; i <= 50; ++i) {
    // For i = 1 the job reports 2.0 with "step 1", so the line reads {"percent":2.0,"label":"step
    // 1"}. A whole number keeps its ".0".
    expected += "event: setup://progress\ndata: {\"percent\":" + std::to_string(i * 2) +
                ".0,\"label\":\"step " + std::to_string(i) + "\"}\n\n";
  }
  // The job never sends this event; the host adds it once the job has returned.
  expected += "event: setup://outcome\ndata: {\"ok\":true}\n\n";
  for (Client* stream : {&first, &second}) {
    ASSERT_TRUE(stream->read_until("{\"ok\":true}\n\n"));
    std::string& text = stream->buffer();
    // 13 is the length of ": connected" plus its two line feeds. Comparing all the text after it
    // catches lost, repeated and reordered events at once.
    EXPECT_EQ(text.substr(text.find(": connected\n\n") + 13), expected);
  }
}

// The stream is opened after the run has answered, so whatever it receives is a replay. A success
// replays the last progress and the outcome; a failure replays the outcome alone, although each
// job here reports 100 percent first.
TEST_F(HostTest, AReloadedPageGetsTheRunsProgressAndThenItsOutcome) {
  struct Case {
    const char* name;
    std::function<Result<>()> end;
    std::string replay;
    std::string answer;  // the run's own answer: a bare JSON string for a failure
  };
  const std::string done =
      "event: setup://progress\ndata: {\"percent\":100.0,\"label\":\"Done\"}\n\n";
  const std::vector<Case> cases = {
      {"succeeds", [] { return Result<>{}; },
       done + "event: setup://outcome\ndata: {\"ok\":true}\n\n", "null"},
      {"fails", [] { return Result<>(SetupError::message("Disk \"C:\" is full.")); },
       "event: setup://outcome\ndata: {\"ok\":false,\"error\":\"Disk \\\"C:\\\" is full.\","
       "\"kind\":\"failed\"}\n\n",
       "\"Disk \\\"C:\\\" is full.\""},
      {"is refused", [] { return Result<>(SetupError::busy()); },
       "event: setup://outcome\ndata: {\"ok\":false,\"error\":\"" + std::string(RUN_BUSY_TEXT) +
           "\",\"kind\":\"busy\",\"busy\":true}\n\n",
       "\"" + std::string(RUN_BUSY_TEXT) + "\""},
      {"fails with the parts of its text",
       [] {
         // With details attached the kind becomes "stepFailed" instead of "failed", and the
         // details gain a "lead" that is not set here. The caller's own answer still carries just
         // the message.
         FailureDetails parts;
         parts.step = "program";
         parts.reason = "inUse";
         parts.file = "C:\\V\\vorlen.exe";
         parts.system = "Denied. (os error 5)";
         parts.changed = std::vector<FailureItem>{{"newFolder", "C:\\V", ""}};
         return Result<>(SetupError::message("Lead.").with_details(parts));
       },
       "event: setup://outcome\ndata: {\"ok\":false,\"error\":\"Lead.\",\"kind\":\"stepFailed\","
       "\"details\":{"
       "\"step\":\"program\",\"reason\":\"inUse\",\"lead\":\"whyInUseOther\","
       "\"file\":\"C:\\\\V\\\\vorlen.exe\","
       "\"system\":\"Denied. (os error 5)\",\"changed\":[{\"item\":\"newFolder\","
       "\"path\":\"C:\\\\V\"}]}}\n\n",
       "\"Lead.\""},
  };
  // One registered command serves all cases: the job calls whatever end holds at that moment, so
  // the loop below sets it before it sends the request.
  std::function<Result<>()> end;
  start({pipeline_command("run", [&](ShellHandle& app, const JsonValue&) {
    return PipelineJob([&app, &end]() -> Result<> {
      app.report_progress({100.0, "Done"});
      return end();
    });
  })});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    end = c.end;
    Client caller(host_->port());
    caller.send(command("run"));
    // Waiting for the answer makes sure that the run is over before the new page connects and
    // before end changes again.
    EXPECT_EQ(caller.response().body, c.answer);
    Client reloaded(host_->port());
    reloaded.send(events_request());
    ASSERT_TRUE(reloaded.read_until(": connected\n\n"));
    ASSERT_TRUE(reloaded.read_until(c.replay));
    std::string& text = reloaded.buffer();
    // An exact comparison also proves that nothing from the previous case's run is replayed along
    // with this one.
    EXPECT_EQ(text.substr(text.find(": connected\n\n") + 13), c.replay);
  }
}

TEST_F(HostTest, AbnormalPipelineEndAndArgumentErrors) {
  std::atomic<int> runs{0};
  start({pipeline_command("boom", [&](ShellHandle&, const JsonValue& args) -> Result<PipelineJob> {
    // An error from the prepare step becomes the answer and no job is made, which is why runs is
    // still 0 after the first request.
    if (!args.contains("go")) return SetupError::message("no go");
    return PipelineJob([&]() -> Result<> {
      ++runs;
      // The exception must not escape the pipeline's thread, since that would terminate the
      // process. The host turns it into a 400 that names the command and carries the exception's
      // text.
      throw std::runtime_error("the fault");
    });
  })});
  Client client(host_->port());
  client.send(command("boom"));
  Client::Response r = client.response();
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, "\"no go\"");
  EXPECT_EQ(runs, 0);
  client.send(command("boom", R"({"go":1})"));
  r = client.response();
  EXPECT_EQ(r.status, 400);
  EXPECT_NE(r.body.find(") ended abnormally: the fault\""), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("(boom)"), std::string::npos) << r.body;
  EXPECT_EQ(runs, 1);
}

// A pipeline that runs until released, noting whether it is going.
struct HeldPipeline {
  // A manual-reset event that starts unset: once signalled it stays so, and later runs of the same
  // job pass straight through.
  win::unique_handle release{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  // The job's thread writes these flags while the test's thread reads them, hence the atomics.
  std::atomic<bool> going{false};
  std::atomic<bool> finished{false};

  // The job refers back to this object, so the object must outlive any run of the command.
  CommandSpec command(std::string_view name = "hold") {
    return pipeline_command(name, [this](ShellHandle&, const JsonValue&) {
      return PipelineJob([this]() -> Result<> {
        going = true;
        ::WaitForSingleObject(release.get(), 30000);
        // Reached on release or after 30 seconds, so a failed test cannot leave the job waiting
        // forever. going is cleared before finished is set, so the two are never true together in
        // one run.
        going = false;
        finished = true;
        return {};
      });
    });
  }

  // Whether the run started within `bound` (a signal, not a guessed time: a test that goes on
  // without it would check nothing of a running pipeline).
  bool started_within(std::chrono::milliseconds bound = 30s) const {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!going) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }
};

TEST_F(HostTest, BadClientsGetFourHundredsWhileAPipelineRuns) {
  HeldPipeline held;
  HostOptions options;
  // Short, so that the two cases which fall silent get their 408 quickly.
  options.request_timeout_ms = 300;
  start({held.command(),
         main_thread_command("ping",
                             [](ShellHandle&, const JsonValue&) { return CommandReply::ok("1"); })},
        options);
  Client holder(host_->port());
  // The answer is not read until the end of the test, because the run is held until then.
  holder.send(command("hold"));
  ASSERT_TRUE(held.started_within()) << "the pipeline did not start";

  struct Case {
    std::string text;
    int status;
  };
  const std::string host = "Host: 127.0.0.1:" + std::to_string(host_->port()) + "\r\n";
  // None of these requests carries a token, so they are turned away for their form alone. The 413
  // is decided from the announced 70000 bytes, as no body is sent. The last case announces 10
  // bytes and delivers one, so it runs into the timeout.
  const auto cases = std::to_array<Case>({
      {"NONSENSE\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\n" + host + "X: " + std::string(20000, 'x') + "\r\n\r\n", 431},
      {"POST /ipc/ping HTTP/1.1\r\n" + host + "Content-Length: 70000\r\n\r\n", 413},
      {"GET / HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n", 501},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1", 408},  // then silence
      {"POST /ipc/ping HTTP/1.1\r\n" + host + "Content-Length: 10\r\n\r\n{", 408},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    Client bad(host_->port());
    bad.send(c.text);
    Client::Response r = bad.response();
    EXPECT_EQ(r.status, c.status);
    // After a malformed request the connection is closed, unlike the refusals of well-formed
    // commands, which keep it open.
    EXPECT_TRUE(bad.closed_by_host());
  }
  Client good(host_->port());
  good.send(command("ping"));
  EXPECT_EQ(good.response().status, 200);
  // The held job gives up by itself after 30 seconds; this shows that it was still going through
  // all the checks above.
  EXPECT_TRUE(held.going) << "the checks ran while no pipeline ran";
  ::SetEvent(held.release.get());
  Client::Response answer = holder.response();
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "null");
}

TEST_F(HostTest, ConnectionsBeyondTheCapAreTurnedAway) {
  HostOptions options;
  options.max_connections = 2;
  start({}, options);
  Client a(host_->port()), b(host_->port());
  a.send(events_request());
  b.send(events_request());
  // Waiting for both greetings ensures that the two slots are in use before the third client
  // connects.
  ASSERT_TRUE(a.read_until(": connected"));
  ASSERT_TRUE(b.read_until(": connected"));
  Client c(host_->port());
  c.send("GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(host_->port()) + "\r\n\r\n");
  // Open event streams keep their slots, so the newcomer is the one turned away.
  EXPECT_EQ(c.response().status, 503);
}

TEST_F(HostTest, ExitFromACommandAnswersThenEndsTheLoop) {
  start({main_thread_command("leave", [](ShellHandle& app, const JsonValue&) {
    // The exit is only requested here. The handler still returns, its answer is delivered, and
    // then run() returns 7.
    app.exit(7);
    return CommandReply::ok("null");
  })});
  Client client(host_->port());
  client.send(command("leave"));
  Client::Response r = client.response();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "null");
  EXPECT_EQ(end_and_join(), 7);
}

// The ids of this process's threads that are alive now.
std::set<DWORD> live_threads() {
  std::set<DWORD> ids;
  // A thread snapshot covers the whole system whatever process id is passed, so the loop below
  // filters by owner.
  win::unique_handle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
  THREADENTRY32 entry{};
  // Thread32First fails unless the size is filled in beforehand.
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Thread32First(snapshot.get(), &entry); more;
       more = ::Thread32Next(snapshot.get(), &entry)) {
    if (entry.th32OwnerProcessID == ::GetCurrentProcessId()) ids.insert(entry.th32ThreadID);
  }
  return ids;
}

TEST_F(HostTest, TheLoopReturnsOnlyOnceEveryConnectionThreadHasEnded) {
  // Threads that exist before the host is built are subtracted later, so the test runner's own
  // threads do not count.
  const std::set<DWORD> before = live_threads();
  commands_ = {main_thread_command(
                   "ping", [](ShellHandle&, const JsonValue&) { return CommandReply::ok("1"); }),
               main_thread_command("leave", [](ShellHandle& app, const JsonValue&) {
                 app.exit(0);
                 return CommandReply::ok("null");
               })};
  HostOptions options;
  options.assets = embedded_assets();
  make_host(options);
  ASSERT_TRUE(host_->listen().has_value());
  // What is alive the moment the loop has returned, seen from the loop's own thread.
  auto after_run = std::make_shared<std::set<DWORD>>();
  // start() is not used because this thread has to list the live threads right after run(). The
  // shared pointer keeps the set alive for it even if the test body leaves early at an ASSERT.
  loop_ = std::thread([this, after_run] {
    loop_thread_ = ::GetCurrentThreadId();
    exit_code_ = host_->run();
    *after_run = live_threads();
  });
  // The page's idle keep-alive connections and its event stream, each with a thread of its own.
  std::vector<std::unique_ptr<Client>> idle;
  for (int i = 0; i < 8; ++i) {
    idle.push_back(std::make_unique<Client>(host_->port()));
    idle.back()->send(command("ping"));
    // An answer proves that the connection is being served, not just waiting to be accepted.
    ASSERT_EQ(idle.back()->response().status, 200);
  }
  Client stream(host_->port());
  stream.send(events_request());
  ASSERT_TRUE(stream.read_until(": connected\n\n"));
  std::set<DWORD> serving;
  for (DWORD id : live_threads()) {
    if (!before.contains(id) && id != loop_thread_) serving.insert(id);
  }
  // Eight idle connections and one stream make 9; the host may have further threads of its own.
  ASSERT_GE(serving.size(), 9u) << "a thread per connection was expected";

  Client leaving(host_->port());
  leaving.send(command("leave"));
  EXPECT_EQ(leaving.response().status, 200);
  // The join also makes the loop thread's write to *after_run visible before it is read below.
  EXPECT_EQ(end_and_join(), 0);
  // The connection that asked for the exit included: no thread that the host started is left.
  std::vector<DWORD> still_there;
  for (DWORD id : *after_run) {
    if (!before.contains(id) && id != loop_thread_) still_there.push_back(id);
  }
  EXPECT_EQ(still_there, std::vector<DWORD>{}) << "threads alive after the loop";
}

TEST_F(HostTest, WindowCloseWithoutABrowserEndsWithZero) {
  start({});
  Client client(host_->port());
  // The test registers no commands at all, so closing the window must work without an exit command
  // and still end with 0.
  client.send(command("plugin:window|close"));
  EXPECT_EQ(client.response().status, 200);
  EXPECT_EQ(end_and_join(), 0);
}

TEST_F(HostTest, WatchedBrowserEndingEndsTheLoopWithZero) {
  win::unique_handle sleeper = testing::start_process(testing::helper_path(L"sleeper"), L"300");
  ASSERT_TRUE(sleeper.valid());
  // The id is read now because the handle is moved into the host below.
  DWORD id = ::GetProcessId(sleeper.get());
  commands_.clear();
  HostOptions options;
  options.assets = embedded_assets();
  make_host(options);
  ASSERT_TRUE(host_->listen().has_value());
  host_->watch_browser(std::move(sleeper), id);
  auto started = std::chrono::steady_clock::now();
  // The loop runs on the test's own thread, so loop_ stays unstarted and TearDown has nothing to
  // join.
  EXPECT_EQ(host_->run(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST_F(HostTest, ALoopWhoseWaitFailsEndsWithOneAtOnce) {
  HostOptions options;
  options.assets = embedded_assets();
  make_host(options);
  ASSERT_TRUE(host_->listen().has_value());
  // A handle value that names no object: the loop's wait fails every time.
  host_->watch_browser(win::unique_handle(reinterpret_cast<HANDLE>(0xfffffc)), 0);
  // A separate thread lets the test give up waiting if the loop never ends.
  loop_ = std::thread([this] {
    exit_code_ = host_->run();
    ended_ = true;
  });
  // 1000 steps of 10 ms allow about ten seconds.
  for (int i = 0; i < 1000 && !ended_; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(ended_) << "the loop went on after its wait failed";
  // Lets the join below finish even if the expectation above failed. When the loop has already
  // ended, this request changes nothing and the code stays 1.
  session_->request_exit(0);
  EXPECT_EQ(end_and_join(), 1);
}

// A stand-in for exit_setup: records when it ran, then asks for the exit as the real one does.
struct ExitRecorder {
  std::atomic<int> runs{0};
  std::atomic<bool> run_was_going_at_exit{false};
  // Stays null in tests without a held run; the handler then skips the check.
  std::atomic<bool>* run_going = nullptr;

  CommandSpec command() {
    // Registered under EXIT_COMMAND, the name by which both the page and the host's own close
    // reach it.
    return main_thread_command(EXIT_COMMAND, [this](ShellHandle& app, const JsonValue&) {
      if (run_going != nullptr && *run_going) run_was_going_at_exit = true;
      ++runs;
      app.exit(0);
      return CommandReply::ok("null");
    });
  }
};

// Releases the held run; its answer arrives, then the host runs exit_setup once and ends with 0.
void finish_run_then_expect_one_close(HeldPipeline& held, ExitRecorder& exit, Client& runner,
                                      const std::function<int()>& end_and_join) {
  ::SetEvent(held.release.get());
  // The run's caller must get its answer before the host goes away, although the close was already
  // pending.
  EXPECT_EQ(runner.response().status, 200);
  EXPECT_EQ(end_and_join(), 0);
  EXPECT_TRUE(held.finished);
  // Exactly one: a close that came from several sides must not run the cleanup twice.
  EXPECT_EQ(exit.runs, 1);
  EXPECT_FALSE(exit.run_was_going_at_exit) << "the cleanup was scheduled before the run ended";
}

TEST_F(HostTest, ExitSetupDuringARunWaitsForItAndRefusesNewRuns) {
  HeldPipeline held;
  ExitRecorder exit;
  exit.run_going = &held.going;
  // Both names share one job. "another" has to be refused before it starts, as it would otherwise
  // touch the same flags.
  start({held.command(), held.command("another"), exit.command()});
  Client runner(host_->port());
  runner.send(command("hold"));
  ASSERT_TRUE(held.started_within()) << "the pipeline did not start";

  // Never fails, whatever its arguments.
  Client page(host_->port());
  // For an ordinary command an array gives a 400; the exit command accepts it. The null answer
  // comes at once, while the command itself is put off: exit.runs is still 0 further down.
  page.send(command(EXIT_COMMAND, "[]"));
  Client::Response r = page.response();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "null");
  page.send(command("another", "{}"));
  r = page.response();
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, "\"" + std::string(CLOSING_TEXT) + "\"");

  // Gives a host that wrongly ends early the time to do so before the flags are checked.
  std::this_thread::sleep_for(1500ms);
  EXPECT_FALSE(ended_) << "the host ended while a run was going";
  EXPECT_EQ(exit.runs, 0);
  finish_run_then_expect_one_close(held, exit, runner, [this] { return end_and_join(); });
}

TEST_F(HostTest, ARequestedExitStillLetsTheRunFinish) {
  HeldPipeline held;
  start({held.command()});
  Client runner(host_->port());
  runner.send(command("hold"));
  ASSERT_TRUE(held.started_within()) << "the pipeline did not start";
  // This request comes from the test's thread, not from a command. The code 3 must survive the
  // wait for the run, and new runs are refused from here on.
  session_->request_exit(3);
  Client late(host_->port());
  late.send(command("hold"));
  Client::Response r = late.response();
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, "\"" + std::string(CLOSING_TEXT) + "\"");
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(ended_);
  ::SetEvent(held.release.get());
  EXPECT_EQ(runner.response().status, 200);
  EXPECT_EQ(end_and_join(), 3);
}

TEST_F(HostTest, TheBrowserEndingMidRunIsTheUsersCloseOnceTheRunEnds) {
  HeldPipeline held;
  ExitRecorder exit;
  exit.run_going = &held.going;
  win::unique_handle browser = testing::start_process(testing::helper_path(L"sleeper"), L"1500");
  ASSERT_TRUE(browser.valid());
  DWORD id = ::GetProcessId(browser.get());
  // Ownership moves to the host in watch_browser(), but the wait below still needs the handle's
  // value.
  HANDLE browser_handle = browser.get();
  commands_ = {held.command(), exit.command()};
  HostOptions options;
  options.assets = embedded_assets();
  make_host(options);
  ASSERT_TRUE(host_->listen().has_value());
  host_->watch_browser(std::move(browser), id);
  // This loop sets neither loop_thread_ nor ended_, so the test recognises a running host by
  // exit_code_ being -1.
  loop_ = std::thread([this] { exit_code_ = host_->run(); });
  Client runner(host_->port());
  runner.send(command("hold"));
  ASSERT_TRUE(held.started_within()) << "the pipeline did not start";
  ASSERT_EQ(::WaitForSingleObject(browser_handle, 20000), WAIT_OBJECT_0);
  // The window is gone; the run goes on as long as it needs.
  std::this_thread::sleep_for(2s);
  // The browser has ended, yet the exit command must wait, because its cleanup may not start
  // during a run.
  EXPECT_EQ(exit.runs, 0);
  EXPECT_EQ(exit_code_, -1) << "the host ended while a run was going";
  finish_run_then_expect_one_close(held, exit, runner, [this] { return end_and_join(); });
}

TEST_F(HostTest, WithoutABrowserTheHostEndsOnceThePageHasGone) {
  struct Case {
    const char* name;
    bool page_comes;
  };
  // Two separate limits are covered: 1500 ms when no page connects at all, and 600 ms once a
  // connected page has left.
  const auto cases = std::to_array<Case>({{"no page ever came", false}, {"the page left", true}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExitRecorder exit;
    HostOptions options;
    options.page_gone_end_ms = 600;
    options.no_page_end_ms = 1500;
    start({exit.command()}, options);
    auto began = std::chrono::steady_clock::now();
    if (c.page_comes) {
      auto stream = std::make_unique<Client>(host_->port());
      stream->send(events_request());
      ASSERT_TRUE(stream->read_until(": connected\n\n"));
      // Longer than both limits, so a host that ignored the open stream would have ended by now.
      std::this_thread::sleep_for(1800ms);
      EXPECT_FALSE(ended_) << "ended while the page was connected";
      // The clock restarts just before the stream closes, so the time measured is the wait after
      // the page left.
      began = std::chrono::steady_clock::now();
      stream.reset();
    }
    EXPECT_EQ(end_and_join(), 0);
    auto took = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(exit.runs, 1) << "the exit command (with its cleanup) did not run";
    EXPECT_GE(took, c.page_comes ? 600ms : 1500ms);
    EXPECT_LT(took, 10s);
    // The host is destroyed before this round's ExitRecorder, which its exit command points to.
    // ended_ is cleared so that the next round does not see the old end.
    host_.reset();
    ended_ = false;
  }
}

TEST_F(HostTest, AReloadOrARunKeepsAHostWithoutABrowserGoing) {
  HeldPipeline held;
  ExitRecorder exit;
  exit.run_going = &held.going;
  HostOptions options;
  options.page_gone_end_ms = 800;
  start({held.command(), exit.command()}, options);
  auto stream = std::make_unique<Client>(host_->port());
  stream->send(events_request());
  ASSERT_TRUE(stream->read_until(": connected\n\n"));
  // A reload: the old stream goes and a new one comes well inside the time.
  stream.reset();
  // 200 ms without a stream is well below the 800 ms limit.
  std::this_thread::sleep_for(200ms);
  stream = std::make_unique<Client>(host_->port());
  stream->send(events_request());
  ASSERT_TRUE(stream->read_until(": connected\n\n"));
  // Longer than the 800 ms limit: a countdown begun by the first stream's end and not cancelled by
  // the second would have ended the host here.
  std::this_thread::sleep_for(2s);
  EXPECT_FALSE(ended_) << "a reload ended the host";

  Client runner(host_->port());
  runner.send(command("hold"));
  ASSERT_TRUE(held.started_within()) << "the pipeline did not start";
  // The page goes during a run: the host waits for the run, then for the page's time.
  stream.reset();
  // More than three times the page's limit, so it is the run alone that keeps the host going.
  std::this_thread::sleep_for(2500ms);
  EXPECT_FALSE(ended_) << "the host ended while a run was going";
  EXPECT_EQ(exit.runs, 0);
  finish_run_then_expect_one_close(held, exit, runner, [this] { return end_and_join(); });
}

TEST_F(HostTest, IdleConnectionsWithoutTheTokenCannotCrowdOutThePage) {
  HostOptions options;
  options.max_connections = 4;
  options.head_timeout_ms = 3000;
  start({main_thread_command("ping",
                             [](ShellHandle&, const JsonValue&) { return CommandReply::ok("1"); })},
        options);
  std::vector<std::unique_ptr<Client>> idle;
  for (int i = 0; i < 4; ++i) idle.push_back(std::make_unique<Client>(host_->port()));
  // Gives the host time to accept the four connections, so that the slots are really taken.
  std::this_thread::sleep_for(100ms);
  // Every slot is taken by a connection that has sent nothing: the page still gets in.
  for (int i = 0; i < 3; ++i) {
    // A client that sends the token is let in although all 4 slots are taken, where the test of
    // the cap gets a 503 with its slots held by streams.
    Client page(host_->port());
    page.send(command("ping"));
    EXPECT_EQ(page.response().status, 200);
  }
  // A connection that sends no whole head is closed within the head time.
  Client silent(host_->port());
  auto began = std::chrono::steady_clock::now();
  // The head time of 3 seconds is below the client's ten-second receive timeout, so true here
  // means a real close.
  EXPECT_TRUE(silent.closed_by_host());
  // The bound is 2 seconds, not 3, because the host's clock may start at the connect, shortly
  // before began is taken.
  EXPECT_GE(std::chrono::steady_clock::now() - began, 2s);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 8s);
}

TEST_F(HostTest, AGoneStreamReaderFreesItsSlotWithinSeconds) {
  HostOptions options;
  options.max_connections = 1;
  start({main_thread_command("ping",
                             [](ShellHandle&, const JsonValue&) { return CommandReply::ok("1"); })},
        options);
  {
    // The inner scope closes the socket while no event is being sent, so the host has to notice
    // the loss without one.
    Client stream(host_->port());
    stream.send(events_request());
    ASSERT_TRUE(stream.read_until(": connected\n\n"));
  }
  // With a single slot, the next request can be served only if the dead stream's place has been
  // freed by now.
  std::this_thread::sleep_for(2500ms);
  Client page(host_->port());
  page.send(command("ping"));
  EXPECT_EQ(page.response().status, 200);
}

TEST_F(HostTest, AssetsCarryTypesPolicyAndEncoding) {
  start({});
  const std::string host = "Host: 127.0.0.1:" + std::to_string(host_->port()) + "\r\n";
  Client client(host_->port());
  for (const EmbeddedAsset& asset : embedded_assets()) {
    SCOPED_TRACE(std::string(asset.path));
    client.send("GET " + std::string(asset.path) + " HTTP/1.1\r\n" + host + "\r\n");
    Client::Response r = client.response();
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.head.find("Content-Type: " + std::string(asset.content_type) + "\r\n"),
              std::string::npos);
    // Without an Accept-Encoding header the body has the asset's full size; with "br" offered, the
    // stored bytes are sent as they are.
    EXPECT_EQ(r.body.size(), asset.size);
    // The policy belongs to HTML answers alone, so its presence must equal html. The host extends
    // the configured "default-src 'self'" with the script hashes and a connect-src.
    bool html = asset.content_type == "text/html";
    EXPECT_EQ(r.head.find("Content-Security-Policy: default-src 'self'; script-src 'self' " +
                          std::string(embedded_script_hashes()) + "; connect-src 'self'\r\n") !=
                  std::string::npos,
              html);
    client.send("GET " + std::string(asset.path) + " HTTP/1.1\r\n" + host +
                "Accept-Encoding: gzip, br\r\n\r\n");
    r = client.response();
    EXPECT_NE(r.head.find("Content-Encoding: br\r\n"), std::string::npos);
    EXPECT_EQ(r.body,
              std::string(reinterpret_cast<const char*>(asset.stored.data()), asset.stored.size()));
  }
  // A path that names no asset gets the index page with 200, not a 404.
  client.send("HEAD /no/such/page HTTP/1.1\r\n" + host + "\r\n");
  // The flag stops the client from waiting for the body that the head's length describes.
  Client::Response r = client.response(true);
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.head.find("Content-Type: text/html"), std::string::npos);
  EXPECT_NE(r.head.find("Content-Security-Policy: "), std::string::npos);
  // Nothing follows a HEAD answer: the next answer on the connection starts cleanly.
  client.send("GET /assets/../index.html HTTP/1.1\r\n" + host + "\r\n");
  r = client.response();
  EXPECT_EQ(r.status, 200);
  // A path with dot segments ends at the index page as well.
  EXPECT_EQ(r.body.size(), find_asset(embedded_assets(), "/index.html")->size);
}

}  // namespace
}  // namespace setup

namespace setup {
namespace {

// Writes the unnamed default value of the program's App Paths key under the current user. An
// ASSERT here leaves this helper only, not the calling test.
void set_app_path(std::wstring_view exe, const std::wstring& value) {
  std::wstring key =
      L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\" + std::wstring(exe);
  win::unique_hkey handle;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE,
                              nullptr, handle.put(), nullptr),
            ERROR_SUCCESS);
  // The size is in bytes and includes the closing zero: a value of 4 characters gives (4 + 1) * 2
  // = 10.
  ASSERT_EQ(::RegSetValueExW(handle.get(), nullptr, 0, REG_SZ,
                             reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
}

TEST(Browser, FoundThroughAppPathsWhenTheFileExists) {
  // The sandbox has to exist before set_app_path() writes to the current user's keys.
  testing::RegistrySandbox registry;
  testing::TempDir root;
  const std::wstring chrome = root / L"chrome.exe";
  testing::write_file(chrome, "MZ");
  // Only the user's keys can be staged here; the machine's keys of the prefix name no browser.
  EXPECT_EQ(find_app_browser(), std::nullopt);
  // An entry whose file is missing must be passed over, so the search goes on to Chrome.
  set_app_path(L"msedge.exe", root / L"missing\\msedge.exe");
  // App Paths values may be quoted; the result must be the bare path.
  set_app_path(L"chrome.exe", L"\"" + chrome + L"\"");
  EXPECT_EQ(find_app_browser(), chrome);
  const std::wstring edge = root / L"msedge.exe";
  testing::write_file(edge, "MZ");
  set_app_path(L"msedge.exe", edge);
  // With both files present Edge is chosen, so the order of the search is fixed by this line.
  EXPECT_EQ(find_app_browser(), edge);
}

TEST(Browser, AppWindowCommandLine) {
  // The fields are width, height, x and y: 840 and 660 go to --window-size, 100 and 50 to
  // --window-position.
  WindowGeometry geometry{840, 660, 100, 50};
  // The quotes go round the whole --user-data-dir switch, not just its path, so it stays one
  // argument when the path has spaces.
  EXPECT_EQ(
      app_browser_command_line(L"C:\\Program Files\\Edge\\msedge.exe", "http://127.0.0.1:5000/#abc",
                               L"C:\\Temp\\vorlen-setup-webview-7", geometry, "pt-BR"),
      L"\"C:\\Program Files\\Edge\\msedge.exe\" --app=http://127.0.0.1:5000/#abc "
      L"\"--user-data-dir=C:\\Temp\\vorlen-setup-webview-7\" --window-size=840,660 "
      L"--window-position=100,50 --lang=pt-BR --no-first-run --no-default-browser-check "
      L"--disable-sync "
      L"--disable-default-apps --disable-extensions --disable-background-mode "
      L"--disable-component-update --disable-background-networking");
}

TEST(Browser, WindowGeometryIsLogicalAndCentred) {
  struct Case {
    RECT work;
    int dpi;
    WindowGeometry expected;
  };
  // At 96 dpi x is (1920 - 560) / 2 = 680 and y is (1040 - 440) / 2 = 300. At 192 dpi all lengths
  // are halved: the left edge is 960, the width 960, so x is 960 + (960 - 560) / 2 = 1160. A dpi
  // of 0 counts as 96.
  const auto cases = std::to_array<Case>({
      {{0, 0, 1920, 1040}, 96, {560, 440, 680, 300}},
      // 150 %: the work area is 1280 by 693 logical pixels; the size stays logical.
      {{0, 0, 1920, 1040}, 144, {560, 440, 360, 126}},
      {{1920, 0, 3840, 1080}, 192, {560, 440, 960 + 200, 50}},
      // A work area smaller than the window puts it at the corner, never off screen.
      {{0, 0, 500, 400}, 96, {560, 440, 0, 0}},
      {{0, 0, 1920, 1040}, 0, {560, 440, 680, 300}},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "dpi " << c.dpi << " left " << c.work.left);
    WindowGeometry got = centred_window_geometry(c.work, c.dpi);
    EXPECT_EQ(got.width, c.expected.width);
    EXPECT_EQ(got.height, c.expected.height);
    EXPECT_EQ(got.x, c.expected.x);
    EXPECT_EQ(got.y, c.expected.y);
  }
}

TEST(Browser, FramedAddressKeepsTheTokenInTheFragment) {
  // Browsers do not send the fragment to the server, so the token stays out of the page request.
  // The query must come before the "#", or it would become part of the fragment.
  EXPECT_EQ(framed_page_address("http://127.0.0.1:5000", "abc"),
            "http://127.0.0.1:5000/?framed#abc");
}

}  // namespace
}  // namespace setup
