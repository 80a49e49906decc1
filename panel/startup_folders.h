// The folders start-up needs: the config folder (setting.ini) and the data
// folder, both created when missing.
#pragma once
#include <QString>

namespace palvor::panel {

// The config folder, created when missing (empty when none can be had).
QString ConfigFolderPath();
// Makes sure the data folder exists; start-up goes on when it cannot.
void EnsureDataFolder();

}  // namespace palvor::panel
