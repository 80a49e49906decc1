// CSkinMenu loading and item records: hand-written template bytes, every
// prefix and deep nesting refused with the old menu kept, the language
// menus, the pure rules (version code, theme value, lightening, look),
// shortcuts, record syncing, measuring and the menu's lifetime.
#include <QFile>
#include <QFontMetrics>
#include <QTemporaryDir>

#include <cstdint>
#include <vector>

#include "controls/skin_menu.h"
#include "gui_support.h"

using namespace palvor::controls;

namespace {

// Encodes a char16_t string as UTF-16 little-endian, low byte first, and ends it with two zero
// bytes. An empty string gives only the terminator, which is how the separator record below gets
// an empty text.
std::vector<std::uint8_t> W(const char16_t* s) {
  std::vector<std::uint8_t> out;
  for (; *s != 0; ++s) {
    out.push_back(static_cast<std::uint8_t>(*s & 0xFF));
    out.push_back(static_cast<std::uint8_t>(*s >> 8));
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}

// A bar with "&File" (two accelerated items, a separator, Exit) and "&Help".
std::vector<std::uint8_t> Golden() {
  // Each record after this four-byte header is a flags word, then a command id word for non-popup
  // items only, then the terminated text. Popups carry no id, so their head is two bytes and a
  // command's head is four.
  std::vector<std::uint8_t> b = {0x00, 0x00, 0x00, 0x00};  // version, offset
  // Appends one record's head bytes and then its encoded text, in that order, to the buffer being
  // built.
  auto add = [&](std::vector<std::uint8_t> head, const char16_t* text) {
    b.insert(b.end(), head.begin(), head.end());
    const auto t = W(text);
    b.insert(b.end(), t.begin(), t.end());
  };
  add({0x10, 0x00}, u"&File");                         // popup
  add({0x00, 0x00, 0x65, 0x00}, u"&Save\tCtrl+S");     // 101
  add({0x00, 0x00, 0x66, 0x00}, u"Save &as...\tF12");  // 102
  add({0x00, 0x00, 0x00, 0x00}, u"");                  // separator
  add({0x80, 0x00, 0x67, 0x00}, u"E&xit");             // 103, end of the popup
  add({0x90, 0x00}, u"&Help");                         // popup, end of the bar
  add({0x80, 0x00, 0x68, 0x00}, u"&About");            // 104, end
  return b;
}

// A plain command item: no flags, no children, and not a popup.
MenuTemplateItem Cmd(std::uint16_t id, const char16_t* text) { return {0, id, text, {}, false}; }

}  // namespace

// Qt Test runs private slots in declaration order, so later slots read "golden.bin", which
// loadBuildsPlainBarAndOwnerDrawnItems writes.
class ControlsMenuLoadTest : public QObject {
  Q_OBJECT
  QTemporaryDir dir_;

  // Writes only the first n bytes, so the same bytes can be cut to any prefix. Truncate keeps a
  // shorter write from leaving the tail of an earlier, longer file behind.
  void Write(const QString& name, const std::vector<std::uint8_t>& bytes, std::size_t n) {
    QFile f(dir_.path() + "/" + name + ".bin");
    // QVERIFY returns from this void helper on failure, so nothing is written when the open fails.
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(n));
  }

private slots:
  // From here on, LoadMenu(name) reads "<name>.bin" from the temporary folder.
  void initTestCase() { CSkinMenu::TemplateFolder = dir_.path(); }

