// Starting the host and the window, and the failure path of a start.
#include "shell/shell.h"

#include <windows.h>

#include "core/shell_config.h"
#include "session/setup_session.h"
#include "shell/asset_table.h"
#include "shell/browser.h"
#include "shell/host.h"
#include "win/files.h"
#include "win/library.h"
#include "win/log_file.h"
#include "win/system.h"
#include "win/text.h"

namespace setup {
namespace {

constexpr int FAILED_START = 1;

int failed_start(std::string_view reason) {
  write_standard_error(win::concat({"failed to run Vorlen Setup: ", reason}));
  return FAILED_START;
}

// The work area is read in physical pixels and the dialog is drawn sharp only when aware.
void become_dpi_aware() {
  // Looked up by name: Windows 10 before 1703 lacks it, and the program runs there unaware.
  auto set_context = win::find_function<decltype(::SetProcessDpiAwarenessContext)>(
      ::GetModuleHandleW(L"user32.dll"), "SetProcessDpiAwarenessContext");
  if (set_context != nullptr) set_context(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
}

// Writes the address through a temporary file and a rename, so a reader never sees half of it.
// Best effort: a failed write leaves no file, and the reader waits in vain.
void write_address_file(const std::wstring& path, const std::string& address) {
  auto file = win::AtomicFile::create(path, path + L".partial", win::PartialFile::deleted);
  if (!file) return;
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(address.data()),
                                       address.size());
  if (file->write(bytes) == ERROR_SUCCESS) static_cast<void>(file->commit());
}

// The page's face as it is, with each new step and a failure also written to the run's log.
class LoggingFace final : public SessionFace {
 public:
  explicit LoggingFace(SessionFace& face) : face_(face) {}

  void show_progress(const Progress& progress) override {
    if (progress.label != last_label_) {
      last_label_ = progress.label;
      win::log_line(win::concat({"step: ", progress.label}));
    }
    face_.show_progress(progress);
  }
  void run_ended(const Result<>& outcome) override {
    if (!outcome)
      win::log_line(win::concat({"failed at ", last_label_, ": ", outcome.error().text()}));
    face_.run_ended(outcome);
  }
  void session_changed() override { face_.session_changed(); }
  std::optional<CommandReply> on_face_thread(const std::function<CommandReply()>& work) override {
    return face_.on_face_thread(work);
  }
  void minimize_window() override { face_.minimize_window(); }
  bool close_window() override { return face_.close_window(); }

 private:
  SessionFace& face_;
  std::string last_label_;
};

}  // namespace

void write_standard_error(std::string_view line) {
  HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
  if (error == nullptr || error == INVALID_HANDLE_VALUE) return;
  std::string text(line);
  text += "\n";
  DWORD written = 0;
  ::WriteFile(error, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

int run_shell(SetupState& state, std::span<const CommandSpec> commands) {
  become_dpi_aware();
  HostOptions options;
  options.assets = embedded_assets();
  options.script_hashes = embedded_script_hashes();
  options.content_policy = CONTENT_SECURITY_POLICY;
  // The session and the host live until the process ends: connection threads may still hold
  // them.
  auto* session = new SetupSession(state, commands);
  auto* host = new WebHost(options, *session);
  session->attach(*new LoggingFace(*host));
  if (Result<> listening = host->listen(); !listening)
    return failed_start(listening.error().text());

  const std::string address = host->page_address();
  if (auto url_file = win::try_environment_variable(L"VORLEN_SETUP_URL_FILE");
      url_file && !url_file->empty()) {
    write_address_file(*url_file, address);
  }
  // The token stays out of the diagnostics: only the address file (a test seam) carries it.
  write_standard_error(win::concat({"listening on ", host->origin(), "/"}));

  std::optional<std::wstring> choice = win::try_environment_variable(L"VORLEN_SETUP_BROWSER");
  if (choice && *choice == L"none") return host->run();

  // Both kinds of browser window have a frame of their own, so the page draws no title bar.
  const std::string framed = framed_page_address(host->origin(), host->token());
  std::optional<std::wstring> browser = choice && !choice->empty() ? choice : find_app_browser();
  if (browser) {
    Result<StartedBrowser> started = start_app_browser(*browser, framed, webview_data_dir());
    if (started) {
      host->watch_browser(std::move(started->process), started->process_id);
      return host->run();
    }
    if (choice && !choice->empty()) {
      show_no_browser_dialog();
      return failed_start(win::concat(
          {"could not start the browser ", win::to_utf8(*browser), ": ", started.error().text()}));
    }
  }
  if (Result<> opened = open_default_browser(framed); opened) return host->run();
  show_no_browser_dialog();
  return failed_start("could not find a web browser to show the page");
}

}  // namespace setup
