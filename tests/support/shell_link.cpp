// Shell links read through IShellLinkW, IPersistFile and the link's property store.
#include "support/shell_link.h"

#include <windows.h>

#include <objbase.h>
#include <propsys.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <iterator>

#include "win/unique.h"

namespace setup::testing {
namespace {

// Loads a saved link into a shell link object and copies its fields into a LinkContents. The
// interfaces are views of one object, so the file must be loaded before any field is asked for.
// Failing to create or load the object gives nothing; after that each field is read on its own,
// and one that fails keeps its default.
constexpr PROPERTYKEY APP_USER_MODEL_ID_KEY = {
    {0x9F4C2855, 0x9F79, 0x4B39, {0xA8, 0xD0, 0xE1, 0xD4, 0x2D, 0xE1, 0xD5, 0xF3}}, 5};

}  // namespace

std::optional<LinkContents> read_link(const std::wstring& link) {
  win::com_ptr<IShellLinkW> shell_link;
  if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                __uuidof(IShellLinkW), shell_link.put_void()))) {
    return std::nullopt;
  }
  win::com_ptr<IPersistFile> file;
  if (FAILED(shell_link->QueryInterface(__uuidof(IPersistFile), file.put_void())) ||
      FAILED(file->Load(link.c_str(), STGM_READ))) {
    return std::nullopt;
  }
  LinkContents contents;
  wchar_t buffer[MAX_PATH * 4] = {};
  // SLGP_RAWPATH gives the path as stored, with environment variables left unexpanded.
  if (SUCCEEDED(shell_link->GetPath(buffer, static_cast<int>(std::size(buffer)), nullptr,
                                    SLGP_RAWPATH))) {
    contents.path = buffer;
  }
  PIDLIST_ABSOLUTE items = nullptr;
  // The returned list belongs to the caller, so it is freed below whether or not it converts to a
  // path.
  if (shell_link->GetIDList(&items) == S_OK && items != nullptr) {
    // The buffer still holds the previous field, so it is emptied before each reuse.
    buffer[0] = 0;
    if (::SHGetPathFromIDListEx(items, buffer, static_cast<DWORD>(std::size(buffer)), 0)) {
      contents.item_list_path = buffer;
    }
    ::CoTaskMemFree(items);
  }
  buffer[0] = 0;
  if (SUCCEEDED(shell_link->GetWorkingDirectory(buffer, static_cast<int>(std::size(buffer))))) {
    contents.working_dir = buffer;
  }
  buffer[0] = 0;
  if (SUCCEEDED(shell_link->GetIconLocation(buffer, static_cast<int>(std::size(buffer)),
                                            &contents.icon_index))) {
    contents.icon = buffer;
  }
  win::com_ptr<IPropertyStore> store;
  if (SUCCEEDED(shell_link->QueryInterface(__uuidof(IPropertyStore), store.put_void()))) {
    win::unique_propvariant value;
    // A link without the property can still succeed here with an empty variant, so the type
    // decides whether app_id is set.
    if (SUCCEEDED(store->GetValue(APP_USER_MODEL_ID_KEY, value.get()))) {
      if (value.get()->vt == VT_LPWSTR) contents.app_id = value.get()->pwszVal;
      if (value.get()->vt == VT_BSTR) contents.app_id = value.get()->bstrVal;
    }
  }
  return contents;
}

}  // namespace setup::testing