  // The encoder, given the item tree, and the text parser, given the same menu written out, must
  // both give exactly the hand-written bytes.
  void encoderWritesTheGoldenBytes() {
    const std::vector<MenuTemplateItem> bar = {
        {0, 0, u"&File", {Cmd(101, u"&Save\tCtrl+S"), Cmd(102, u"Save &as...\tF12"), Cmd(0, u""), Cmd(103, u"E&xit")}, true},
        {0, 0, u"&Help", {Cmd(104, u"&About")}, true}};
    // Byte-for-byte comparison, so any change to record order, id width or the terminator shows up
    // here.
    QVERIFY(EncodeMenuTemplate(bar) == Golden());
    int bad = -1;
    // "\\t" in the C++ source is a backslash and a t in the text, which the parser turns into the
    // tab that splits off the accelerator.
    const auto parsed = ParseMenuText("popup &File\n  item 101 &Save\\tCtrl+S\n  item 102 Save &as...\\tF12\n"
                                      "  separator\n  item 103 E&xit\npopup &Help\n  item 104 &About\n", &bad);
    QVERIFY(parsed.has_value());
    QVERIFY(EncodeMenuTemplate(*parsed) == Golden());
    // Lines the text form refuses, with their number.
    const struct {
      const char* text;
      int line;
    } bad_cases[] = {{"popup A\n   item 1 x\n", 2}, {"popup A\n  item x y\n", 2}, {"popup A\n  item 70000 y\n", 2},
                     {"popup A\n  entry 1 y\n", 2}, {"popup A\n    item 1 y\n", 2}, {"popup A\n", 0}};
    for (const auto& c : bad_cases) {
      bad = -1;
      QVERIFY2(!ParseMenuText(c.text, &bad).has_value(), c.text);
      // bad is reset to -1 before each parse, so the check also catches a parser that never writes
      // it.
      QCOMPARE(bad, c.line);
    }
  }

  void loadBuildsPlainBarAndOwnerDrawnItems() {
    // Saves the golden bytes for this slot and for later slots.
    Write("golden", Golden(), Golden().size());
    CSkinMenu m;
    QVERIFY(m.LoadMenu("golden"));
    QVERIFY(m.m_menuBar);
    QCOMPARE(m.GetMenuItemCount(), 2);
    QCOMPARE(m.items().size(), std::size_t{2});
    // Each bar record carries the same flags value, 0x410.
    for (const auto& r : m.items()) QCOMPARE(r->flags, 0x410u);
    QCOMPARE(m.m_subMenus.size(), std::size_t{2});
    CSkinMenu* file = CSkinMenu::FromHandle(m.m_subMenus[0]);
    QVERIFY(file != nullptr);
    QCOMPARE(file->GetMenu(), m.GetSubMenu(0));
    std::vector<std::uint32_t> flags;
    for (const auto& r : file->items()) flags.push_back(r->flags);
    // The separator is the only record with a different value, 0x900, and it sits in third place
    // as in the template.
    QCOMPARE(flags, (std::vector<std::uint32_t>{0x100, 0x100, 0x900, 0x100}));
    QCOMPARE(file->items()[1]->commandId, std::uintptr_t{102});
    // Accelerator columns: the parts before the tab padded to one width, at
    // least a space wider than the longest of them.
    const QFontMetrics fm(MenuFont());
    // a and b are the stored item texts, which already include the padding added when the menu was
    // loaded.
    const QString a = file->items()[0]->text, b = file->items()[1]->text;
    QVERIFY(a.startsWith("&Save ") && a.endsWith("\tCtrl+S"));
    // section('\t', 0, 0) keeps only the part before the tab, which is the part that was padded.
    const int wa = fm.horizontalAdvance(a.section('\t', 0, 0));
    const int wb = fm.horizontalAdvance(b.section('\t', 0, 0));
    const int widest = std::max({fm.horizontalAdvance("&Save "), fm.horizontalAdvance("Save &as... "),
                                 fm.horizontalAdvance("E&xit ")});
    // Each padded width is at least the widest label plus a space, and less than a space plus two
    // pixels beyond that.
    for (int w : {wa, wb}) {
      QVERIFY(w >= widest);
      QVERIFY(w < widest + fm.horizontalAdvance(' ') + 2);
    }
    // E&xit has no tab, so it is not padded and keeps its text exactly.
    QCOMPARE(file->items()[3]->text, QString("E&xit"));
    // IsOwnMenu is given both a CSkinMenu pointer and a popup handle here.
    QVERIFY(CSkinMenu::IsOwnMenu(&m) && CSkinMenu::IsOwnMenu(m.m_subMenus[1]));
  }

