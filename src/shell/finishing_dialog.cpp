// The finishing window: a task dialog with a progress bar, run on its own thread and closed from
// its own timer callback once the run has ended.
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
#include "win/text.h"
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

HRESULT CALLBACK on_notification(HWND window, UINT notification, WPARAM, LPARAM, LONG_PTR data) {
  auto* shared = reinterpret_cast<FinishingDialog::Shared*>(data);
  switch (notification) {
    case TDN_CREATED:
      show_setup_icon(window);
      // The task dialog always shows a button; this one is not for pressing.
      ::SendMessageW(window, TDM_ENABLE_BUTTON, IDOK, FALSE);
      ::SendMessageW(window, TDM_SET_PROGRESS_BAR_RANGE, 0, MAKELPARAM(0, BAR_RANGE_MAX));
      [[fallthrough]];
    case TDN_TIMER:  // about five times a second
      ::SendMessageW(window, TDM_SET_PROGRESS_BAR_POS, shared->position.load(), 0);
      if (shared->step_changed.exchange(false)) {
        {
          std::lock_guard lock(shared->step_mutex);
          shared->shown_step = shared->step;
        }
        ::SendMessageW(window, TDM_SET_ELEMENT_TEXT, TDE_MAIN_INSTRUCTION,
                       reinterpret_cast<LPARAM>(shared->shown_step.c_str()));
      }
      if (shared->ended) {
        // Wine ignores a posted IDCANCEL or WM_CLOSE: the dialog is closed from its own thread,
        // by its own button.
        ::SendMessageW(window, TDM_ENABLE_BUTTON, IDOK, TRUE);
        ::SendMessageW(window, TDM_CLICK_BUTTON, IDOK, 0);
      }
      return S_OK;
    case TDN_BUTTON_CLICKED:
      // S_FALSE keeps the dialog open: only the run's end closes it.
      return shared->ended ? S_OK : S_FALSE;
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
  config.dwFlags = TDF_SHOW_PROGRESS_BAR | TDF_CALLBACK_TIMER;
  // The views are of literals: ended by a null and kept for as long as the program runs.
  const FinishingTexts texts = finishing_texts(user_language());
  config.pszWindowTitle = texts.title.data();
  config.pszMainInstruction = texts.finishing.data();
  config.pfCallback = on_notification;
  config.lpCallbackData = reinterpret_cast<LONG_PTR>(&shared);
  int button = 0;
  (void)task_dialog(&config, &button, nullptr, nullptr);
}

}  // namespace

int finishing_bar_position(double percent) {
  if (!(percent > 0)) return 0;
  if (percent >= BAR_RANGE_MAX) return BAR_RANGE_MAX;
  return static_cast<int>(std::lround(percent));
}

std::unique_ptr<FinishingDialog> FinishingDialog::show(double percent) {
  // Shared with the thread, which may outlive a failed start of its owner.
  std::shared_ptr<Shared> shared(new Shared);
  shared->position = finishing_bar_position(percent);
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

void FinishingDialog::set_progress(double percent) {
  shared_->position = finishing_bar_position(percent);
}

void FinishingDialog::close() { shared_->ended = true; }

}  // namespace setup
