// Start-up and languages: what a fresh or prepared config folder gives, the
// choice of language file, the texts shown, the idle gate, and that the shipped
// language files are complete and drawable.
#include <QDialog>
#include <QFile>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QRawFont>
#include <QVBoxLayout>

#include <memory>
#include <optional>

#include "gui_support.h"
#include "panel/app.h"
#include "panel/fonts.h"
#include "panel/idle_gate.h"
#include "panel/language.h"
#include "link/print_cfg.h"
#include "platform/ini.h"
#include "services/print_cfg_store.h"

using namespace palvor;
using namespace palvor::panel;
using palvor::guitest::ScriptedPrompter;

namespace {

// Returns an empty string when the file cannot be opened, so a setting.ini that start-up never
// wrote compares as empty instead of stopping the test; the bytes are read as UTF-8.
QString ReadAll(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return QString();
  return QString::fromUtf8(f.readAll());
}

// Truncates, so any earlier content is gone. A failed open is reported by QVERIFY, which returns
// from this helper alone; the calling test goes on.
void WriteFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

// The path is fixed at compile time from PALVOR_SOURCE_DIR, so the checks read the language files
// in the source tree.
QString ShippedLanguageDir() { return QStringLiteral(PALVOR_SOURCE_DIR "/resources/Language"); }

}  // namespace

// Each test gets fresh private folders, a temporary resource folder, a scripted prompter and a
// modal guard from init(); cleanup() checks that the prompter and guard saw nothing unexpected
// before it drops them.
class PanelLanguageTest : public QObject {
  Q_OBJECT

  std::unique_ptr<guitest::PrivateFolders> folders_;
  // Its path is exported as PALVOR_RESOURCE_DIR, and a fresh start-up is expected to set
  // gExeFolder to this path plus "/".
  std::unique_ptr<QTemporaryDir> resources_;
  // Answers queued with Answer() are used in order; cleanup() requires that no question came
  // without a queued answer and that no queued answer was left over.
  std::unique_ptr<ScriptedPrompter> prompter_;
  // cleanup() requires that the guard closed no modal window, so any dialog a test leaves open
  // fails it.
  std::unique_ptr<guitest::ModalGuard> guard_;

  // Start-up is expected to set gSettingFile to exactly this path.
  QString SettingFile() const { return folders_->config() + "/setting.ini"; }

  // A resource folder holding copies of the shipped language files.
  void UseShippedLanguages() {
    // The folder is made first because QFile::copy does not create it; only *.ini files are
    // copied.
    QDir().mkpath(resources_->path() + "/Language");
    for (const QString& f : QDir(ShippedLanguageDir()).entryList({"*.ini"}, QDir::Files))
      QVERIFY(QFile::copy(ShippedLanguageDir() + "/" + f, resources_->path() + "/Language/" + f));
  }

  // With the window factory cleared, InitInstance is expected to return false, yet its earlier
  // steps still run: setting.ini is written, the language file is chosen and the globals are set,
  // as the tests then check.
  void RunStartUp() {
    auto* app = static_cast<CVantrelApp*>(QCoreApplication::instance());
    app->SetMainWindowFactory(nullptr);
    QVERIFY(!app->InitInstance());
  }

private slots:
  // The language globals go back to English (gLanguage 2, kMenuEnglish), and the chosen file and
  // this run's idle confirmation are cleared, so no test sees what an earlier one chose.
  void init() {
    folders_ = std::make_unique<guitest::PrivateFolders>();
    resources_ = std::make_unique<QTemporaryDir>();
    qputenv("PALVOR_RESOURCE_DIR", resources_->path().toLocal8Bit());
    gLanguageFile.clear();
    gLanguage = 2;
    gMenuId = kMenuEnglish;
    gIdleConfirmedThisRun = 0;
    prompter_ = std::make_unique<ScriptedPrompter>();
    guard_ = std::make_unique<guitest::ModalGuard>();
  }
  // The checks come before the resets, because they read the prompter and guard that are dropped
  // next.
  void cleanup() {
    QCOMPARE(prompter_->unscripted, 0);
    QCOMPARE(prompter_->pending(), 0);
    QCOMPARE(guard_->closed, 0);
    SetIdleMarkerStore(nullptr);
    guard_.reset();
    prompter_.reset();
    qunsetenv("PALVOR_RESOURCE_DIR");
  }

