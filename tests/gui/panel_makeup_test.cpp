// The closed-nozzle editor on the fake link with a private data folder: the
// template, adding and deleting as tables, what Apply stores (files checked
// byte by byte against a sum computed here), damaged files and failed writes,
// the ways out, Nozzle Check and its print gate, and the texts of the three
// languages. Screenshots go to gui-shots/<language>/.
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <csignal>
#include <sys/resource.h>

#include "fake_panel_link.h"
#include "gui_support.h"
#include "panel/app.h"
#include "panel/dialog_units.h"
#include "panel/language.h"
#include "panel/makeup_dlg.h"
#include "panel/panel_factory.h"
#include "panel/setup_panel.h"
#include "services/prn_receiver.h"
#include "services/test_job.h"

using namespace palvor;
using namespace palvor::panel;

namespace {

// Length of a map file: 16407 map bytes, then a two-byte little-endian sum at offsets 16407 and
// 16408. MapFile writes the file this way, and Sum reads only up to offset 16406.
constexpr int kSize = 16409;

// The editor's file lives in the folder named by PALVOR_DATA_DIR. The tests expect no file there
// until an Apply or WriteAll creates one.
QString FilePath() { return qEnvironmentVariable("PALVOR_DATA_DIR") + "/MakeupFile5113W.cfg"; }

QByteArray ReadAll(const QString& path) {
  QFile f(path);
  // A missing or unreadable file gives an empty array, so a comparison with an expected file fails
  // instead of aborting.
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

void WriteAll(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  // On failure QVERIFY and QCOMPARE record it and return only from this helper, so the calling
  // test goes on running.
  QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  QCOMPARE(f.write(bytes), bytes.size());
}

// The stored sum, written out here: start 0xACCC, little-endian words over
// bytes 0..16406 (the last one alone), carries folded back.
quint16 Sum(const QByteArray& b) {
  quint32 acc = 0xACCC;
  // Adds the pairs (0,1) up to (16404,16405). Because 16407 is odd, the condition stops before i =
  // 16406, and the next line adds that byte alone.
  for (int i = 0; i + 1 < 16407; i += 2) acc += quint8(b[i]) | (quint8(b[i + 1]) << 8);
  acc += quint8(b[16406]);
  while (acc >> 16) acc = (acc & 0xFFFF) + (acc >> 16);
  // For an all-zero map nothing is added, so the result is the start value 0xACCC, which
  // storedFilesOpen checks.
  return quint16(acc);
}

// A map file with the given bytes set to 1 and its right sum.
QByteArray MapFile(std::initializer_list<int> ones) {
  QByteArray b(kSize, '\0');
  // Indexes are raw file offsets. The expected files here put row c's nozzle n at c*2048+n and row
  // c's close flag at 16385+c: K1 (row 7) nozzle 5 is 14341, and M1's flag is 16388.
  for (int i : ones) b[i] = 1;
  // Sum stops at offset 16406, so writing its result into the last two bytes afterwards cannot
  // change it.
  const quint16 s = Sum(b);
  b[16407] = char(s & 0xFF);
  b[16408] = char(s >> 8);
  return b;
}

QStringList Entries(DlgMakeup& d) {
  QStringList out;
  auto* l = qobject_cast<QListWidget*>(d.Control(1204));
  // Items come out in display order. The list sorts itself (see templatePlacesEveryControl), so
  // zero-padded entries are ascending.
  for (int i = 0; i < l->count(); ++i) out << l->item(i)->text();
  return out;
}

// Shortcuts for the row drop-down 1202, the close box 1203 and the number edit 1208. Click presses
// a button by number: 1025 Add, 1004 Delete, 1005 Apply, 2 Quit, 1002 Nozzle Check, going by the
// captions in textsInEveryLanguage.
QComboBox* Rows(DlgMakeup& d) { return qobject_cast<QComboBox*>(d.Control(1202)); }
QCheckBox* Box(DlgMakeup& d) { return qobject_cast<QCheckBox*>(d.Control(1203)); }
QLineEdit* Edit(DlgMakeup& d) { return qobject_cast<QLineEdit*>(d.Control(1208)); }
void Click(DlgMakeup& d, std::uint32_t id) { qobject_cast<QPushButton*>(d.Control(id))->click(); }

void Add(DlgMakeup& d, const QString& text) {
  Edit(d)->setText(text);
  // Fills the edit and presses Add. Every test adds nozzles this way.
  Click(d, 1025);
}

void Select(DlgMakeup& d, const QString& entry) {
  auto* l = qobject_cast<QListWidget*>(d.Control(1204));
  const auto found = l->findItems(entry, Qt::MatchExactly);
  // Exactly one match is required, so selecting an absent or doubled entry fails here instead of
  // deleting the wrong one.
  QCOMPARE(found.size(), 1);
  // Making the item current also selects it. As applyStoresTheWholeMap shows, Delete removes the
  // selected entry and asks for a choice when nothing is selected.
  l->setCurrentItem(found.front());
}

QString Text(DlgMakeup& d, std::uint32_t id) {
  QWidget* w = d.Control(id);
  if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
  return "<none>";
}

QStringList Texts(const guitest::ScriptedPrompter& p) {
  QStringList out;
  // Keeps only the message texts, in the order the prompter was asked, so a test can compare the
  // whole sequence of boxes.
  for (const auto& a : p.asked) out << a.text;
  return out;
}

// Row c's nozzles that the map holds, as the list would show them.
QStringList MapRow(const MakeupMap& m, int c) {
  QStringList out;
  // Scans nozzles 0..399, the range Add accepts, and formats each as three digits like the list
  // entries.
  for (int n = 0; n < 400; ++n)
    if (m[NozzleOffset(0, c, n)] != 0) out << QString::asprintf("%03d", n);
  return out;
}

}  // namespace

// Every slot starts from init's fresh private folders, English language and idle print state.
// cleanup then drops the folders.
class PanelMakeupTest : public QObject {
  Q_OBJECT
private slots:
  void init() {
    folders_ = std::make_unique<guitest::PrivateFolders>();
    // Language 2 is English (see textsInEveryLanguage), so message comparisons use the English
    // texts unless a test sets its own.
    gLanguage = 2;
    gLanguageFile = QStringLiteral(PALVOR_SOURCE_DIR "/resources/Language/LanguageEnglish.ini");
    // Channel -1 means no Nozzle Check has printed, and print-file state 0 is idle.
    // nozzleCheckPrintsTheShownRow relies on both values.
    services::gMakeupChannel = -1;
    services::gPrnFileState.store(0);
  }
  void cleanup() { folders_.reset(); }

