#include "shell/ui/Translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <clocale>
#include <cstdlib>
#include <optional>
#include <string>

namespace moling {

namespace {

std::optional<std::string> gSavedLcAll;
bool gLcAllSwapped = false;

}  // namespace

void PreferChineseSystemLocale() {
  // Qt's file dialog formats sizes and dates in the system's locale, which
  // Qt reads from the environment once, at its first use.
  if (const char* v = std::getenv("LC_ALL")) gSavedLcAll = v;
  setenv("LC_ALL", "zh_CN.UTF-8", 1);
  gLcAllSwapped = true;
}

void RestoreLocaleEnvironment() {
  if (!gLcAllSwapped) return;
  (void)QLocale::system();  // read and kept by Qt from now on
  if (gSavedLcAll) setenv("LC_ALL", gSavedLcAll->c_str(), 1);
  else unsetenv("LC_ALL");
  gLcAllSwapped = false;
  // The C library and the programs this one starts keep the user's locale.
  std::setlocale(LC_ALL, "");
}

bool InstallQtTranslations(QCoreApplication& app) {
  const QLocale zh(QLocale::Chinese, QLocale::China);
  // Dates and sizes in the file dialog follow the same language.
  QLocale::setDefault(zh);
  auto* translator = new QTranslator(&app);
  if (!translator->load(zh, QStringLiteral("qtbase"), QStringLiteral("_"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete translator;
    return false;
  }
  return QCoreApplication::installTranslator(translator);
}

}  // namespace moling
