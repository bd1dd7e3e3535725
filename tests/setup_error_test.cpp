// Error texts of the four kinds, with the system's own wording looked up at run time.
#include "core/setup_error.h"

#include <windows.h>

#include <oleauto.h>

#include "support/test_support.h"
#include "win/error_text.h"
#include "win/text.h"

namespace setup {
namespace {

// The message follows the display language of Windows, so the expected text is looked up too.
// ERROR_ACCESS_DENIED is 5, which appears in the text and as the code.
TEST(SetupError, IoCodeGivesSystemMessageAndCode) {
  SetupError error = SetupError::io(ERROR_ACCESS_DENIED);
  std::string expected = win::to_utf8(win::system_message(ERROR_ACCESS_DENIED)) + " (os error 5)";
  EXPECT_EQ(error.text(), expected);
  EXPECT_EQ(error.kind(), SetupError::Kind::Io);
  EXPECT_EQ(error.code(), 5u);
  // Without this check an empty system message would pass the comparison above on both sides.
  EXPECT_FALSE(win::system_message(ERROR_ACCESS_DENIED).empty());
}

// The system's message texts usually end in a line break, which would otherwise stand between the
// message and the code that follows it.
TEST(SetupError, SystemMessageHasNoTrailingWhiteSpace) {
  for (DWORD code : {ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION, ERROR_DIRECTORY}) {
    std::wstring text = win::system_message(code);
    ASSERT_FALSE(text.empty()) << code;
    EXPECT_FALSE(iswspace(text.back())) << code;
  }
}

TEST(SetupError, TextRules) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // An I/O code is added in decimal, a system code as eight upper-case hex digits. As int32_t
  // E_POINTER is negative, yet it has to print as 80004003. With no description the code stands
  // alone, without brackets. Texts given as messages pass through unchanged.
  const Case cases[] = {
      {io_error_text(L"Access denied.", 5), "Access denied. (os error 5)"},
      {system_error_text(L"Invalid pointer", static_cast<int32_t>(E_POINTER)),
       "Invalid pointer (0x80004003)"},
      {system_error_text(L"", static_cast<int32_t>(E_POINTER)), "0x80004003"},
      {system_error_text(L"", 0x8007000E), "0x8007000E"},
      {SetupError::message("LOCALAPPDATA is not set.").text(), "LOCALAPPDATA is not set."},
      {SetupError::io_message("corrupt deflate stream").text(), "corrupt deflate stream"},
      {SetupError::shell("unknown path").text(), "unknown path"},
      {SetupError::vorlen_running().text(),
       "Vorlen is still running. Close it, then run Vorlen Setup again."},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, c.expected);
}

TEST(SetupError, VorlenRunningIsAKindOfItsOwnWithoutACode) {
  SetupError error = SetupError::vorlen_running();
  EXPECT_EQ(error.kind(), SetupError::Kind::VorlenRunning);
  EXPECT_FALSE(error.code());
}

TEST(SetupError, HresultTakesTheSystemMessageWhenThereIsNoErrorInfo) {
  ::SetErrorInfo(0, nullptr);
  // The thread's error object was cleared just before; one left behind by earlier work would take
  // the place of the system message.
  SetupError error = SetupError::system(static_cast<int32_t>(E_POINTER));
  std::wstring description = win::system_message(static_cast<DWORD>(E_POINTER));
  std::string expected =
      description.empty() ? std::string("0x80004003") : win::to_utf8(description) + " (0x80004003)";
  EXPECT_EQ(error.text(), expected);
  EXPECT_EQ(error.kind(), SetupError::Kind::System);
}

TEST(SetupError, HresultPrefersTheThreadsErrorInfo) {
  win::com_ptr<ICreateErrorInfo> create;
  ASSERT_EQ(::CreateErrorInfo(create.put()), S_OK);
  // The two trailing spaces have to be gone in the result. The cast is needed because
  // SetDescription takes a non-const string.
  create->SetDescription(const_cast<LPOLESTR>(L"The link cannot be saved.  "));
  win::com_ptr<IErrorInfo> info;
  // SetErrorInfo wants the reading interface, while the object was created through the writing
  // one.
  ASSERT_EQ(create->QueryInterface(IID_IErrorInfo, info.put_void()), S_OK);
  ASSERT_EQ(::SetErrorInfo(0, info.get()), S_OK);
  // The description set on this thread wins over the system's text for E_FAIL, and the code is
  // still appended.
  SetupError error = SetupError::system(static_cast<int32_t>(E_FAIL));
  EXPECT_EQ(error.text(), "The link cannot be saved. (0x80004005)");
}

TEST(SetupError, WindowsDescribesEPointer) {
  SKIP_UNDER_WINE("FormatMessageW has no text for E_POINTER; Windows says \"Invalid pointer\"");
  EXPECT_EQ(
      SetupError::system(static_cast<int32_t>(E_POINTER), win::system_message(E_POINTER)).text(),
      "Invalid pointer (0x80004003)");
}

}  // namespace
}  // namespace setup
