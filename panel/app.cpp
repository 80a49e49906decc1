// Start-up of the panel. The steps of InitInstance are kept in their order;
// settings are written through the INI layer, which replaces setting.ini
// through a temporary file so a crash never loses it.
#include "panel/app.h"
#include "panel/panel_factory.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFileInfo>

#include <cstdlib>

#include "panel/fonts.h"
#include "panel/language.h"
#include "panel/startup_folders.h"
#include "platform/ini.h"

namespace palvor::panel {

QString gExeFolder;
QString gSettingFile;
QString gLanguageFile;
std::uint8_t gLanguage = 2;
std::uint32_t gMenuId = kMenuEnglish;
std::uint32_t gVarnishMode = 0;

namespace {

constexpr const char* kSettingFileName = "setting.ini";
constexpr const char* kPhoto = "Photo";

QString WithSlash(QString dir) {
  if (!dir.endsWith(u'/')) dir += u'/';
  return dir;
}

}  // namespace

void SetLanguageByName(const QString& name) {
  if (name == QLatin1String("English")) {
    gLanguage = 2;
    gMenuId = kMenuEnglish;
  } else if (name == QLatin1String("Chinese")) {
    gLanguage = 0;
    gMenuId = kMenuSimplified;
  } else {
    gLanguage = 1;
    gMenuId = kMenuTraditional;
  }
}

QString SetPrintModeSetting(const QString& mode) {
  platform::ProfileWriteString(gSettingFile.toStdString(), "Setting", "PrintMode", mode.toStdString());
  return mode;
}

QString ResourceFolder() {
  if (const char* env = std::getenv("PALVOR_RESOURCE_DIR"); env != nullptr && *env != '\0')
    return WithSlash(QString::fromLocal8Bit(env));
  const QString exe = QCoreApplication::applicationDirPath();
  if (QFileInfo(exe + "/Language").isDir()) return WithSlash(exe);
  return WithSlash(QDir::cleanPath(exe + "/../share/palvor"));
}

CVantrelApp::CVantrelApp(int& argc, char** argv) : QApplication(argc, argv) { setFont(PanelFont(9)); }

bool CVantrelApp::InitInstance() {
  // 1. Control containment has no counterpart here.
  // 2. Program folders.
  gExeFolder = ResourceFolder();
  const QString config = ConfigFolderPath();
  gSettingFile = config.isEmpty() ? QString() : WithSlash(config) + kSettingFileName;
  // 3. Language.
  SetLanguageByName(SelectLanguageFile());
  // 4. Print mode.
  gVarnishMode = SetPrintModeSetting(kPhoto) == QLatin1String(kPhoto) ? 0 : 1;
  // 5. Data folder.
  EnsureDataFolder();
  // 6. Main window, run modally, with the panels it opens.
  RegisterPanels();
  if (factory_) {
    std::unique_ptr<QDialog> dlg = factory_();
    if (dlg) {
      dlg->exec();
      // 7. The main window object goes with the run.
      dlg.reset();
    }
  }
  return false;
}

}  // namespace palvor::panel
