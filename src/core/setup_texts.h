// The setup's own texts outside the page (its dialogs), in each of the page's languages.
#pragma once

#include <string>
#include <string_view>

namespace setup {

// The dialog shown when no browser can show the page; the download link goes between
// `get_it` and `other_account`.
struct NoBrowserTexts {
  std::wstring title;
  std::wstring not_found;
  std::wstring get_it;
  std::wstring other_account;
};

// The texts in `language` (a tag of SUPPORTED_LANGUAGES); English for any other tag.
NoBrowserTexts no_browser_texts(std::string_view language);

// The window shown while a run finishes after the page's window has closed: its title (the
// page's window title) and its one line.
struct FinishingTexts {
  std::wstring title;
  std::wstring finishing;
};

// As no_browser_texts: English for a tag that is not supported.
FinishingTexts finishing_texts(std::string_view language);

}  // namespace setup