  // Every failed load below must leave the handle and the item count of the golden menu unchanged.
  void refusedTemplatesKeepTheOldMenu() {
    CSkinMenu m;
    QVERIFY(m.LoadMenu("golden"));
    const HMENU before = m.GetSafeHmenu();
    const std::vector<std::uint8_t> g = Golden();
    // n runs from 0 to size - 1, so every proper prefix is tried, from an empty file to one
    // missing only its last byte.
    for (std::size_t n = 0; n < g.size(); ++n) {
      // The file is cut to its first n bytes before each attempt.
      Write("prefix", g, n);
      QVERIFY2(!m.LoadMenu("prefix"), qPrintable(QString::number(n)));
      QCOMPARE(m.GetSafeHmenu(), before);
      QCOMPARE(m.GetMenuItemCount(), 2);
    }
    // Popups nested 40 deep are refused; 15 below the bar still load.
    for (const auto& [depth, loads] : {std::pair{40, false}, std::pair{16, false}, std::pair{15, true}}) {
      // The chain is built from the inside out. Each pass wraps the previous item in one more
      // popup, so depth passes give depth popup levels above the leaf.
      MenuTemplateItem leaf = Cmd(1, u"leaf");
      for (int i = 0; i < depth; ++i) leaf = MenuTemplateItem{0, 0, u"p", {leaf}, true};
      Write("deep", EncodeMenuTemplate({leaf}), EncodeMenuTemplate({leaf}).size());
      // With depth 15 the load succeeds and replaces the menu. Only refused loads are compared
      // against the old handle.
      QCOMPARE(m.LoadMenu("deep"), loads);
      if (!loads) QCOMPARE(m.GetSafeHmenu(), before);
    }
    // A name with no file behind it is refused too.
    QVERIFY(!m.LoadMenu("no-such-menu"));
  }

  void languageMenusLoadWithTheirIds() {
    // With the folder empty, LoadMenu(id) takes the compiled-in menus. The folder is set back at
    // the end of this slot for the slots that follow.
    CSkinMenu::TemplateFolder.clear();  // the compiled-in menus
    const struct {
      unsigned id;
      int pos;
      int item;
      std::uintptr_t command;
      QString text;
    } cases[] = {{178, 0, 2, 32825, "Bidi."}, {178, 10, 1, 32867, "English"}, {166, 7, 0, 32843, "全6彩"},
                 {189, 7, 3, 32869, "雙彩"}, {166, 11, 3, 32874, "高"}, {189, 17, 1, 32927, "是"},
                 {178, 15, 1, 32905, "Mid"}, {178, 9, 1, 32855, "10%"}, {166, 14, 3, 32934, "保留1/3"}};
    // Each row gives a menu id, a bar position, an item in that popup, and that item's command id
    // and text.
    for (const auto& c : cases) {
      CSkinMenu m;
      QVERIFY(m.LoadMenu(c.id));
      // Every one of these menus has 18 entries on its bar.
      QCOMPARE(m.GetMenuItemCount(), 18);
      CSkinMenu* sub = CSkinMenu::FromHandle(m.m_subMenus[static_cast<std::size_t>(c.pos)]);
      QVERIFY(sub != nullptr);
      QCOMPARE(sub->items()[static_cast<std::size_t>(c.item)]->commandId, c.command);
      QCOMPARE(sub->items()[static_cast<std::size_t>(c.item)]->text, c.text);
      // The command id is stored twice: in the record and in the live QAction's data, and the two
      // must agree.
      QCOMPARE(sub->GetMenu()->actions()[c.item]->data().toULongLong(), qulonglong{c.command});
    }
    CSkinMenu::TemplateFolder = dir_.path();
  }

