#include "ui/browser/FileKindIcon.h"

#include <QIcon>
#include <QMimeDatabase>
#include <QStandardPaths>

#include <map>
#include <mutex>

namespace {

// The theme Qt picks from the desktop session; with none (a bare X server or
// the offscreen platform) the freedesktop default that ships its generic
// file icons.
void EnsureTheme() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Without a desktop session Qt looks only in its resources: add the
    // system's icon folders.
    QStringList paths = QIcon::themeSearchPaths();
    for (const QString& dir : QStandardPaths::locateAll(QStandardPaths::GenericDataLocation, "icons",
                                                        QStandardPaths::LocateDirectory))
      if (!paths.contains(dir)) paths << dir;
    QIcon::setThemeSearchPaths(paths);
    if (QIcon::themeName().isEmpty() || QIcon::themeName() == "hicolor") QIcon::setThemeName("Adwaita");
  });
}

}  // namespace

std::shared_ptr<NSImage> FileKindIcon::IconForFileType(const std::string& extension, int pixels) {
  static std::mutex lock;
  static std::map<std::pair<std::string, int>, std::shared_ptr<NSImage>> cache;
  std::lock_guard<std::mutex> g(lock);
  const auto key = std::make_pair(extension, pixels);
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  EnsureTheme();
  QMimeDatabase mimes;
  const QMimeType type =
      extension == "unknown" || extension.empty()
          ? mimes.mimeTypeForName("application/octet-stream")
          : mimes.mimeTypeForFile(QString::fromStdString("file." + extension), QMimeDatabase::MatchExtension);
  QIcon icon = QIcon::fromTheme(type.iconName());
  if (icon.isNull()) icon = QIcon::fromTheme(type.genericIconName());
  if (icon.isNull()) icon = QIcon::fromTheme("text-x-generic");
  if (icon.isNull()) icon = QIcon::fromTheme("application-x-generic");
  std::shared_ptr<NSImage> image;
  if (!icon.isNull()) {
    const QImage picture = icon.pixmap(pixels, pixels).toImage();
    if (!picture.isNull()) image = NSImage::imageWithQImage(picture, picture.width() / 20.0);
  }
  // No theme at all: the bundle's own mark for other files.
  if (!image) image = NSImage::imageNamed("List_Tree_OtheType");
  cache[key] = image;
  return image;
}

std::shared_ptr<NSImage> FileKindIcon::ImageNamedOrFileType(const std::string& name) {
  if (auto image = NSImage::imageNamed(name)) return image;
  return IconForFileType(name);
}
