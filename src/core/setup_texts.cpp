// The setup's dialog texts per language: a translator reads one row per language. The rows keep
// the texts in UTF-8 (about half the bytes of UTF-16 for most of the languages) as C strings (a
// pointer each, where a view would add its length) and a dialog's texts are made wide when it
// is shown.
#include "core/setup_texts.h"

#include <array>

#include "win/text.h"

namespace setup {
namespace {

// One language's words in a table; the template lets both dialogs share words_in. Rows hold bare
// pointers, so they must point at string literals, which live as long as the program.
template <class Words>
struct Row {
  const char* language;
  Words words;
};

// Finds a language's words by a linear search. The result is a reference into `rows`, so the table
// must outlive it; both callers pass tables with static storage.
template <class Words, size_t N>
const Words& words_in(const std::array<Row<Words>, N>& rows, std::string_view language) {
  for (const Row<Words>& row : rows) {
    // Compares characters, exactly and with case: "pt-BR" matches its row, while "pt" and "pt-br"
    // match none and get the fallback.
    if (std::string_view(row.language) == language) return row.words;
  }
  // An unknown or empty tag gets the first row, so English has to stay first in each table, and a
  // table may not be empty.
  return rows[0].words;
}

// The rows fill these members by position. All have the same type, so two swapped texts in a row
// would still compile; keep the order of title, not_found, get_it, other_account.
struct NoBrowserWords {
  const char *title, *not_found, *get_it, *other_account;
};

struct FinishingWords {
  const char *title, *finishing;
};

// The size must equal the number of rows. One row too many does not compile, but one too few
// leaves a last row with a null `language`, and words_in would build a string_view from it when no
// earlier row matches. Long texts are split into adjacent literals that join with nothing between
// them, so a needed space has to stand inside the quotes. The get_it texts end where an address is
// to follow.
constexpr std::array<Row<NoBrowserWords>, 11> NO_BROWSER_TEXTS = {{
    {"en",
     {"Error", "Could not find a web browser to show Vorlen Setup.",
      "Make sure it is installed or download it from",
      "You may have it installed on another user account, but it is not available for this "
      "one."}},
    {"zh-Hans",
     {"错误", "找不到可显示 Vorlen 安装程序的 Web 浏览器。",
      "请确保已安装浏览器，或从以下位置下载：", "它可能安装在其他用户帐户中，但不适用于此帐户。"}},
    {"ru",
     {"Ошибка", "Не найден веб-браузер, который может показать программу установки Vorlen.",
      "Убедитесь, что он установлен, или скачайте его по адресу",
      "Возможно, он установлен в другой учётной записи, но недоступен для этой."}},
    {"es",
     {"Error", "No se encontró ningún explorador web para mostrar la instalación de Vorlen.",
      "Asegúrate de que esté instalado o descárgalo desde",
      "Puede que esté instalado en otra cuenta de usuario, pero no está disponible para esta."}},
    {"pt-BR",
     {"Erro", "Não foi encontrado um navegador da Web para mostrar a instalação do Vorlen.",
      "Verifique se ele está instalado ou baixe-o em",
      "Talvez ele esteja instalado em outra conta de usuário, mas não está disponível para "
      "esta."}},
    {"de",
     {"Fehler", "Es wurde kein Webbrowser gefunden, der das Vorlen-Setup anzeigen kann.",
      "Stellen Sie sicher, dass einer installiert ist, oder laden Sie ihn herunter von",
      "Möglicherweise ist er unter einem anderen Benutzerkonto installiert, aber für dieses "
      "nicht verfügbar."}},
    {"ja",
     {"エラー", "Vorlen セットアップを表示する Web ブラウザーが見つかりませんでした。",
      "インストールされていることを確認するか、次の場所からダウンロードしてください:",
      "別のユーザー アカウントにインストールされている可能性がありますが、このアカウントでは"
      "使用できません。"}},
    {"fr",
     {"Erreur", "Aucun navigateur web n’a été trouvé pour afficher l’installation de Vorlen.",
      "Vérifiez qu’il est installé ou téléchargez-le depuis",
      "Il est peut-être installé sur un autre compte d’utilisateur, mais il n’est pas "
      "disponible pour celui-ci."}},
    {"pl",
     {"Błąd",
      "Nie znaleziono przeglądarki internetowej, która może wyświetlić instalator programu "
      "Vorlen.",
      "Upewnij się, że jest zainstalowana, lub pobierz ją ze strony",
      "Być może jest zainstalowana na innym koncie użytkownika, ale nie jest dostępna dla tego "
      "konta."}},
    {"ko",
     {"오류", "Vorlen 설치 프로그램을 표시할 웹 브라우저를 찾을 수 없습니다.",
      "브라우저가 설치되어 있는지 확인하거나 다음 위치에서 다운로드하세요:",
      "다른 사용자 계정에 설치되어 있을 수 있지만 이 계정에서는 사용할 수 없습니다."}},
    {"tr",
     {"Hata", "Vorlen Kurulumu'nu gösterecek bir web tarayıcısı bulunamadı.",
      "Yüklü olduğundan emin olun veya şu adresten indirin:",
      "Başka bir kullanıcı hesabında yüklü olabilir, ancak bu hesap için kullanılamıyor."}},
}};

// Carries the same language tags as NO_BROWSER_TEXTS, so both dialogs fall back to English for the
// same languages. A language added to one table needs a row in the other, and both sizes raised.
// Apart from the first row, the order does not affect the lookup.
constexpr std::array<Row<FinishingWords>, 11> FINISHING_TEXTS = {{
    {"en", {"Vorlen Setup", "Vorlen Setup is finishing\u2026"}},
    {"zh-Hans", {"Vorlen 安装程序", "Vorlen 安装程序即将完成\u2026"}},
    {"ru", {"Установка Vorlen", "Установка Vorlen завершается\u2026"}},
    {"es", {"Instalación de Vorlen", "La instalación de Vorlen está finalizando\u2026"}},
    {"pt-BR", {"Instalação do Vorlen", "A instalação do Vorlen está sendo concluída\u2026"}},
    {"de", {"Vorlen-Setup", "Das Vorlen-Setup wird abgeschlossen\u2026"}},
    {"ja", {"Vorlen セットアップ", "Vorlen セットアップを完了しています\u2026"}},
    {"fr", {"Installation de Vorlen", "L’installation de Vorlen se termine\u2026"}},
    {"pl", {"Instalator programu Vorlen", "Instalator programu Vorlen kończy pracę\u2026"}},
    {"ko", {"Vorlen 설치", "Vorlen 설치를 마무리하는 중\u2026"}},
    {"tr", {"Vorlen Kurulumu", "Vorlen Kurulumu tamamlanıyor\u2026"}},
}};

}  // namespace

// Only the chosen row is converted, again at each call. The values are passed by position, so
// their order here has to follow that of NoBrowserTexts.
NoBrowserTexts no_browser_texts(std::string_view language) {
  const NoBrowserWords& words = words_in(NO_BROWSER_TEXTS, language);
  return {win::to_wide(words.title), win::to_wide(words.not_found), win::to_wide(words.get_it),
          win::to_wide(words.other_account)};
}

// Follows the same path as no_browser_texts: "de" gives the title "Vorlen-Setup", while a tag
// without a row, such as "it", gives the English "Vorlen Setup".
FinishingTexts finishing_texts(std::string_view language) {
  const FinishingWords& words = words_in(FINISHING_TEXTS, language);
  return {win::to_wide(words.title), win::to_wide(words.finishing)};
}

}  // namespace setup
