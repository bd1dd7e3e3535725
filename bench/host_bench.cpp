// setup_context through the web host (HTTP on loopback, marshalled to the loop thread, JSON)
// against the same probes called directly, side by side, in uninstall mode with 10,000 clips.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "commands/command_table.h"
#include "commands/json_forms.h"
#include "commands/setup_context.h"
#include "core/paths.h"
#include "install/layout.h"
#include "shell/host.h"
#include "win/system.h"

namespace {

using namespace setup;
using Clock = std::chrono::steady_clock;

// Clips are made only where missing, so a later run finds them in place and starts faster.
constexpr int CLIPS = 10000;
constexpr int ROUNDS = 30;

// With an even count this takes the upper of the two middle values: for 30 rounds, index 15, the
// sixteenth smallest. The list must not be empty.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Gives the file its length by moving the end-of-file mark, without writing any content. The size
// passes through a LONG, so it must stay below 2 GiB.
void write_empty(const std::wstring& path, DWORD size) {
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  ::SetFilePointer(file, static_cast<LONG>(size), nullptr, FILE_BEGIN);
  ::SetEndOfFile(file);
  ::CloseHandle(file);
}

// The shell for the direct calls. It hands out the same state the web host works on, so both ways
// answer from the same data, and it ignores progress and exit requests.
class Recorder : public ShellHandle {
 public:
  explicit Recorder(SetupState* state) : state_(state) {}
  void report_progress(const Progress&) override {}
  std::string version() const override { return std::string(APP_VERSION); }
  SetupState* state() override { return state_; }
  void exit(int) override {}

 private:
  // Borrowed, not owned; the state must outlive the recorder.
  SetupState* state_;
};

// One request on a kept-alive connection; returns the body.
std::string call(SOCKET socket, const std::string& request) {
  ::send(socket, request.data(), static_cast<int>(request.size()), 0);
  std::string buffer;
  char chunk[65536];
  // head_end stays npos until the blank line after the headers has arrived; length means nothing
  // before that.
  size_t head_end = std::string::npos, length = 0;
  for (;;) {
    int got = ::recv(socket, chunk, sizeof chunk, 0);
    // A closed connection or an error gives an empty body.
    if (got <= 0) return {};
    buffer.append(chunk, static_cast<size_t>(got));
    if (head_end == std::string::npos) {
      head_end = buffer.find("\r\n\r\n");
      // The headers may arrive split over several reads, so the search runs again on the whole
      // buffer after each one.
      if (head_end == std::string::npos) continue;
      size_t at = buffer.find("Content-Length: ");
      // The name, colon and space take 16 characters, so the number starts there; stoul stops at
      // the line's end.
      length = std::stoul(buffer.substr(at + 16));
    }
    // The 4 is the blank-line marker itself. With headers ending at 120 and a body of 500, the
    // reply is complete at 624 bytes. Reading all of it matters on a shared connection: leftover
    // bytes would be taken for the start of the next reply.
    if (buffer.size() >= head_end + 4 + length) return buffer.substr(head_end + 4, length);
  }
}

}  // namespace

