#pragma once
// Window sizes and places between runs. A file "moling-ui.ini" in the working
// folder, when the user has put one there, keeps them per folder; otherwise
// they go to the user's own configuration folder (moling/moling-ui.ini).
#include <QSettings>
#include <QString>

#include <filesystem>
#include <memory>

class QWidget;

namespace moling {

// The file in use for the working folder workFolder (tests point it
// elsewhere through UiSettingsPathOverride).
QString UiSettingsPath(const std::filesystem::path& workFolder);
QString& UiSettingsPathOverride();
std::unique_ptr<QSettings> UiSettings(const std::filesystem::path& workFolder);

// Restores the saved size of window under key; false when none is saved.
bool RestoreSize(QWidget* window, const QString& key, const std::filesystem::path& workFolder);
void SaveSize(const QWidget* window, const QString& key, const std::filesystem::path& workFolder);
// Shrinks a window that would not fit its screen (a size saved on a larger
// one, or a default too wide), leaving room for the frame around it.
void FitToScreen(QWidget* window);

}  // namespace moling
