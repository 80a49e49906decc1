// Thin: $PALVOR_CONFIG_DIR / $PALVOR_DATA_DIR, else the XDG folders, created
// with mode 0700 when missing.
#include "panel/startup_folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdlib>

namespace palvor::panel {
namespace {

QString Env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? QString::fromLocal8Bit(v) : QString();
}

QString Resolve(const char* own, const char* xdg, const char* fallback) {
  QString dir = Env(own);
  if (!dir.isEmpty()) return dir;
  const QString base = Env(xdg);
  if (QDir::isAbsolutePath(base)) return base + "/palvor";
  const QString home = Env("HOME");
  return home.isEmpty() ? QString() : home + fallback;
}

QString Ensure(const QString& dir) {
  if (dir.isEmpty()) return dir;
  const QFileInfo fi(dir);
  if (fi.isSymLink() || (fi.exists() && !fi.isDir())) return QString();
  if (!fi.exists()) {
    if (!QDir().mkpath(dir)) return QString();
    QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  }
  return dir;
}

}  // namespace

QString ConfigFolderPath() { return Ensure(Resolve("PALVOR_CONFIG_DIR", "XDG_CONFIG_HOME", "/.config/palvor")); }

void EnsureDataFolder() { (void)Ensure(Resolve("PALVOR_DATA_DIR", "XDG_DATA_HOME", "/.local/share/palvor")); }

}  // namespace palvor::panel
