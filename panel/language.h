// Texts of the panel in three languages.
//
// Two sources: the language file on disk (Language/*.ini beside the program)
// holds the operator messages under fixed keys; the program itself holds the
// per-dialog caption tables and a small table of tips, chosen by gLanguage.
#pragma once
#include <QString>

#include <array>
#include <cstdint>
#include <vector>

class QWidget;

namespace palvor::panel {

inline constexpr int kLangMessageCount = 21;
extern const std::array<const char*, kLangMessageCount> LangMessageKeys;
inline constexpr const char* kTipsKey = "IDS_STRING_TIPS";
inline constexpr const char* kNotFound = "Not found";

// Indexes of LangMessageKeys that the panels show.
enum LangMessage : int {
  kMsgConnectError = 0,
  kMsgConfirmPrintIdle = 1,
  kMsgParaError = 2,
  kMsgParaNoChange = 5,
  kMsgNozzleNumFail = 15,
  kMsgStoreSetup = 20,
};

// Reads [Setting] Language of setting.ini (default "English"), makes the first
// Language/*.ini (sorted case-insensitively) whose own [Setting] Language equals
// it the language file, writes the name back and returns it.
QString SelectLanguageFile();

// [String] key of the language file, "Not found" when missing; backslash-n
// pairs become line breaks.
QString GetLangString(const QString& key);

// The message of LangMessageKeys[index] under the IDS_STRING_TIPS caption, with
// OK and Cancel. Returns 1 for OK, 2 for Cancel (also for an index out of range,
// which shows nothing).
int ShowLangMessage(int index);

struct TipEntry {
  std::uint32_t id;
  const char* text;  // UTF-8
};
inline constexpr std::uint32_t kTableEnd = 65535;
// The tip table of a language (0 Simplified, 1 Traditional, other English),
// ended by kTableEnd.
const TipEntry* TipTable(std::uint8_t language);

// Shows the tip id of the language's table under the caption "Tip" with OK; an
// id that is not in the table shows nothing.
void ShowWordMessage(std::uint32_t id, std::uint8_t language);

// A caption table of a dialog: control ids with their texts, ended by 65535.
class CtrlTextTable {
public:
  static constexpr int kTextUnits = 128;  // with the terminating zero
  struct Entry {
    std::uint32_t id;
    std::array<char16_t, kTextUnits> text;
  };

  // Appends an entry; false (and nothing added) when the text has more than
  // kTextUnits - 1 UTF-16 units.
  bool Add(std::uint32_t id, const QString& text);
  // Appends the end marker.
  void End();
  const std::vector<Entry>& entries() const { return entries_; }
  // Sets the text of each child of dialog whose objectName is the entry's id,
  // from the first entry to the end marker; a later entry for an id wins.
  void Apply(QWidget* dialog) const;

private:
  std::vector<Entry> entries_;
};

// Sets the text of control id of dialog: "Save"/"Save?" in English,
// "保存"/"保存?" otherwise, by the changed flag.
void SetSaveCaption(QWidget* dialog, std::uint32_t id, bool changed);

// Finds the child of dialog that stands for control id (objectName = the id).
QWidget* FindControl(QWidget* dialog, std::uint32_t id);

}  // namespace palvor::panel
