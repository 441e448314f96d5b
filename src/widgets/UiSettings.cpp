#include "widgets/UiSettings.h"

#include <QDir>
#include <QFileInfo>
#include <QScreen>
#include <QStandardPaths>
#include <QWidget>

namespace moling {

QString& UiSettingsPathOverride() {
  static QString path;
  return path;
}

QString UiSettingsPath() {
  if (!UiSettingsPathOverride().isEmpty()) return UiSettingsPathOverride();
  const QString local = QDir::current().filePath(QStringLiteral("moling-ui.ini"));
  if (QFileInfo::exists(local)) return local;
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
         QStringLiteral("/moling/moling-ui.ini");
}

std::unique_ptr<QSettings> UiSettings() {
  return std::make_unique<QSettings>(UiSettingsPath(), QSettings::IniFormat);
}

bool RestoreSize(QWidget* window, const QString& key) {
  const QSize size = UiSettings()->value(key).toSize();
  if (!size.isValid() || size.isEmpty()) return false;
  window->resize(size.expandedTo(window->minimumSize()));
  return true;
}

void SaveSize(const QWidget* window, const QString& key) { UiSettings()->setValue(key, window->size()); }

void FitToScreen(QWidget* window) {
  const QScreen* screen = window->screen();
  if (!screen) return;
  constexpr int kFrame = 40;  // the window manager's title bar and borders
  const QSize room = screen->availableGeometry().size() - QSize(kFrame, kFrame);
  window->resize(window->size().boundedTo(room).expandedTo(window->minimumSize()));
}

}  // namespace moling
