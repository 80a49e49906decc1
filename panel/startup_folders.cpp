// Thin: the folder rules live in platform/folders, the data folder's creation
// in the services.
#include "panel/startup_folders.h"

#include "platform/folders.h"
#include "services/print_cfg_store.h"

namespace palvor::panel {

QString ConfigFolderPath() {
  const platform::Folder f = platform::ConfigFolder();
  return f.ok() ? QString::fromStdString(f.path) : QString();
}

void EnsureDataFolder() { (void)services::EnsurePrnlogFolder(); }

}  // namespace palvor::panel
