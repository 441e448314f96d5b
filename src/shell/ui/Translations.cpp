#include "shell/ui/Translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace moling {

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
