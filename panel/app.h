// The application object and the process-wide settings of the panel.
//
// CVantrelApp::InitInstance runs start-up step by step: program folders,
// language, print mode, data folder, then the main window, made by the factory
// that the program installs, run modally. It always returns false: the process
// ends when the main window closes.
//
// gExeFolder is the folder of the read-only resources (Language/*.ini): beside
// the executable in the build tree, <prefix>/share/palvor when installed, or
// $PALVOR_RESOURCE_DIR when set. setting.ini lives in the config folder.
#pragma once
#include <QApplication>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class QDialog;

namespace palvor::panel {

// Folder of the resources, with its trailing slash.
extern QString gExeFolder;
// Config folder + "setting.ini".
extern QString gSettingFile;
// Path of the language file in force; empty until a file matched.
extern QString gLanguageFile;
// 0 Simplified Chinese, 1 Traditional Chinese, 2 English.
extern std::uint8_t gLanguage;
// Menu of the language: 166, 189 or 178.
extern std::uint32_t gMenuId;
// 1 when the print mode is "Varnish"; start-up sets 0.
extern std::uint32_t gVarnishMode;

inline constexpr std::uint32_t kMenuSimplified = 166;
inline constexpr std::uint32_t kMenuTraditional = 189;
inline constexpr std::uint32_t kMenuEnglish = 178;

// Sets gLanguage and gMenuId together from a language name: "English" 2/178,
// "Chinese" 0/166, any other name 1/189 (compared exactly).
void SetLanguageByName(const QString& name);

// Writes [Setting] PrintMode into gSettingFile; returns the name.
QString SetPrintModeSetting(const QString& mode);

// The resource folder as start-up derives it (with its trailing slash).
QString ResourceFolder();

using MainWindowFactory = std::function<std::unique_ptr<QDialog>()>;

class CVantrelApp : public QApplication {
  Q_OBJECT
public:
  CVantrelApp(int& argc, char** argv);

  // The maker of the main window (step 6); without one, start-up ends there.
  void SetMainWindowFactory(MainWindowFactory f) { factory_ = std::move(f); }

  // Start-up steps 1-7; always false, after the main window has closed.
  bool InitInstance();

private:
  MainWindowFactory factory_;
};

}  // namespace palvor::panel