  // The pure rules take their inputs as arguments, so each one is checked from a table without a
  // running desktop.
  void versionThemeLightenAndLook() {
    const struct {
      std::uint32_t packed;
      std::optional<VersionRecord> record;
      int code;
    } versions[] = {{0x80000003u, VersionRecord{3, 0}, 0}, {0x80000004u, VersionRecord{4, 0}, 2},
                    {0x80000a04u, VersionRecord{4, 10}, 3}, {0x80005a04u, VersionRecord{4, 90}, 4},
                    {0x80000a04u, std::nullopt, 2},          {0x80000003u, std::nullopt, 2},
                    {0x00000004u, VersionRecord{4, 0}, 5},   {0x00000005u, VersionRecord{5, 0}, 6},
                    {0x00000105u, VersionRecord{5, 1}, 7},   {0x00000006u, VersionRecord{6, 0}, 1},
                    {0x0000000Au, VersionRecord{10, 0}, 1},  {0x00000205u, VersionRecord{5, 2}, 1},
                    // Without the record an NT system is not told apart: code 1.
                    {0x00000004u, std::nullopt, 1},          {0x00000005u, std::nullopt, 1},
                    {0x00000105u, std::nullopt, 1}};
    // When a record is given it settles the code. For example, 0x80000a04 gives 3 with record {4,
    // 10} and 2 without one.
    for (const auto& v : versions) QCOMPARE(GetWinVersionCode(v.packed, v.record), v.code);
    // The static code in this test process is 1, the value that measureItem and lifetimeInAnyOrder
    // restore afterwards.
    QCOMPARE(CSkinMenu::WinVersionCode, 1);

    const struct {
      std::optional<std::u16string> value;
      bool classic;
    } themes[] = {{u"C:\\Themes\\Windows Classic.theme", true}, {u"windows classic.THEME", true},
                  {u"Windows Classic.theme", true},             {u"indows Classic.theme", false},
                  {u"C:\\Themes\\Luna.theme", false},           {std::nullopt, false},
                  {std::u16string(120, u'x') + u"Windows Classic.theme", false}};
    // The match ignores case and accepts the name alone or after a path. A missing first letter
    // fails, and so does a value with a 120-character prefix.
    for (const auto& t : themes) QCOMPARE(IsClassicThemeValue(t.value), t.classic);
    // With no theme value available, IsClassicTheme reports the classic theme.
    QVERIFY(CSkinMenu::IsClassicTheme());  // no desktop theme: the classic one

    // Each channel moves factor of the way towards 255. Black at 0.6 gives 0.6 * 255 = 153.
    QCOMPARE(LightenColor(RGB(0, 0, 0), 0.6), RGB(153, 153, 153));
    QCOMPARE(LightenColor(RGB(10, 100, 200), 1.0), RGB(255, 255, 255));
    // A factor of 0, or one outside up to 1 (1.5 and -0.2), leaves the colour unchanged.
    for (double f : {0.0, 1.5, -0.2}) QCOMPARE(LightenColor(RGB(10, 100, 200), f), RGB(10, 100, 200));
    // The fractions are dropped, not rounded: 10 + 0.85 * 245 = 218.25 gives 218, 36 + 0.85 * 219
    // = 222.15 gives 222, and 106 + 0.85 * 149 = 232.65 gives 232.
    QCOMPARE(LightenColor(RGB(10, 36, 106), 0.85), RGB(218, 222, 232));

    const struct {
      int version;
      bool classicTheme;
      int depth;
      bool xp;
    } looks[] = {{7, false, 32, true}, {7, true, 32, false}, {1, false, 32, false}, {7, false, 8, false}, {6, false, 24, false}};
    // Only version code 7 with a non-classic theme at depth 32 gives the XP look. A classic theme,
    // code 1, or a depth of 8 or 24 turns it off.
    for (const auto& l : looks) QCOMPARE(ChooseXPLook(l.version, l.classicTheme, l.depth, true), l.xp);
  }