  void templatePlacesEveryControl() {
    DlgMakeup d;
    QCOMPARE(d.windowTitle(), QString());
    // The close box is one of the ways out checked in waysOut.
    QVERIFY(d.windowFlags() & Qt::WindowCloseButtonHint);
    // Template sizes are dialog units converted by DuToPxX and DuToPxY; the dialog is 316 by 183
    // units.
    QCOMPARE(d.size(), QSize(DuToPxX(316), DuToPxY(183)));
    struct Expect {
      std::uint32_t id;
      QRect du;
      bool hidden;
    };
    // Each row gives a control number, its rectangle in dialog units (left, top, width, height)
    // and whether it starts hidden. Of these, 1205, 1001 and 1 are hidden.
    const Expect expect[] = {
        {1205, {30, 25, 41, 8}, true},     {1206, {39, 44, 34, 8}, false},   {1203, {142, 45, 32, 10}, false},
        {1001, {231, 7, 50, 14}, true},    {1002, {230, 22, 62, 32}, false}, {1207, {51, 67, 83, 8}, false},
        {1204, {52, 81, 126, 67}, false},  {1208, {183, 81, 40, 14}, false}, {1025, {231, 81, 50, 14}, false},
        {1004, {231, 102, 50, 14}, false}, {1005, {93, 155, 50, 14}, false}, {2, {158, 155, 50, 14}, false},
        {1, {259, 154, 50, 14}, true},
    };
    for (const Expect& e : expect) {
      QWidget* w = d.Control(e.id);
      QVERIFY2(w, qPrintable(QString::number(e.id)));
      QCOMPARE(w->geometry(), DuToPx(e.du));
      // isVisibleTo judges visibility relative to the dialog, so this holds before the dialog is
      // ever shown.
      QCOMPARE(w->isVisibleTo(&d), !e.hidden);
    }
    // The drop-down lists: left, top and width from the template, one line high.
    for (auto [id, du, hidden] : {std::tuple{1201u, QRect(85, 22, 48, 30), true},
                                  std::tuple{1202u, QRect(85, 42, 48, 83), false}}) {
      QWidget* w = d.Control(id);
      // The template heights 30 and 83 are not compared, because the closed drop-down is one line
      // high.
      QCOMPARE(w->pos(), DuToPx(du).topLeft());
      QCOMPARE(w->width(), DuToPxX(du.width()));
      QCOMPARE(w->isVisibleTo(&d), !hidden);
    }
    auto* head = qobject_cast<QComboBox*>(d.Control(1201));
    // The head drop-down 1201 offers only head "0".
    QCOMPARE(head->count(), 1);
    QCOMPARE(head->itemText(0), QString("0"));
    QStringList rows;
    for (int i = 0; i < Rows(d)->count(); ++i) rows << Rows(d)->itemText(i);
    // Index order used by every test: 0 Y2, 1 Y1, 2 M2, 3 M1, 4 C2, 5 C1, 6 K2, 7 K1.
    QCOMPARE(rows, QStringList({"Y2", "Y1", "M2", "M1", "C2", "C1", "K2", "K1"}));
    // The hidden button 1 is the default, which is why Enter in the edit ends with kIdOk in
    // waysOut.
    QVERIFY(qobject_cast<QPushButton*>(d.Control(1))->isDefault());
    auto* list = qobject_cast<QListWidget*>(d.Control(1204));
    // Entries are zero-padded to three digits, so sorting by text also sorts them by number.
    QVERIFY(list->isSortingEnabled());
    QCOMPARE(list->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  }

  // Each row gives the texts typed one after another, the list expected afterwards, and the
  // messages expected in order.
  void addFollowsTheLeadingNumber_data() {
    QTest::addColumn<QStringList>("typed");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QStringList>("messages");
    const QString range = "The value is out of range!";
    const QString exists = "The nozzle number already exists!";
    QTest::newRow("7") << QStringList{"7"} << QStringList{"007"} << QStringList{};
    QTest::newRow("399") << QStringList{"399"} << QStringList{"399"} << QStringList{};
    QTest::newRow("sorted") << QStringList{"120", "7", "31"} << QStringList{"007", "031", "120"} << QStringList{};
    QTest::newRow("400") << QStringList{"400"} << QStringList{} << QStringList{range};
    QTest::newRow("-1") << QStringList{"-1"} << QStringList{} << QStringList{range};
    // A number too large to parse counts as out of range, just like letters or a lone minus sign.
    QTest::newRow("overflow") << QStringList{"99999999999"} << QStringList{} << QStringList{range};
    QTest::newRow("no digits") << QStringList{"abc"} << QStringList{} << QStringList{range};
    QTest::newRow("sign only") << QStringList{"-"} << QStringList{} << QStringList{range};
    QTest::newRow("twice") << QStringList{"12", "12"} << QStringList{"012"} << QStringList{exists};
    // Values are compared, not texts, so leading zeros do not make "012" a new entry beside 12.
    QTest::newRow("012 after 12") << QStringList{"12", "012"} << QStringList{"012"} << QStringList{exists};
    // Only the leading number counts: "12abc" adds 12 without any message.
    QTest::newRow("trailing text") << QStringList{"12abc"} << QStringList{"012"} << QStringList{};
    // Empty text adds nothing and, unlike "abc", shows no message.
    QTest::newRow("empty") << QStringList{""} << QStringList{} << QStringList{};
  }
  void addFollowsTheLeadingNumber() {
    QFETCH(QStringList, typed);
    QFETCH(QStringList, entries);
    QFETCH(QStringList, messages);
    guitest::ScriptedPrompter prompter;
    DlgMakeup d;
    // Called directly because the dialog is not run modally here. With an empty folder it loads an
    // empty map without a message.
    d.OnInitDialog();
    for (const QString& t : typed) Add(d, t);
    QCOMPARE(Entries(d), entries);
    // The map must match the list for row 0 (Y2, the row shown first) and hold nothing in the
    // other rows.
    QCOMPARE(MapRow(d.map(), 0), entries);
    for (int c = 1; c < kMakeupRows; ++c) QVERIFY(MapRow(d.map(), c).isEmpty());
    QCOMPARE(Texts(prompter), messages);
    for (const auto& a : prompter.asked) {
      // Every box here is a plain OK box under the application caption.
      QCOMPARE(a.buttons, PromptButtons::Ok);
      QCOMPARE(a.caption, QString(kAppCaption));
    }
    QVERIFY(!QFile::exists(FilePath()));  // adding never writes
  }

  void applyStoresTheWholeMap() {
    guitest::ScriptedPrompter prompter;
    DlgMakeup d;
    d.OnInitDialog();
    Add(d, "5");
    Rows(d)->setCurrentIndex(7);  // K1
    // A second 5 is accepted because the duplicate check is per row; "008" below reads as 8.
    Add(d, "5");
    Add(d, "008");
    Add(d, "009");
    QCOMPARE(Entries(d), QStringList({"005", "008", "009"}));
    Select(d, "008");
    Click(d, 1004);
    Select(d, "009");
    Click(d, 1004);
    QCOMPARE(Entries(d), QStringList({"005"}));
    // With nothing selected, Delete only asks "Choose nozzle number please!" and removes nothing.
    d.findChild<QListWidget*>("1204")->clearSelection();
    Click(d, 1004);
    QCOMPARE(Entries(d), QStringList({"005"}));
    QVERIFY(!QFile::exists(FilePath()));  // deleting never writes
    Click(d, 1005);
    // Y2's nozzle 5 is at offset 5 and K1's nozzle 5 at 7*2048+5 = 14341. Apply wrote the whole
    // map, both rows included.
    QCOMPARE(ReadAll(FilePath()), MapFile({5, 14341}));
    // Apply confirms with a box reading "OK".
    QCOMPARE(Texts(prompter), QStringList({"Choose nozzle number please!", "OK"}));
    QCOMPARE(prompter.asked.back().buttons, PromptButtons::Ok);
    // The list came back from the map: Y2 still holds 5.
    Rows(d)->setCurrentIndex(0);
    QCOMPARE(Entries(d), QStringList({"005"}));
  }

  void closeBoxIsStoredOnlyByApply() {
    guitest::ScriptedPrompter prompter;
    {
      DlgMakeup d;
      d.OnInitDialog();
      Rows(d)->setCurrentIndex(3);  // M1
      Box(d)->setChecked(true);
      Click(d, 1005);
      // A tick on M1 alone gives only the flag byte 16385+3 = 16388.
      QCOMPARE(ReadAll(FilePath()), MapFile({16388}));
    }
    {
      // Read back: M1 shows ticked; a tick on C2 dropped by switching away and back.
      DlgMakeup d;
      d.OnInitDialog();
      // The box shows row Y2, which opens first and is not closed.
      QVERIFY(!Box(d)->isChecked());
      Rows(d)->setCurrentIndex(3);
      QVERIFY(Box(d)->isChecked());
      Rows(d)->setCurrentIndex(4);
      Box(d)->setChecked(true);
      Rows(d)->setCurrentIndex(5);
      Rows(d)->setCurrentIndex(4);
      // Changing rows reloads the box from the map, so the unapplied tick on C2 is lost and its
      // flag byte stays 0.
      QVERIFY(!Box(d)->isChecked());
      QCOMPARE(d.map()[RowFlagOffset(0, 4)], 0);
      Click(d, 2);
    }
    // Quit wrote nothing: the file is still the first dialog's, and its "OK" is the only box
    // shown.
    QCOMPARE(ReadAll(FilePath()), MapFile({16388}));
    QCOMPARE(Texts(prompter), QStringList({"OK"}));
  }

  void storedFilesOpen_data() {
    QTest::addColumn<bool>("present");
    QTest::newRow("all-zero file") << true;
    QTest::newRow("no file") << false;
  }
  void storedFilesOpen() {
    QFETCH(bool, present);
    const QByteArray zero = MapFile({});
    // Read little-endian, the sum bytes of the all-zero map are the start value.
    QCOMPARE(quint8(zero[16407]) | (quint8(zero[16408]) << 8), 0xACCC);
    if (present) WriteAll(FilePath(), zero);
    guitest::ScriptedPrompter prompter;
    DlgMakeup d;
    d.OnInitDialog();
    // Neither a valid all-zero file nor a missing one raises a message on open.
    QVERIFY(prompter.asked.empty());
    for (int c = 0; c < kMakeupRows; ++c) {
      Rows(d)->setCurrentIndex(c);
      QVERIFY(Entries(d).isEmpty());
      QVERIFY(!Box(d)->isChecked());
    }
    Rows(d)->setCurrentIndex(0);
    Click(d, 1005);
    // Applying the empty map writes exactly the all-zero file, whether or not a file existed
    // before.
    QCOMPARE(ReadAll(FilePath()), zero);
    QCOMPARE(Texts(prompter), QStringList({"OK"}));
  }

  void readsTheNozzlesOfEachRow() {
    // 3 and 250 in Y1, 0 and 399 in K2 (decimal positions), K2 closed; head 1's bytes are not shown.
    WriteAll(FilePath(), MapFile({2048 + 3, 2048 + 250, 6 * 2048, 6 * 2048 + 399, 16385 + 6, 400 + 2048 + 4}));
    guitest::ScriptedPrompter prompter;
    DlgMakeup d;
    d.OnInitDialog();
    QVERIFY(Entries(d).isEmpty());
    Rows(d)->setCurrentIndex(1);
    QCOMPARE(Entries(d), QStringList({"003", "250"}));
    QVERIFY(!Box(d)->isChecked());
    Rows(d)->setCurrentIndex(6);
    QCOMPARE(Entries(d), QStringList({"000", "399"}));
    QVERIFY(Box(d)->isChecked());
    QVERIFY(prompter.asked.empty());
  }

  void damagedFileIsNeitherShownNorKept_data() {
    QTest::addColumn<QByteArray>("file");
    // Flipping bit 4 of byte 100 changes the word sum, so the stored sum no longer matches.
    QByteArray flipped = MapFile({7, 2048 + 9, 16386});
    flipped[100] = char(flipped[100] ^ 0x10);
    QTest::newRow("one byte flipped") << flipped;
    // Both these rows fail on length alone (100 bytes, or 16410 bytes), though the bytes that are
    // present are valid.
    QTest::newRow("100 bytes") << MapFile({7, 9}).left(100);
    QTest::newRow("one byte more") << MapFile({7}) + QByteArray(1, '\0');
  }
  void damagedFileIsNeitherShownNorKept() {
    QFETCH(QByteArray, file);
    WriteAll(FilePath(), file);
    guitest::ScriptedPrompter prompter;
    DlgMakeup d;
    d.OnInitDialog();
    // A damaged file gives exactly one box on open, and the map starts empty.
    QCOMPARE(Texts(prompter), QStringList({"The closed nozzle file is damaged and was not loaded!"}));
    QCOMPARE(prompter.asked.front().buttons, PromptButtons::Ok);
    for (int c = 0; c < kMakeupRows; ++c) {
      Rows(d)->setCurrentIndex(c);
      QVERIFY(Entries(d).isEmpty());
      QVERIFY(!Box(d)->isChecked());
    }
    Click(d, 2);
    QCOMPARE(d.result(), int(QDialog::Rejected));
    // Rejecting leaves the damaged file as it was, not overwritten.
    QCOMPARE(ReadAll(FilePath()), file);
  }

  void failedWriteKeepsTheOldFile_data() {
    QTest::addColumn<bool>("folder");
    QTest::newRow("file-size limit") << false;
    QTest::newRow("folder in place") << true;
  }
  void failedWriteKeepsTheOldFile() {
    QFETCH(bool, folder);
    const QByteArray before = MapFile({1, 2, 3});
    // A folder at the file's path can neither be read as a map nor replaced by a file.
    if (folder) QVERIFY(QDir().mkpath(FilePath()));
    else WriteAll(FilePath(), before);
    guitest::ScriptedPrompter prompter;
    DlgMakeup d;
    d.OnInitDialog();
    const int at_open = static_cast<int>(prompter.asked.size());
    QCOMPARE(at_open, folder ? 1 : 0);  // a folder there is no usable file
    Add(d, "44");
    rlimit old{};
    void (*old_handler)(int) = SIG_DFL;
    if (!folder) {
      // Writing more than 1,000 bytes fails with EFBIG (root too) instead of a signal.
      old_handler = std::signal(SIGXFSZ, SIG_IGN);
      QCOMPARE(getrlimit(RLIMIT_FSIZE, &old), 0);
      rlimit low = old;
      // The soft limit of 1000 bytes is far below the 16409-byte file. Only the soft limit is
      // lowered, so it can be raised back.
      low.rlim_cur = 1000;
      QCOMPARE(setrlimit(RLIMIT_FSIZE, &low), 0);
    }
    Click(d, 1005);
    if (!folder) {
      QCOMPARE(setrlimit(RLIMIT_FSIZE, &old), 0);
      std::signal(SIGXFSZ, old_handler);
    }
    QCOMPARE(static_cast<int>(prompter.asked.size()), at_open + 1);
    QCOMPARE(prompter.asked.back().text, QString("The closed-nozzle file could not be written."));
    // Unlike the other messages, the write-failure box offers OK and Cancel.
    QCOMPARE(prompter.asked.back().buttons, PromptButtons::OkCancel);
    if (folder) {
      QVERIFY(QFileInfo(FilePath()).isDir());
    } else {
      QCOMPARE(ReadAll(FilePath()), before);
    }
    // The map stays: the nozzle is still listed, and no temporary file was left.
    QCOMPARE(Entries(d), QStringList(folder ? QStringList{"044"} : QStringList{"001", "002", "003", "044"}));
    QCOMPARE(QDir(qEnvironmentVariable("PALVOR_DATA_DIR")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList({"MakeupFile5113W.cfg"}));
  }

  void waysOut_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("result");
    // Enter in the edit presses the default hidden button 1. Enter on the focused Quit presses
    // Quit instead.
    QTest::newRow("Enter in the edit") << "enter" << kIdOk;
    QTest::newRow("Enter on the focused Quit") << "enter on quit" << kIdCancel;
    QTest::newRow("Escape") << "escape" << kIdCancel;
    QTest::newRow("Quit") << "quit" << kIdCancel;
    QTest::newRow("close box") << "close" << kIdCancel;
  }
  void waysOut() {
    QFETCH(QString, how);
    QFETCH(int, result);
    const QByteArray before = MapFile({16});
    WriteAll(FilePath(), before);
    guitest::ScriptedPrompter prompter;
    DlgMakeup d;
    // The timer fires inside DoModal's loop, so the edits and keys reach the running dialog.
    // OnInitDialog is not called here.
    QTimer::singleShot(0, &d, [&] {
      Add(d, "17");
      Box(d)->setChecked(true);
      if (how == "enter") {
        Edit(d)->setFocus();
        QTest::keyClick(Edit(d), Qt::Key_Return);
      } else if (how == "enter on quit") {
        d.Control(2)->setFocus();
        QTest::keyClick(d.Control(2), Qt::Key_Return);
      } else if (how == "escape") {
        QTest::keyClick(&d, Qt::Key_Escape);
      } else if (how == "quit") {
        Click(d, 2);
      } else {
        d.close();
      }
    });
    guitest::ModalGuard guard;  // a way that does not close is a failure, not a hang
    guard.enabled = false;
    // The guard is enabled only after five seconds; a nonzero closed count means it had to close
    // the dialog.
    QTimer::singleShot(5000, &guard, [&] { guard.enabled = true; });
    QCOMPARE(d.DoModal(), result);
    QCOMPARE(guard.closed, 0);
    // No way out stores the edits, not even Enter ending with kIdOk, and none asks anything.
    QCOMPARE(ReadAll(FilePath()), before);
    QVERIFY(prompter.asked.empty());
  }

  void nozzleCheckPrintsTheShownRow_data() {
    QTest::addColumn<bool>("printing");
    QTest::addColumn<bool>("held");
    QTest::newRow("idle") << false << false;
    QTest::newRow("job printing") << true << false;
    QTest::newRow("link held") << false << true;
  }
  void nozzleCheckPrintsTheShownRow() {
    QFETCH(bool, printing);
    QFETCH(bool, held);
    guitest::FakePanelLink fake;
    guitest::ScriptedPrompter prompter;
    fake.link_held = held;
    // State 1 stands for a job printing. It is set back to 0 right after the click so the checks
    // and later tests see idle.
    services::gPrnFileState.store(printing ? 1 : 0);
    DlgMakeup d;
    d.OnInitDialog();
    Rows(d)->setCurrentIndex(5);  // C1
    Click(d, 1002);
    services::gPrnFileState.store(0);
    if (printing || held) {
      QVERIFY(fake.calls.isEmpty());
      QCOMPARE(services::gMakeupChannel, -1);
    } else {
      // Row C1 (index 5) goes out as "Hori2Test 34" and is remembered as channel 5. While printing
      // or while the link is held nothing is sent and the channel stays -1.
      QCOMPARE(fake.calls, QStringList({"Hori2Test 34"}));
      QCOMPARE(services::gMakeupChannel, 5);
    }
    QVERIFY(prompter.asked.empty());  // no idle question
    QVERIFY(!QFile::exists(FilePath()));
  }

  void setupPanelOpensTheEditor() {
    // The setup panel's hidden 1007 runs the registered editor modally over it.
    RegisterPanels();
    QVERIFY(HasPanelFactory(PanelKind::Makeup));
    guitest::FakePanelLink fake;
    guitest::ScriptedPrompter prompter;
    CVantrelOne setup;
    guitest::ModalGuard guard;  // an editor that is not found is closed, not waited for
    guard.enabled = false;
    QTimer::singleShot(5000, &guard, [&] { guard.enabled = true; });
    DlgMakeup* seen = nullptr;
    // Runs inside the nested modal loop that the click starts. If the active modal widget is not
    // the editor, seen stays null, the guard is left to close it, and the check after the click
    // fails.
    QTimer::singleShot(0, [&] {
      seen = qobject_cast<DlgMakeup*>(QApplication::activeModalWidget());
      if (!seen) return;
      QCOMPARE(seen->parentWidget(), static_cast<QWidget*>(&setup));
      QCOMPARE(Text(*seen, 1025), QString("Add"));  // initialised before it shows
      QTest::keyClick(seen, Qt::Key_Escape);
    });
    auto* button = qobject_cast<QAbstractButton*>(setup.Control(1007));
    QVERIFY(button);
    QVERIFY(!button->isVisibleTo(&setup));
    button->click();
    QVERIFY(seen);
    QCOMPARE(guard.closed, 0);
    QVERIFY(setup.findChildren<DlgMakeup*>().isEmpty());  // destroyed after its run
    setup.reject();
    RegisterPanelFactory(PanelKind::Makeup, {});
    RegisterPanelFactory(PanelKind::Setup, {});
  }

  void textsInEveryLanguage_data() {
    QTest::addColumn<int>("language");
    QTest::addColumn<QStringList>("captions");  // 1206 1207 1025 1004 1005 2 1002 1001 1203 1205
    QTest::addColumn<QStringList>("messages");  // range, exists, choose, damaged
    const QStringList en{"The value is out of range!", "The nozzle number already exists!",
                         "Choose nozzle number please!", "The closed nozzle file is damaged and was not loaded!"};
    QTest::newRow("Simplified")
        << 0
        << QStringList{"颜色", "屏蔽的喷孔列表", "添加", "删除", "应用", "退出", "喷孔检测", "喷嘴测试", "全关", "喷头"}
        << QStringList{"喷孔序号超出范围！", "该喷孔序号已存在！", "请选择喷孔!", "屏蔽喷孔文件已损坏，未加载！"};
    QTest::newRow("Traditional")
        << 1
        << QStringList{"顏色", "屏蔽噴孔列表", "添加", "刪除", "應用", "退出", "噴孔檢測", "噴嘴測試", "全關", "噴頭"}
        << en;
    QTest::newRow("English")
        << 2
        << QStringList{"Color", "Closed Nozzle list", "Add", "Delete", "Apply", "Quit", "Nozzle Check", "Nozzle Test",
                       "Close", "Nozzle head"}
        << en;
    // Any language number other than 0, 1 or 2 gets the English texts.
    QTest::newRow("any other value is English") << 7 << QStringList{"Color", "Closed Nozzle list", "Add", "Delete",
                                                                     "Apply", "Quit", "Nozzle Check", "Nozzle Test",
                                                                     "Close", "Nozzle head"}
                                                 << en;
  }
  void textsInEveryLanguage() {
    QFETCH(int, language);
    QFETCH(QStringList, captions);
    QFETCH(QStringList, messages);
    gLanguage = static_cast<std::uint8_t>(language);
    // The table's order: 1002 before 1001 in English, after it in Chinese.
    QList<std::uint32_t> order;
    const CtrlTextTable table = MakeupTexts(gLanguage);
    for (const auto& e : table.entries()) order << e.id;
    const bool chinese = language == 0 || language == 1;
    // Both orders end with 65535, after the ten caption ids.
    QCOMPARE(order, chinese ? QList<std::uint32_t>({1206, 1207, 1025, 1004, 1005, 2, 1001, 1002, 1203, 1205, 65535})
                            : QList<std::uint32_t>({1206, 1207, 1025, 1004, 1005, 2, 1002, 1001, 1203, 1205, 65535}));

    // 100 bytes of 1 has the wrong length, so opening shows the damaged message in the chosen
    // language first.
    WriteAll(FilePath(), QByteArray(100, '\1'));
    guitest::ScriptedPrompter prompter;
    DlgMakeup d;
    d.OnInitDialog();
    const std::uint32_t ids[] = {1206, 1207, 1025, 1004, 1005, 2, 1002, 1001, 1203, 1205};
    for (int i = 0; i < 10; ++i) QCOMPARE(Text(d, ids[i]), captions[i]);
    // In order: 400 is out of range, 3 is added, the second 3 already exists, and Delete with
    // nothing selected asks for a choice.
    Add(d, "400");
    Add(d, "3");
    Add(d, "3");
    Click(d, 1004);
    QCOMPARE(Texts(prompter), QStringList({messages[3], messages[0], messages[1], messages[2]}));
    prompter.asked.clear();
    // The file is removed so Apply writes a new one. Its confirmation reads "OK" in every
    // language.
    QVERIFY(QFile::remove(FilePath()));
    Click(d, 1005);
    QCOMPARE(Texts(prompter), QStringList({"OK"}));

    // Fills row Y2 with seven nozzles and a tick for the screenshot.
    for (const char* n : {"12", "57", "130", "222", "305", "399", "8"}) Add(d, n);
    Rows(d)->setCurrentIndex(0);
    Box(d)->setChecked(true);
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    guitest::Shot(&d, guitest::LanguageName(language), "makeup");
  }

private:
  // Created in init and destroyed in cleanup, so each slot has its own folders.
  std::unique_ptr<guitest::PrivateFolders> folders_;
};

PALVOR_GUI_TEST_MAIN(PanelMakeupTest)
#include "panel_makeup_test.moc"
