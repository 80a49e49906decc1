// Language file selection and lookups go through the INI layer; the built-in
// tables are constant data. Language files are visited sorted by name without
// regard to case, so the choice between two files of one language does not
// depend on the file system's order.
#include "panel/language.h"

#include <QDir>
#include <QVariant>
#include <QWidget>

#include <algorithm>

#include "panel/app.h"
#include "panel/prompter.h"
#include "platform/ini.h"

namespace palvor::panel {

// The position of a key is the message index that ShowLangMessage takes, so inserting a key shifts
// every later message.
const std::array<const char*, kLangMessageCount> LangMessageKeys = {
    "IDS_STRING_CONNECTERROR",      "IDS_STRING_CONFIRN_PRINTIDLE", "IDS_STRING_PARA_ERROR",
    "IDS_STRING_LINEWID_ERROR",     "IDS_STRING_SPANWID_ERROR",     "IDS_STRING_PARA_NO_CHANGE",
    "IDS_STRING_INKSEQ_NUMSERROR",  "IDS_STRING_INKSEQ_COLOR_NOEXIST", "IDS_STRING_COLOR_ALIGN_ERROR",
    "IDS_STRING_STORE_PARAS",       "IDS_STRING_IMPORT_ERROR",      "IDS_STRING_NOZZLENUMS_BEYOND",
    "IDS_STRING_NOZZLENUMS_EXIST",  "IDS_STRING_NOZZLENUM_CHOOSE",  "IDS_STRING_NOZZLENUM_SUCCESS",
    "IDS_STRING_NOZZLENUM_FAIL",    "IDS_STRING_NO_DUAL",           "IDS_STRING_CANCEL_PRN",
    "IDS_STRING_VDIST_ERROR",       "IDS_STRING_STOREIP",           "IDS_STRING_STORESETUP",
};

namespace {

constexpr const char* kSettingSection = "Setting";
constexpr const char* kLanguageKey = "Language";
constexpr const char* kStringSection = "String";
constexpr const char* kDefaultLanguage = "English";

std::string Utf8(const QString& s) { return s.toStdString(); }

// Paths, sections and keys cross the INI layer as UTF-8.
QString ReadProfile(const QString& file, const char* section, const QString& key, const char* def) {
  return QString::fromStdString(platform::ProfileGetString(Utf8(file), section, Utf8(key), def));
}

// Each table ends with a kTableEnd entry, where ShowWordMessage stops; ids 2 and 24 are the only
// tips.
constexpr TipEntry kTipsSimplified[] = {{2, "输入参数错误"}, {24, "配置文件无效"}, {kTableEnd, ""}};
constexpr TipEntry kTipsTraditional[] = {{2, "輸入參數錯誤"}, {24, "配置文件無效"}, {kTableEnd, ""}};
constexpr TipEntry kTipsEnglish[] = {{2, "Parameters Error!"}, {24, "pfg file invalid"}, {kTableEnd, ""}};

}  // namespace

QString SelectLanguageFile() {
  const QString name = ReadProfile(gSettingFile, kSettingSection, kLanguageKey, kDefaultLanguage);
  QDir dir(gExeFolder + "Language");
  const QStringList files = dir.entryList({"*.ini"}, QDir::Files | QDir::Readable,
                                          QDir::Name | QDir::IgnoreCase);
  for (const QString& f : files) {
    const QString path = dir.filePath(f);
    const QString own = ReadProfile(path, kSettingSection, kLanguageKey, "");
    // A file without a Language key is skipped, so an empty name never matches a file.
    if (!own.isEmpty() && own == name) {
      gLanguageFile = path;
      break;
    }
  }
  platform::ProfileWriteString(Utf8(gSettingFile), kSettingSection, kLanguageKey, Utf8(name));
  return name;
}

// Without a language file every lookup gives kNotFound; a backslash followed by n in the file
// becomes a line break.
QString GetLangString(const QString& key) {
  if (gLanguageFile.isEmpty()) return QString::fromLatin1(kNotFound);
  QString text = ReadProfile(gLanguageFile, kStringSection, key, kNotFound);
  text.replace(QLatin1String("\\n"), QLatin1String("\n"));
  return text;
}

// An index outside 0 to kLangMessageCount-1 shows nothing and answers kIdCancel, as a cancel by
// the operator would.
int ShowLangMessage(int index) {
  if (index < 0 || index >= kLangMessageCount) return kIdCancel;
  const QString caption = GetLangString(kTipsKey);
  const QString text = GetLangString(LangMessageKeys[static_cast<size_t>(index)]);
  return CurrentPrompter().MessageBox(nullptr, text, caption, PromptButtons::OkCancel);
}

const TipEntry* TipTable(std::uint8_t language) {
  switch (language) {
    case 0:
      return kTipsSimplified;
    case 1:
      return kTipsTraditional;
    default:
      return kTipsEnglish;
  }
}

// An id absent from the table shows nothing; the caption is Tip in every language.
void ShowWordMessage(std::uint32_t id, std::uint8_t language) {
  for (const TipEntry* e = TipTable(language); e->id != kTableEnd; ++e) {
    if (e->id == id) {
      CurrentPrompter().MessageBox(nullptr, QString::fromUtf8(e->text), QStringLiteral("Tip"),
                                   PromptButtons::Ok);
      return;
    }
  }
}

// At most kTextUnits-1 UTF-16 units fit, so the zero-filled entry keeps a zero behind the text,
// where Apply's fromUtf16 finds the end. A longer text returns false and adds nothing.
bool CtrlTextTable::Add(std::uint32_t id, const QString& text) {
  if (text.size() > kTextUnits - 1) return false;
  Entry e{id, {}};
  std::copy_n(reinterpret_cast<const char16_t*>(text.utf16()), text.size(), e.text.begin());
  entries_.push_back(e);
  return true;
}

// Apply stops at the first end entry, so rows added after End are never applied.
void CtrlTextTable::End() { entries_.push_back(Entry{kTableEnd, {}}); }

void CtrlTextTable::Apply(QWidget* dialog) const {
  for (const Entry& e : entries_) {
    if (e.id == kTableEnd) break;
    // Controls are matched by object name, the id in decimal, among all descendants; an id with no
    // control is skipped.
    if (QWidget* w = FindControl(dialog, e.id))
      w->setProperty("text", QString::fromUtf16(e.text.data()));
  }
}

QWidget* FindControl(QWidget* dialog, std::uint32_t id) {
  return dialog == nullptr ? nullptr : dialog->findChild<QWidget*>(QString::number(id));
}

void SetSaveCaption(QWidget* dialog, std::uint32_t id, bool changed) {
  QWidget* w = FindControl(dialog, id);
  if (w == nullptr) return;
  // Only language 2 gets English; languages 0 and 1 both get the Chinese caption, and changed adds
  // a question mark.
  const bool english = gLanguage == 2;
  const QString text = english ? (changed ? QStringLiteral("Save?") : QStringLiteral("Save"))
                               : (changed ? QStringLiteral("保存?") : QStringLiteral("保存"));
  w->setProperty("text", text);
}

}  // namespace palvor::panel
