// The setup's dialog texts per language: a translator reads one row per language.
#include "core/setup_texts.h"

#include <array>

namespace setup {
namespace {

template <class Texts>
struct Row {
  std::string_view language;
  Texts texts;
};

template <class Texts, size_t N>
Texts texts_in(const std::array<Row<Texts>, N>& rows, std::string_view language) {
  for (const Row<Texts>& row : rows) {
    if (row.language == language) return row.texts;
  }
  return rows[0].texts;
}

constexpr std::array<Row<NoBrowserTexts>, 11> NO_BROWSER_TEXTS = {{
    {"en",
     {L"Error", L"Could not find a web browser to show Vorlen Setup.",
      L"Make sure it is installed or download it from",
      L"You may have it installed on another user account, but it is not available for this "
      L"one."}},
    {"zh-Hans",
     {L"错误", L"找不到可显示 Vorlen 安装程序的 Web 浏览器。",
      L"请确保已安装浏览器，或从以下位置下载：",
      L"它可能安装在其他用户帐户中，但不适用于此帐户。"}},
    {"ru",
     {L"Ошибка", L"Не найден веб-браузер, который может показать программу установки Vorlen.",
      L"Убедитесь, что он установлен, или скачайте его по адресу",
      L"Возможно, он установлен в другой учётной записи, но недоступен для этой."}},
    {"es",
     {L"Error", L"No se encontró ningún explorador web para mostrar la instalación de Vorlen.",
      L"Asegúrate de que esté instalado o descárgalo desde",
      L"Puede que esté instalado en otra cuenta de usuario, pero no está disponible para esta."}},
    {"pt-BR",
     {L"Erro", L"Não foi encontrado um navegador da Web para mostrar a instalação do Vorlen.",
      L"Verifique se ele está instalado ou baixe-o em",
      L"Talvez ele esteja instalado em outra conta de usuário, mas não está disponível para "
      L"esta."}},
    {"de",
     {L"Fehler", L"Es wurde kein Webbrowser gefunden, der das Vorlen-Setup anzeigen kann.",
      L"Stellen Sie sicher, dass einer installiert ist, oder laden Sie ihn herunter von",
      L"Möglicherweise ist er unter einem anderen Benutzerkonto installiert, aber für dieses "
      L"nicht verfügbar."}},
    {"ja",
     {L"エラー", L"Vorlen セットアップを表示する Web ブラウザーが見つかりませんでした。",
      L"インストールされていることを確認するか、次の場所からダウンロードしてください:",
      L"別のユーザー アカウントにインストールされている可能性がありますが、このアカウントでは"
      L"使用できません。"}},
    {"fr",
     {L"Erreur", L"Aucun navigateur web n’a été trouvé pour afficher l’installation de Vorlen.",
      L"Vérifiez qu’il est installé ou téléchargez-le depuis",
      L"Il est peut-être installé sur un autre compte d’utilisateur, mais il n’est pas "
      L"disponible pour celui-ci."}},
    {"pl",
     {L"Błąd",
      L"Nie znaleziono przeglądarki internetowej, która może wyświetlić instalator programu "
      L"Vorlen.",
      L"Upewnij się, że jest zainstalowana, lub pobierz ją ze strony",
      L"Być może jest zainstalowana na innym koncie użytkownika, ale nie jest dostępna dla tego "
      L"konta."}},
    {"ko",
     {L"오류", L"Vorlen 설치 프로그램을 표시할 웹 브라우저를 찾을 수 없습니다.",
      L"브라우저가 설치되어 있는지 확인하거나 다음 위치에서 다운로드하세요:",
      L"다른 사용자 계정에 설치되어 있을 수 있지만 이 계정에서는 사용할 수 없습니다."}},
    {"tr",
     {L"Hata", L"Vorlen Kurulumu'nu gösterecek bir web tarayıcısı bulunamadı.",
      L"Yüklü olduğundan emin olun veya şu adresten indirin:",
      L"Başka bir kullanıcı hesabında yüklü olabilir, ancak bu hesap için kullanılamıyor."}},
}};

constexpr std::array<Row<FinishingTexts>, 11> FINISHING_TEXTS = {{
    {"en", {L"Vorlen Setup", L"Vorlen Setup is finishing\u2026"}},
    {"zh-Hans", {L"Vorlen 安装程序", L"Vorlen 安装程序即将完成\u2026"}},
    {"ru", {L"Установка Vorlen", L"Установка Vorlen завершается\u2026"}},
    {"es", {L"Instalación de Vorlen", L"La instalación de Vorlen está finalizando\u2026"}},
    {"pt-BR", {L"Instalação do Vorlen", L"A instalação do Vorlen está sendo concluída\u2026"}},
    {"de", {L"Vorlen-Setup", L"Das Vorlen-Setup wird abgeschlossen\u2026"}},
    {"ja", {L"Vorlen セットアップ", L"Vorlen セットアップを完了しています\u2026"}},
    {"fr", {L"Installation de Vorlen", L"L’installation de Vorlen se termine\u2026"}},
    {"pl", {L"Instalator programu Vorlen", L"Instalator programu Vorlen kończy pracę\u2026"}},
    {"ko", {L"Vorlen 설치", L"Vorlen 설치를 마무리하는 중\u2026"}},
    {"tr", {L"Vorlen Kurulumu", L"Vorlen Kurulumu tamamlanıyor\u2026"}},
}};

}  // namespace

NoBrowserTexts no_browser_texts(std::string_view language) {
  return texts_in(NO_BROWSER_TEXTS, language);
}

FinishingTexts finishing_texts(std::string_view language) {
  return texts_in(FINISHING_TEXTS, language);
}

}  // namespace setup
