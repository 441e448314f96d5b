#pragma once
// Qt's own texts (standard buttons, file dialogs) in Chinese, to match the
// program's texts whatever the system's language.
class QCoreApplication;

namespace moling {

// Installs Qt's zh_CN translation on app. Returns false when it is not
// installed (the standard texts then stay English).
bool InstallQtTranslations(QCoreApplication& app);

// Before the application object: makes Qt's system locale Chinese (sizes and
// dates in file dialogs). After it: the environment and the C library's
// locale go back to the user's.
void PreferChineseSystemLocale();
void RestoreLocaleEnvironment();

}  // namespace moling