  // With no setting.ini at all, start-up writes English and Photo with "\n" line ends.
  void freshStartWritesEnglishAndPhoto() {
    UseShippedLanguages();
    RunStartUp();
    QCOMPARE(gLanguage, std::uint8_t{2});
    QCOMPARE(gMenuId, kMenuEnglish);
    QCOMPARE(gVarnishMode, 0u);
    QCOMPARE(gSettingFile, SettingFile());
    QCOMPARE(ReadAll(SettingFile()), QStringLiteral("[Setting]\nLanguage=English\nPrintMode=Photo\n"));
    QVERIFY(gLanguageFile.endsWith("LanguageEnglish.ini"));
    QCOMPARE(gExeFolder, resources_->path() + "/");
    QVERIFY(QFileInfo(folders_->data()).isDir());
  }

  // Exact names give their own index and menu id; a name no file declares, "chinese" or "Klingon",
  // gives index 1 and menu 189 with no language file.
  void startUpLanguages_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("language");
    QTest::addColumn<unsigned>("menu");
    QTest::addColumn<bool>("fileMatches");
    QTest::newRow("English") << "English" << 2 << 178u << true;
    QTest::newRow("Chinese") << "Chinese" << 0 << 166u << true;
    QTest::newRow("TraChinese") << "TraChinese" << 1 << 189u << true;
    QTest::newRow("lower-case chinese") << "chinese" << 1 << 189u << false;
    QTest::newRow("Klingon") << "Klingon" << 1 << 189u << false;
  }
  void startUpLanguages() {
    QFETCH(QString, name);
    QFETCH(int, language);
    QFETCH(unsigned, menu);
    QFETCH(bool, fileMatches);
    UseShippedLanguages();
    // Written with "\r\n" line ends, which the rewrite is expected to keep.
    WriteFile(SettingFile(), ("[Setting]\r\nLanguage=" + name + "\r\nPrintMode=Varnish\r\n").toUtf8());
    RunStartUp();
    QCOMPARE(int(gLanguage), language);
    QCOMPARE(gMenuId, menu);
    QCOMPARE(gVarnishMode, 0u);
    // The name in force is written back as it was; PrintMode=Varnish became Photo.
    QCOMPARE(ReadAll(SettingFile()),
             "[Setting]\r\nLanguage=" + name + "\r\nPrintMode=Photo\r\n");
    // fileMatches tells whether a shipped file declares this name exactly; without one every
    // lookup gives kNotFound.
    QCOMPARE(!gLanguageFile.isEmpty(), fileMatches);
    if (fileMatches) {
      QVERIFY(GetLangString(kTipsKey) != kNotFound);
    } else {
      QCOMPARE(GetLangString(kTipsKey), QString(kNotFound));
      QCOMPARE(GetLangString(LangMessageKeys[0]), QString(kNotFound));
    }
  }

  // Candidates are taken sorted without regard to case, and the first whose Language equals the
  // setting wins: B.ini comes before c.ini, so "from B" is expected.
  void languageFileChoice() {
    const QString dir = resources_->path() + "/Language";
    QDir().mkpath(dir);
    // Sorted without regard to case: a.ini, B.ini, c.ini. a.ini has an empty name.
    WriteFile(dir + "/a.ini", "[Setting]\nLanguage=\n[String]\nIDS_STRING_TIPS=from a\n");
    WriteFile(dir + "/B.ini", "[Setting]\nLanguage=English\n[String]\nIDS_STRING_TIPS=from B\n"
                              "IDS_STRING_PARA_ERROR=first line\\nsecond line\n");
    WriteFile(dir + "/c.ini", "[Setting]\nLanguage=English\n[String]\nIDS_STRING_TIPS=from c\n");
    // A folder whose name ends in .ini must be skipped by the file scan.
    QDir().mkpath(dir + "/d.ini");  // a folder is not a candidate
    WriteFile(SettingFile(), "[Setting]\nLanguage=English\n");
    // The globals are set by hand here instead of running start-up.
    gExeFolder = resources_->path() + "/";
    gSettingFile = SettingFile();
    QCOMPARE(SelectLanguageFile(), QStringLiteral("English"));
    QCOMPARE(gLanguageFile, dir + "/B.ini");
    QCOMPARE(GetLangString("IDS_STRING_TIPS"), QStringLiteral("from B"));
    // The two characters "\n" written in the file come back as a real line break.
    QCOMPARE(GetLangString("IDS_STRING_PARA_ERROR"), QStringLiteral("first line\nsecond line"));
    QCOMPARE(GetLangString("IDS_STRING_MISSING"), QStringLiteral("Not found"));

    // An empty name in setting.ini never picks a.ini; gLanguageFile keeps its value.
    WriteFile(SettingFile(), "[Setting]\nLanguage=\n");
    QCOMPARE(SelectLanguageFile(), QString());
    QCOMPARE(gLanguageFile, dir + "/B.ini");
  }

  // Queued answers go out in order: the first message gets OK, the second gets Cancel.
  void messagesAskThroughThePrompter() {
    UseShippedLanguages();
    RunStartUp();
    prompter_->Answer(kIdOk);
    prompter_->Answer(kIdCancel);
    QCOMPARE(ShowLangMessage(kMsgParaError), kIdOk);
    QCOMPARE(ShowLangMessage(kMsgStoreSetup), kIdCancel);
    QCOMPARE(ShowLangMessage(21), kIdCancel);  // out of range: nothing shown
    // The out-of-range id takes no queued answer, so exactly two questions were asked.
    QCOMPARE(prompter_->asked.size(), size_t{2});
    QCOMPARE(prompter_->asked[0].caption, QStringLiteral("Tips"));
    QCOMPARE(prompter_->asked[0].text, GetLangString("IDS_STRING_PARA_ERROR"));
    QVERIFY(prompter_->asked[0].buttons == PromptButtons::OkCancel);

    // Tips: ids 2 and 24 in each language, caption "Tip", OK only; others show nothing.
    const struct {
      std::uint8_t lang;
      std::uint32_t id;
      const char* text;
    } tips[] = {{0, 2, "输入参数错误"},     {1, 2, "輸入參數錯誤"},     {2, 2, "Parameters Error!"},
                {0, 24, "配置文件无效"},    {1, 24, "配置文件無效"},    {2, 24, "pfg file invalid"},
                {7, 24, "pfg file invalid"}};
    // Each entry queues one OK and expects one question; language 7 has no table of its own and
    // gives the English text.
    for (const auto& t : tips) {
      prompter_->asked.clear();
      prompter_->Answer(kIdOk);
      ShowWordMessage(t.id, t.lang);
      QCOMPARE(prompter_->asked.size(), size_t{1});
      QCOMPARE(prompter_->asked[0].text, QString::fromUtf8(t.text));
      QCOMPARE(prompter_->asked[0].caption, QStringLiteral("Tip"));
      QVERIFY(prompter_->asked[0].buttons == PromptButtons::Ok);
    }
    // Id 3 is in no tip table, so nothing is asked and no answer is queued.
    prompter_->asked.clear();
    ShowWordMessage(3, 2);
    QVERIFY(prompter_->asked.empty());
  }

  // Controls are found by an object name equal to their numeric id; id 4242 matches no control and
  // changes nothing.
  void captionTablesAndSaveCaption() {
    QWidget dlg;
    auto* connect = new QPushButton(&dlg);
    connect->setObjectName("1077");
    auto* label = new QLabel(&dlg);
    label->setObjectName("1015");
    auto* save = new QPushButton(&dlg);
    save->setObjectName("1000");

    CtrlTextTable t;
    QVERIFY(t.Add(1077, "联机"));
    QVERIFY(t.Add(1015, "双向"));
    QVERIFY(t.Add(1015, "双向校准"));  // a later entry wins
    QVERIFY(t.Add(4242, "no such control"));
    QVERIFY(t.Add(1000, QString(127, u'x')));
    QVERIFY(!t.Add(1000, QString(128, u'x')));  // too long: refused, not cut
    t.End();
    // Add still returns true after End(), yet the button keeps "联机", so entries after the end
    // never reach Apply.
    QVERIFY(t.Add(1077, "after the end"));
    t.Apply(&dlg);
    QCOMPARE(connect->text(), QStringLiteral("联机"));
    QCOMPARE(label->text(), QStringLiteral("双向校准"));
    QCOMPARE(save->text(), QString(127, u'x'));

    // SetSaveCaption appends "?" when changed is true; languages 0 and 1 both give the Chinese
    // text.
    const struct {
      std::uint8_t lang;
      bool changed;
      const char* text;
    } saves[] = {{2, false, "Save"}, {2, true, "Save?"}, {0, false, "保存"}, {1, true, "保存?"}};
    for (const auto& s : saves) {
      gLanguage = s.lang;
      SetSaveCaption(&dlg, 1000, s.changed);
      QCOMPARE(save->text(), QString::fromUtf8(s.text));
    }
  }

  // A Cancel on the first question makes the second call ask again, so those rows expect two
  // questions; the confirmed file asks none.
  void idleGate_data() {
    QTest::addColumn<QString>("file");  // confirmed, ask, zeroed, badsum, missing
    QTest::addColumn<int>("answer");    // the operator's answer to the first question
    QTest::addColumn<int>("first");     // result of the first call
    QTest::addColumn<int>("second");    // result of a second call in the same run (asked: OK)
    QTest::addColumn<int>("questions");
    QTest::addColumn<QString>("after");  // file afterwards: same, confirmed, missing
    QTest::newRow("confirmed") << "confirmed" << 0 << 1 << 1 << 0 << "same";
    QTest::newRow("ask, OK") << "ask" << kIdOk << 1 << 1 << 1 << "confirmed";
    QTest::newRow("ask, Cancel") << "ask" << kIdCancel << 0 << 1 << 2 << "confirmed";
    QTest::newRow("zeroed, OK") << "zeroed" << kIdOk << 1 << 1 << 1 << "same";
    QTest::newRow("zeroed, Cancel") << "zeroed" << kIdCancel << 0 << 1 << 2 << "same";
    QTest::newRow("bad checksum, OK") << "badsum" << kIdOk << 1 << 1 << 1 << "same";
    QTest::newRow("bad checksum, Cancel") << "badsum" << kIdCancel << 0 << 1 << 2 << "same";
    QTest::newRow("missing, OK") << "missing" << kIdOk << 1 << 1 << 1 << "missing";
    QTest::newRow("missing, Cancel") << "missing" << kIdCancel << 0 << 1 << 2 << "missing";
  }
  void idleGate() {
    QFETCH(QString, file);
    QFETCH(int, answer);
    QFETCH(int, first);
    QFETCH(int, second);
    QFETCH(int, questions);
    QFETCH(QString, after);
    UseShippedLanguages();
    RunStartUp();
    const QString path = QString::fromStdString(link::PrintCfgPath());
    QVERIFY(!path.isEmpty());
    // The record gets a nonzero cleared count and a host address, so the rewrite expected below
    // can be told apart from it.
    link::PrintCfgRecord rec = link::NewPrintCfgRecord();
    rec.set_cleared(5);
    rec.set_host_ip(0x0A000001);
    if (file == "confirmed") rec.set_idle_marker(services::kConfirmedMarker);
    if (file == "ask") rec.set_idle_marker(services::kAskMarker);
    rec.seal();
    // One bit is flipped after seal(), so the stored checksum no longer matches the contents.
    if (file == "badsum") rec.bytes[link::print_cfg_off::kChecksum] ^= 0x01;
    const QByteArray before(reinterpret_cast<const char*>(rec.bytes.data()), int(rec.bytes.size()));
    if (file != "missing") WriteFile(path, before);

    if (answer != 0) prompter_->Answer(answer);
    // The second call in a Cancel row asks again, and OK is queued for it.
    if (questions == 2) prompter_->Answer(kIdOk);
    QCOMPARE(ConfirmPrinterIdle(), first);
    QCOMPARE(ConfirmPrinterIdle(), second);
    QCOMPARE(int(prompter_->asked.size()), questions);
    for (const auto& q : prompter_->asked) {
      QCOMPARE(q.text, GetLangString("IDS_STRING_CONFIRN_PRINTIDLE"));
      QCOMPARE(q.caption, GetLangString("IDS_STRING_TIPS"));
    }

    // "same" means the bytes are untouched; "confirmed" means the gate rewrote the record.
    QFile f(path);
    if (after == "missing") {
      QVERIFY(!f.exists());
    } else {
      QVERIFY(f.open(QIODevice::ReadOnly));
      const QByteArray bytes = f.readAll();
      if (after == "same") {
        QCOMPARE(bytes, before);
      } else {
        // The rewritten record carries the confirmed marker, a cleared count of 0 and a new seal.
        link::PrintCfgRecord want = rec;
        want.set_idle_marker(services::kConfirmedMarker);
        want.set_cleared(0);
        want.seal();
        QCOMPARE(bytes, QByteArray(reinterpret_cast<const char*>(want.bytes.data()), int(want.bytes.size())));
      }
    }

    // The next run: a stored confirmation holds, an unusable file asks again.
    gIdleConfirmedThisRun = 0;
    // A confirmation stored on disk holds into the next run; a zeroed, bad or missing file is
    // asked about again.
    const bool asksAgain = after != "confirmed" && file != "confirmed";
    if (asksAgain) prompter_->Answer(kIdOk);
    const size_t asked = prompter_->asked.size();
    QCOMPARE(ConfirmPrinterIdle(), 1);
    QCOMPARE(prompter_->asked.size(), asked + (asksAgain ? 1 : 0));
  }

  // Exactly three shipped files are expected, each declaring its name and holding the tips key and
  // every message key.
  void shippedFilesAreCompleteAndDrawable() {
    const QStringList files = QDir(ShippedLanguageDir()).entryList({"*.ini"}, QDir::Files, QDir::Name);
    QCOMPARE(files.size(), 3);
    QStringList names;
    bool lineBreak = false;
    QList<QRawFont> fonts;
    // Every panel font family must be installed, since the glyph checks below draw only with
    // these.
    for (const QString& family : PanelFontFamilies()) {
      QVERIFY2(QFontDatabase::families().contains(family), qPrintable(family + " is not installed"));
      fonts << QRawFont::fromFont(QFont(family, 12));
    }
    for (const QString& f : files) {
      const std::string path = (ShippedLanguageDir() + "/" + f).toStdString();
      names << QString::fromStdString(platform::ProfileGetString(path, "Setting", "Language", ""));
      QStringList keys;
      keys << kTipsKey;
      for (const char* k : LangMessageKeys) keys << k;
      for (const QString& key : keys) {
        const QString text = QString::fromStdString(platform::ProfileGetString(path, "String", key.toStdString(), ""));
        QVERIFY2(!text.isEmpty(), qPrintable(f + ": " + key));
        // At least one shipped text must hold an escaped line break, so that the conversion is
        // exercised.
        lineBreak = lineBreak || text.contains("\\n");
        // Each code point must have a glyph in at least one panel font, or the operator would see
        // a blank box.
        for (const char32_t c : text.toUcs4()) {
          bool drawn = false;
          for (const QRawFont& rf : fonts) drawn = drawn || rf.supportsCharacter(c);
          QVERIFY2(drawn, qPrintable(QString("%1 %2: U+%3 has no glyph").arg(f, key).arg(unsigned(c), 4, 16)));
        }
      }
    }
    // Sorting makes the check independent of which file declares which name.
    names.sort();
    QCOMPARE(names, QStringList({"Chinese", "English", "TraChinese"}));
    QVERIFY(lineBreak);
  }

  // Each language's message and tip texts as the operator sees them.
  void screenshots() {
    UseShippedLanguages();
    for (const char* name : {"English", "Chinese", "TraChinese"}) {
      WriteFile(SettingFile(), QByteArray("[Setting]\nLanguage=") + name + "\n");
      gLanguageFile.clear();
      RunStartUp();
      QWidget w;
      w.setFont(PanelFont(9));
      auto* box = new QVBoxLayout(&w);
      // Message texts are HTML-escaped and their line breaks turned into <br> so that QLabel shows
      // them as written.
      for (int i : {0, 1, 2, 5, 15, 20}) {
        auto* l = new QLabel("<b>" + GetLangString(kTipsKey) + "</b><br>" +
                                 GetLangString(LangMessageKeys[static_cast<size_t>(i)]).toHtmlEscaped().replace("\n", "<br>"),
                             &w);
        box->addWidget(l);
      }
      // Each language's tip table ends at kTableEnd; only the two ids the tips test uses are
      // shown.
      for (std::uint32_t id : {2u, 24u})
        for (const TipEntry* e = TipTable(gLanguage); e->id != kTableEnd; ++e)
          if (e->id == id) box->addWidget(new QLabel(QString::fromUtf8(e->text), &w));
      w.resize(420, w.sizeHint().height());
      w.show();
      QVERIFY(QTest::qWaitForWindowExposed(&w));
      guitest::Shot(&w, guitest::LanguageName(gLanguage), "messages");
    }
  }
};

// The macro supplies main() for this test class.
PALVOR_GUI_TEST_MAIN(PanelLanguageTest)
#include "panel_language_test.moc"
