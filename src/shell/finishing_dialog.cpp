// The finishing window: a task dialog with a step line, a bar and Close, run on its own thread and
// closed from its own timer callback once the run has ended.
#include "shell/finishing_dialog.h"

#include <windows.h>

#include <commctrl.h>

#include <cmath>
#include <mutex>
#include <utility>

#include "core/language.h"
#include "core/setup_texts.h"
#include "win/library.h"
#include "win/system.h"
#include "win/unique.h"

namespace setup {
namespace {

constexpr int BAR_RANGE_MAX = 100;
constexpr WORD SETUP_ICON_ID = 32512;

// The setup's own icon in the window's frame and task bar button, in place of the system's.
void show_setup_icon(HWND window) {
  HINSTANCE module = ::GetModuleHandleW(nullptr);
  for (auto [kind, size] : {std::pair{ICON_BIG, SM_CXICON}, std::pair{ICON_SMALL, SM_CXSMICON}}) {
    int pixels = ::GetSystemMetrics(size);
    // Shared icons belong to the module: never destroyed.
    HANDLE icon = ::LoadImageW(module, MAKEINTRESOURCEW(SETUP_ICON_ID), IMAGE_ICON, pixels, pixels,
                               LR_SHARED);
    if (icon) ::SendMessageW(window, WM_SETICON, kind, reinterpret_cast<LPARAM>(icon));
  }
}

// The window's own state, on its thread: what it shows now.
struct DialogState {
  FinishingDialog::Shared& shared;
  bool waiting_shown = false;
};

// The bar follows the run: a marquee while it waits, else its position.
void show_bar(HWND window, DialogState& state) {
  const bool waiting = state.shared.waiting;
  if (waiting != state.waiting_shown) {
    state.waiting_shown = waiting;
    ::SendMessageW(window, TDM_SET_MARQUEE_PROGRESS_BAR, waiting, 0);
    if (waiting) {
      ::SendMessageW(window, TDM_SET_PROGRESS_BAR_MARQUEE, TRUE, 0);
    } else {
      ::SendMessageW(window, TDM_SET_PROGRESS_BAR_RANGE, 0, MAKELPARAM(0, BAR_RANGE_MAX));
    }
  }
  if (!waiting) ::SendMessageW(window, TDM_SET_PROGRESS_BAR_POS, state.shared.position.load(), 0);
}

void show_step(HWND window, FinishingDialog::Shared& shared) {
  std::lock_guard lock(shared.step_mutex);
  if (!shared.step_changed) return;
  shared.step_changed = false;
  ::SendMessageW(window, TDM_SET_ELEMENT_TEXT, TDE_CONTENT,
                 reinterpret_cast<LPARAM>(shared.step.c_str()));
}

HRESULT CALLBACK on_notification(HWND window, UINT notification, WPARAM, LPARAM, LONG_PTR data) {
  auto& state = *reinterpret_cast<DialogState*>(data);
  switch (notification) {
    case TDN_CREATED:
      show_setup_icon(window);
      ::SendMessageW(window, TDM_SET_PROGRESS_BAR_RANGE, 0, MAKELPARAM(0, BAR_RANGE_MAX));
      [[fallthrough]];
    case TDN_TIMER:  // about five times a second
      show_bar(window, state);
      show_step(window, state.shared);
      if (state.shared.ended) {
        // Wine ignores a posted IDCANCEL or WM_CLOSE: the dialog is closed from its own thread,
        // by its own button.
        ::SendMessageW(window, TDM_CLICK_BUTTON, IDCLOSE, 0);
      }
      return S_OK;
    case TDN_BUTTON_CLICKED:
      // Close (its button, Esc, the frame's cross) hides the window; the run goes on.
      return S_OK;
    default: return S_OK;
  }
}

void run_dialog(FinishingDialog::Shared& shared) {
  // The manifest asks for common controls 6, the only version with task dialogs.
  win::unique_hmodule comctl = win::load_system_library(L"comctl32.dll");
  auto task_dialog =
      win::find_function<decltype(::TaskDialogIndirect)>(comctl.get(), "TaskDialogIndirect");
  if (task_dialog == nullptr) return;
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof config;
  config.hInstance = ::GetModuleHandleW(nullptr);
  config.dwFlags = TDF_SHOW_PROGRESS_BAR | TDF_CALLBACK_TIMER | TDF_ALLOW_DIALOG_CANCELLATION;
  config.dwCommonButtons = TDCBF_CLOSE_BUTTON;
  // The texts live until the dialog has closed.
  const FinishingTexts texts = finishing_texts(user_language());
  config.pszWindowTitle = texts.title.data();
  config.pszMainInstruction = texts.finishing.data();
  // A step line given at the start is there to be changed later.
  std::wstring first_step;
  {
    std::lock_guard lock(shared.step_mutex);
    first_step = shared.step;
    shared.step_changed = false;
  }
  if (!first_step.empty()) config.pszContent = first_step.c_str();
  DialogState state{shared};
  config.pfCallback = on_notification;
  config.lpCallbackData = reinterpret_cast<LONG_PTR>(&state);
  int button = 0;
  (void)task_dialog(&config, &button, nullptr, nullptr);
}

}  // namespace

int finishing_bar_position(double percent) {
  if (!(percent > 0)) return 0;
  if (percent >= BAR_RANGE_MAX) return BAR_RANGE_MAX;
  // Rounded half up (the value is positive): the whole part, plus one from a half on.
  const int whole = static_cast<int>(percent);
  return whole + static_cast<int>(percent - whole >= 0.5);
}

FinishingView finishing_view(const Progress& progress) {
  FinishingView view;
  view.percent = progress.percent;
  view.waiting = progress.step == run_steps::CLOSING.key && progress.percent < BAR_RANGE_MAX;
  return view;
}

std::unique_ptr<FinishingDialog> FinishingDialog::show(const FinishingView& view) {
  // Shared with the thread, which may outlive a failed start of its owner.
  std::shared_ptr<Shared> shared(new Shared);
  shared->position = finishing_bar_position(view.percent);
  shared->waiting = view.waiting;
  shared->step = view.step;
  auto thread = win::Thread::start([shared] { run_dialog(*shared); });
  if (!thread) return nullptr;
  return std::unique_ptr<FinishingDialog>(new FinishingDialog(shared, std::move(*thread)));
}

FinishingDialog::FinishingDialog(std::shared_ptr<Shared> shared, win::Thread thread)
    : shared_(std::move(shared)), thread_(std::move(thread)) {}

FinishingDialog::~FinishingDialog() {
  close();
  thread_.join();
}

void FinishingDialog::show_view(const FinishingView& view) {
  shared_->position = finishing_bar_position(view.percent);
  shared_->waiting = view.waiting;
  std::lock_guard lock(shared_->step_mutex);
  if (shared_->step == view.step) return;
  shared_->step = view.step;
  shared_->step_changed = true;
}

void FinishingDialog::close() { shared_->ended = true; }

}  // namespace setup
