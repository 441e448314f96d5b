/*
 * Chooses the INI file that keeps window sizes and reads or writes sizes through it, opening a
 * fresh QSettings on the path UiSettingsPath picks at the moment of each call. That path is the
 * override when it is set, else moling-ui.ini in the working folder when that file exists, else
 * the user's configuration folder.
 */
#include "widgets/UiSettings.h"

#include <QDir>
#include <QFileInfo>
#include <QScreen>
#include <QStandardPaths>
#include <QWidget>

namespace moling {

// A function-local static: it lives for the whole run and stays empty until a caller assigns
// through the returned reference.
QString& UiSettingsPathOverride() {
  static QString path;
  return path;
}

QString UiSettingsPath(const std::filesystem::path& workFolder) {
  if (!UiSettingsPathOverride().isEmpty()) return UiSettingsPathOverride();
  const QString local = QDir(QString::fromStdString(workFolder.string())).filePath(QStringLiteral("moling-ui.ini"));
  if (QFileInfo::exists(local)) return local;
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
         QStringLiteral("/moling/moling-ui.ini");
}

std::unique_ptr<QSettings> UiSettings(const std::filesystem::path& workFolder) {
  return std::make_unique<QSettings>(UiSettingsPath(workFolder), QSettings::IniFormat);
}

bool RestoreSize(QWidget* window, const QString& key, const std::filesystem::path& workFolder) {
  const QSize size = UiSettings(workFolder)->value(key).toSize();
  // A missing key converts to an invalid QSize, so nothing saved returns false; a saved zero size
  // is refused as well.
  if (!size.isValid() || size.isEmpty()) return false;
  window->resize(size.expandedTo(window->minimumSize()));
  return true;
}

void SaveSize(const QWidget* window, const QString& key, const std::filesystem::path& workFolder) {
  UiSettings(workFolder)->setValue(key, window->size());
}

void FitToScreen(QWidget* window) {
  const QScreen* screen = window->screen();
  if (!screen) return;
  constexpr int kFrame = 40;  // the window manager's title bar and borders
  const QSize room = screen->availableGeometry().size() - QSize(kFrame, kFrame);
  // Shrinks to the room first, then grows to the minimum, so a minimum larger than the screen
  // wins; an available 1920x1080 gives room 1880x1040.
  window->resize(window->size().boundedTo(room).expandedTo(window->minimumSize()));
}

}  // namespace moling