  // Results are compared whole. For the File popup, the low part follows the item position: S
  // gives 0x20000, A gives 0x20001 and x gives 0x20003.
  void findShortcut() {
    CSkinMenu m;
    QVERIFY(m.LoadMenu("golden"));
    CSkinMenu* file = CSkinMenu::FromHandle(m.m_subMenus[0]);
    QMenu foreign;
    const struct {
      char16_t ch;
      std::uint32_t flags;
      CSkinMenu* menu;
      std::uint32_t result;
    } cases[] = {{u'S', MF_POPUP, file, 0x20000}, {u's', MF_POPUP, file, 0x20000}, {u'A', MF_POPUP, file, 0x20001},
                 {u'x', MF_POPUP, file, 0x20003}, {u'S', 0, file, 0},            {u'q', MF_POPUP, file, 0},
                 {u'S', MF_POPUP, nullptr, 0}};
    // Matching ignores case. Flags without MF_POPUP, a letter with no item and a null menu all
    // give 0.
    for (const auto& c : cases) QCOMPARE(CSkinMenu::FindShortcut(c.ch, c.flags, c.menu), c.result);
    // A plain QMenu that CSkinMenu never loaded gives 0.
    QCOMPARE(CSkinMenu::FindShortcut(u'S', MF_POPUP, &foreign), 0u);
    // An item inserted behind the menu's back: the records are synced first.
    QMenu* live = file->GetMenu();
    QAction* added = new QAction("&Quit", live);
    added->setData(120);
    live->insertAction(live->actions()[0], added);
    // The added action sits at position 0, so q finds it at 0x20000 and S moves from 0x20000 to
    // 0x20001.
    QCOMPARE(CSkinMenu::FindShortcut(u'q', MF_POPUP, file), 0x20000u);
    QCOMPARE(CSkinMenu::FindShortcut(u'S', MF_POPUP, file), 0x20001u);
    // After the lookup, the records have grown to five, so FindShortcut brought them up to date
    // first.
    QCOMPARE(file->items().size(), std::size_t{5});
  }

  // The live QMenu is edited directly, and SyncItems must bring the records back in line with its
  // actions, reusing matching records.
  void syncItemsFollowsTheLiveMenu() {
    CSkinMenu m;
    QVERIFY(m.LoadMenu("golden"));
    CSkinMenu* file = CSkinMenu::FromHandle(m.m_subMenus[0]);
    QMenu* live = file->GetMenu();
    CSkinMenuData* exitRecord = file->items()[3].get();
    // Remove "Save as..." and the separator, add a command, a separator and a foreign popup.
    delete live->actions()[1];
    delete live->actions()[1];
    QAction* cmd = live->addAction("&Print");
    cmd->setData(130);
    cmd->setEnabled(false);
    live->addSeparator();
    QMenu extra("Extra");
    extra.addAction("x");
    live->addMenu(&extra);
    // The actions are now Save, Exit, Print, separator and Extra, so index 1 is Exit.
    live->actions()[1]->setText("Leave");  // the Exit item's text changed
    file->SyncItems();
    const struct {
      std::uint32_t flags;
      std::uintptr_t id;
      QString text;
    } expect[] = {{0x500, 101, ""}, {0x500, 103, "Leave"}, {0x501, 130, "&Print"}, {0x900, 0, ""}, {0x500, 0, "Extra"}};
    // Rows with an empty expected text skip the text check, because Save's stored text carries the
    // loading padding.
    QCOMPARE(file->items().size(), std::size_t{5});
    for (int i = 0; i < 5; ++i) {
      const auto& r = *file->items()[static_cast<std::size_t>(i)];
      // The foreign popup's record has flags 0x510, not the 0x500 in its row, and its id is not
      // compared.
      if (i == 4) {
        QCOMPARE(r.flags, 0x510u);
        QCOMPARE(r.text, expect[i].text);
        continue;
      }
      QCOMPARE(r.flags, expect[i].flags);
      QCOMPARE(r.commandId, expect[i].id);
      if (!expect[i].text.isEmpty()) QCOMPARE(r.text, expect[i].text);
    }
    // The Exit record is the same object as before, so its address stays valid across the sync.
    QCOMPARE(file->items()[1].get(), exitRecord);  // the same record, kept
    QCOMPARE(live->actions()[4]->menu(), &extra);
    // The foreign popup is detached from live before the stack-owned extra is destroyed at the end
    // of the slot.
    live->removeAction(live->actions()[4]);
  }

