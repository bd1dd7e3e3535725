// The user's Windows display languages, as the system lists them.
#pragma once

#include <string>
#include <vector>

namespace setup::win {

// The user's preferred display languages as BCP 47 tags ("de-DE"), most wanted first
// (GetUserPreferredUILanguages); empty when the system cannot give them.
std::vector<std::wstring> preferred_ui_languages();

}  // namespace setup::win