int wmain() {
  std::wstring root = join_path(win::temp_dir(), L"vorlen-host-bench");
  std::wstring clips = join_path(root, L"Videos\\Vorlen");
  ::CreateDirectoryW(root.c_str(), nullptr);
  ::CreateDirectoryW(join_path(root, L"Videos").c_str(), nullptr);
  ::CreateDirectoryW(clips.c_str(), nullptr);
  for (int i = 0; i < CLIPS; ++i) {
    std::wstring name = join_path(clips, L"vorlen_" + std::to_wstring(i) + L".mp4");
    // Checks first, because creating 10,000 files is slow and the folder's name is the same for
    // every run.
    if (::GetFileAttributesW(name.c_str()) == INVALID_FILE_ATTRIBUTES) write_empty(name, 1000);
  }
  LayoutSources sources;
  // Videos leads to the folder with the clips and every other known folder to the root, which
  // keeps the lookups off the user's real folders. The lambdas hold root by reference, so the
  // sources are reset before wmain returns.
  sources.known_folder = [&](KnownFolder folder) -> std::optional<std::wstring> {
    return folder == KnownFolder::Videos ? join_path(root, L"Videos") : root;
  };
  sources.environment_variable = [&](std::wstring_view) -> std::optional<std::wstring> {
    return root;
  };
  set_layout_sources_for_testing(sources);

  SetupState state(SetupMode::uninstall, LaunchFlags{.uninstall = true});
  // The main-thread commands, and one that does nothing: the cost of the bridge alone.
  std::vector<CommandSpec> commands(main_thread_commands().begin(), main_thread_commands().end());
  // Runs on the main thread and replies with a constant, so its time is that of HTTP and the
  // hand-over between threads.
  commands.push_back({"nothing",
                      CommandSpec::Runs::MainThread,
                      [](ShellHandle&, const JsonValue&) { return CommandReply::ok("null"); },
                      {}});
  // The same for the pipeline kind of command: the handler returns a job that succeeds at once.
  commands.push_back({"nothing_here",
                      CommandSpec::Runs::Pipeline,
                      {},
                      [](ShellHandle&, const JsonValue&) -> Result<PipelineJob> {
                        return PipelineJob([]() -> Result<> { return {}; });
                      }});
  HostOptions options;
  options.assets = embedded_assets();
  SetupSession session(state, commands);
  WebHost host(options, session);
  // Listening comes before the loop thread starts and before the port is put into the address and
  // the request.
  if (!host.listen()) return 1;
  // The loop needs its own thread because this one blocks in recv while waiting for each reply.
  std::thread loop([&] { host.run(); });

  SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(host.port());
  if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 1;
  // Turns off Nagle's algorithm, so a small request isn't held back and counted as bridge time.
  BOOL no_delay = TRUE;
  ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&no_delay),
               sizeof no_delay);
  std::string request =
      "POST /ipc/setup_context HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(host.port()) +
      "\r\nX-Setup-Token: " + host.token() + "\r\nContent-Length: 2\r\n\r\n{}";

  std::string nothing_request = request;
  // "setup_context" has 13 characters. Only the path changes; the body stays "{}", so
  // Content-Length: 2 still fits.
  nothing_request.replace(nothing_request.find("setup_context"), 13, "nothing");

  Recorder recorder(&state);
  std::vector<double> bridge, direct, empty, pipeline;
  std::string pipeline_request = request;
  pipeline_request.replace(pipeline_request.find("setup_context"), 13, "nothing_here");
  std::string bridge_body, direct_body;
  for (int round = 0; round < ROUNDS; ++round) {
    // Alternating, so that the file system's caches treat both the same.
    auto t0 = Clock::now();
    bridge_body = call(socket, request);
    auto t1 = Clock::now();
    Result<SetupContext> context = setup_context(recorder, state);
    // The direct way includes the conversion to JSON, as the bridge's reply does, so the
    // difference between them is transport alone. A failed probe leaves an empty body.
    direct_body = context ? setup_context_json(*context) : std::string();
    auto t2 = Clock::now();
    call(socket, nothing_request);
    auto t3 = Clock::now();
    empty.push_back(std::chrono::duration<double, std::milli>(t3 - t2).count());
    call(socket, pipeline_request);
    pipeline.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t3).count());
    bridge.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    direct.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
  }
  ::closesocket(socket);
  // The loop must end before the join can return, and the join must come before host and session
  // are destroyed, since the thread uses both.
  session.request_exit(0);
  loop.join();
  set_layout_sources_for_testing(std::nullopt);

  std::vector<double> differences;
  // Pairing within a round cancels drift that hits both calls. Bridge times 5, 9, 6 and direct
  // times 4.5, 5, 3 have medians 1.5 apart, but their differences 0.5, 4, 3 have the median 3.
  for (size_t i = 0; i < bridge.size(); ++i) differences.push_back(bridge[i] - direct[i]);
  double b = median(bridge), d = median(direct);
  std::printf("setup_context, uninstall mode, %d clips, %d rounds (medians)\n", CLIPS, ROUNDS);
  std::printf("  over the bridge: %.3f ms\n  direct:          %.3f ms\n", b, d);
  std::printf("  bridge overhead: %.3f ms per call (target < 2 ms), ratio %.3f\n", b - d, b / d);
  std::printf("  median of the per-round differences: %.3f ms\n", median(differences));
  std::printf("  a command that does nothing, over the bridge: %.3f ms (fastest %.3f ms)\n",
              median(empty), *std::min_element(empty.begin(), empty.end()));
  std::printf("  nothing on a thread of its own: %.3f ms\n", median(pipeline));
  std::printf("  same answer: %s (%zu bytes)\n", bridge_body == direct_body ? "yes" : "NO",
              bridge_body.size());
  // The exit code tells whether the last round's two answers matched byte for byte; the timings
  // don't affect it.
  return bridge_body == direct_body ? 0 : 1;
}