  // Width and height are set from the static look fields, so each row sets both statics before
  // measuring.
  void measureItem() {
    CSkinMenu m;
    QVERIFY(m.LoadMenu("golden"));
    CSkinMenu* file = CSkinMenu::FromHandle(m.m_subMenus[0]);
    const QFontMetrics fm(MenuFont());
    const int tw = fm.horizontalAdvance(file->items()[3]->text);
    const struct {
      int version;
      bool classic;
      int item;
      int w, h;
    } cases[] = {{1, true, 3, tw + 33, 19}, {1, true, 2, 0, 9}, {7, false, 3, tw + 31, 22}, {7, false, 2, 0, 11},
                 {7, true, 3, tw + 33, 19}, {0, true, 3, 33, 19}};
    // Classic text items measure text width + 33 by 19, and separators 0 by 9. The XP look gives
    // width + 31 by 22, and 11 for a separator. Code 7 with a classic theme measures as classic,
    // and code 0 gives 33 without the text.
    for (const auto& c : cases) {
      CSkinMenu::WinVersionCode = c.version;
      CSkinMenu::ThemeFlag = c.classic;
      MEASUREITEMSTRUCT mis{file->items()[static_cast<std::size_t>(c.item)].get()};
      file->MeasureItem(&mis);
      QCOMPARE(mis.itemWidth, c.w);
      QCOMPARE(mis.itemHeight, c.h);
    }
    // The statics are shared by every test, so they are put back to the process values.
    CSkinMenu::WinVersionCode = 1;
    CSkinMenu::ThemeFlag = true;
    // A zeroed struct has no record pointer; MeasureItem leaves both fields at 0.
    MEASUREITEMSTRUCT none{};
    file->MeasureItem(&none);  // no record: nothing, and no crash
    QCOMPARE(none.itemWidth, 0);
    QCOMPARE(none.itemHeight, 0);
  }

  // Each golden load adds three handles (the bar and its two popups), and every way of tearing
  // down must bring the list back to before.
  void lifetimeInAnyOrder() {
    const std::vector<HMENU> before = CSkinMenu::OwnMenuHandles;
    CImageList borrowed;
    {
      CSkinMenu m;
      m.m_checkImages = &borrowed;  // the caller's
      m.m_checkImagesBorrowed = true;
      // The borrowed list lives on the stack, so loading must drop the pointer without deleting
      // it.
      QVERIFY(m.LoadMenu("golden"));  // loading destroys first: the list is forgotten
      QCOMPARE(m.m_checkImages, nullptr);
      QCOMPARE(CSkinMenu::OwnMenuHandles.size(), before.size() + 3);
      QVERIFY(m.LoadMenu("golden"));  // reload
      // A reload replaces the three handles rather than adding three more.
      QCOMPARE(CSkinMenu::OwnMenuHandles.size(), before.size() + 3);
      // An owned list on the bar, lent to its popups: deleted once, by the bar.
      m.m_checkImages = new CImageList;
      // The bar owns this list and each popup only borrows it, so the list is deleted once, by the
      // bar.
      m.m_checkImagesBorrowed = false;
      for (HMENU h : m.m_subMenus) {
        CSkinMenu::FromHandle(h)->m_checkImages = m.m_checkImages;
        CSkinMenu::FromHandle(h)->m_checkImagesBorrowed = true;
      }
      // The first DestroyMenu reports success. The second finds nothing to destroy and returns
      // false.
      QVERIFY(m.DestroyMenu());
      QVERIFY(!m.HoldsMenu());
      QVERIFY(!m.DestroyMenu());
      QCOMPARE(CSkinMenu::OwnMenuHandles, before);
      QVERIFY(m.LoadMenu("golden"));
      // A popup destroyed on its own first, then the bar.
      CSkinMenu* help = CSkinMenu::FromHandle(m.m_subMenus[1]);
      // This popup borrows the stack list, so destroying it must not delete that list.
      help->m_checkImages = &borrowed;
      help->m_checkImagesBorrowed = true;
      help->DestroyMenu();
      // Once the popup is destroyed on its own, its handle is either no longer listed as owned or
      // no longer maps to a menu.
      QVERIFY(!CSkinMenu::IsOwnMenu(m.m_subMenus[1]) || CSkinMenu::FromHandle(m.m_subMenus[1]) == nullptr);
    }  // destruction with a menu loaded
    // Leaving the scope destroys m with a menu loaded, and the handle list is back to its starting
    // contents.
    QCOMPARE(CSkinMenu::OwnMenuHandles, before);
    // The borrowed stack list was never added to or freed: it still holds no images.
    QCOMPARE(borrowed.GetImageCount(), 0);
  }
};

PALVOR_GUI_TEST_MAIN(ControlsMenuLoadTest)
#include "controls_menu_load_test.moc"
