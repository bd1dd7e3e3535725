// Writing a shell link through COM: target, icon, working folder and application id.
#include <windows.h>

#include <objbase.h>
#include <objidl.h>
#include <propsys.h>
#include <shlobj.h>
#include <shobjidl.h>

#include "core/paths.h"
#include "install/shortcuts.h"
#include "win/com.h"
#include "win/files.h"
#include "win/unique.h"

namespace setup {
namespace {

// PKEY_AppUserModel_ID, defined here so that propsys.dll is never linked.
constexpr PROPERTYKEY APP_USER_MODEL_ID_KEY = {
    {0x9F4C2855, 0x9F79, 0x4B39, {0xA8, 0xD0, 0xE1, 0xD4, 0x2D, 0xE1, 0xD5, 0xF3}}, 5};

template <class I>
Result<win::com_ptr<I>> query(IUnknown* from) {
  win::com_ptr<I> result;
  HRESULT hr = from->QueryInterface(__uuidof(I), result.put_void());
  if (FAILED(hr)) return SetupError::system(hr);
  if (!result) return SetupError::system(E_POINTER);
  return result;
}

Result<> set_app_user_model_id(IShellLinkW* link) {
  Result<win::com_ptr<IPropertyStore>> store = query<IPropertyStore>(link);
  if (!store) return store.error();
  HRESULT hr;
  {
    win::unique_propvariant value;
    std::wstring id(APP_IDENTIFIER);
    BSTR text = ::SysAllocString(id.c_str());
    if (text == nullptr) return SetupError::system(E_OUTOFMEMORY);
    value.get()->vt = VT_BSTR;
    value.get()->bstrVal = text;
    hr = (*store)->SetValue(APP_USER_MODEL_ID_KEY, *value.get());
    // The variant is cleared here, whether SetValue worked or not.
  }
  if (FAILED(hr)) return SetupError::system(hr);
  hr = (*store)->Commit();
  if (FAILED(hr)) return SetupError::system(hr);
  return {};
}

}  // namespace

Result<> create_shortcut(std::wstring_view target, std::wstring_view link) {
  if (std::optional<std::wstring> folder = parent_path(link)) {
    if (auto made = win::create_dir_all(*folder); !made) return SetupError::io(made.error());
  }
  // A shell link cannot hold a longer target: the shell would save a link that points
  // nowhere, so this is refused before anything is made.
  if (target.size() >= MAX_PATH) {
    return SetupError::system(HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE));
  }
  // The only work of a run that needs COM: the apartment is entered here, after the run's first
  // line (under Wine entering it first starts the desktop), and left when the link is written.
  // A thread already in an apartment of another kind keeps it, and the link is made there.
  win::ScopedComApartment apartment;
  win::com_ptr<IShellLinkW> shell_link;
  HRESULT hr = ::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                  __uuidof(IShellLinkW), shell_link.put_void());
  if (FAILED(hr)) return SetupError::system(hr);
  if (!shell_link) return SetupError::system(E_POINTER);

  std::wstring target_text(target);
  hr = shell_link->SetPath(target_text.c_str());
  if (FAILED(hr)) return SetupError::system(hr);
  hr = shell_link->SetIconLocation(target_text.c_str(), 0);
  if (FAILED(hr)) return SetupError::system(hr);
  if (std::optional<std::wstring> working = parent_path(target)) {
    hr = shell_link->SetWorkingDirectory(working->c_str());
    if (FAILED(hr)) return SetupError::system(hr);
  }
  if (Result<> id = set_app_user_model_id(shell_link.get()); !id) return id.error();

  Result<win::com_ptr<IPersistFile>> file = query<IPersistFile>(shell_link.get());
  if (!file) return file.error();
  std::wstring link_text(link);
  hr = (*file)->Save(link_text.c_str(), TRUE);
  if (FAILED(hr)) return SetupError::system(hr);
  return {};
}

}  // namespace setup
