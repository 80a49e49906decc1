// Thin: the folder rules live in platform/folders.
#include "panel/startup_folders.h"

#include "platform/folders.h"

namespace palvor::panel {

QString ConfigFolderPath() {
  const platform::Folder f = platform::ConfigFolder();
  return f.ok() ? QString::fromStdString(f.path) : QString();
}

void EnsureDataFolder() { (void)platform::DataFolder(); }

}  // namespace palvor::panel
