// The real popup choice: the owner-drawn sub-menu of a language menu runs at
// the given point and returns the command id of the item the operator picks,
// 0 for Escape, a position that holds no popup or a popup with nothing to
// choose. The expected ids and texts
// come from the shipped menu files.
#include <QAction>
#include <QFile>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include "gui_support.h"
#include "panel/menu_table.h"
#include "panel/prompter.h"

using namespace palvor;

namespace {

struct Item {
  std::uint32_t id;
  QString text;
};

// Items of popup position of resources/menus/<menu>.menu, read from the file.
std::vector<Item> ShippedItems(std::uint32_t menu, int position) {
  QFile f(QStringLiteral(PALVOR_SOURCE_DIR "/resources/menus/%1.menu").arg(menu));
  if (!f.open(QIODevice::ReadOnly)) return {};
  std::vector<Item> items;
  int pos = -1;
  bool inside = false;
  for (const QString& raw : QString::fromUtf8(f.readAll()).split('\n')) {
    if (!raw.startsWith(' ') && raw.startsWith("popup ")) {
      ++pos;
      inside = pos == position;
      continue;
    }
    if (!inside) continue;
    const QString line = raw.mid(2);
    if (!line.startsWith("item ")) continue;
    const int space = line.indexOf(' ', 5);
    items.push_back({line.mid(5, space - 5).toUInt(), line.mid(space + 1)});
  }
  return items;
}

}  // namespace

class PanelPopupChoiceTest : public QObject {
  Q_OBJECT
private slots:
  void choosesTheShippedItem_data() {
    QTest::addColumn<int>("menu");
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("row");  // -1: Escape
    QTest::newRow("english dir bidi") << 178 << 0 << 2;
    QTest::newRow("simplified print mode photo") << 166 << 12 << 0;
    QTest::newRow("traditional white setup last") << 189 << 5 << 6;
    QTest::newRow("english speed escape") << 178 << 15 << -1;
  }
  void choosesTheShippedItem() {
    QFETCH(int, menu);
    QFETCH(int, position);
    QFETCH(int, row);
    const auto items = ShippedItems(menu, position);
    QVERIFY(!items.empty());
    QStringList seen;
    bool popped = false;
    QTimer::singleShot(100, [&] {
      auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (!popup) return;
      popped = true;
      for (QAction* a : popup->actions()) seen << a->text();
      if (row < 0) {
        QTest::keyClick(popup, Qt::Key_Escape);
        return;
      }
      popup->setActiveAction(popup->actions().at(row));
      QTest::keyClick(popup, Qt::Key_Return);
    });
    panel::MessageBoxPrompter prompter;
    const std::uint32_t id = prompter.PopupChoice(nullptr, menu, position, QPoint(40, 60));
    QVERIFY(popped);
    QCOMPARE(seen.size(), static_cast<qsizetype>(items.size()));
    for (std::size_t k = 0; k < items.size(); ++k) QCOMPARE(seen.at(k), items[k].text);
    QCOMPARE(id, row < 0 ? 0u : items[row].id);
  }

  // The table the window takes captions from holds what the files hold.
  void menuTableMatchesTheFiles() {
    for (std::uint32_t menu : {166u, 178u, 189u}) {
      const auto table = panel::LoadMenuTable(menu);
      QCOMPARE(table.size(), std::size_t{18});
      QVERIFY(table[2].items.empty());
      for (int position : {0, 1, 3, 4, 5, 10, 12, 13, 15}) {
        const auto items = ShippedItems(menu, position);
        QVERIFY(!items.empty());
        QCOMPARE(table[position].items.size(), items.size());
        for (std::size_t k = 0; k < items.size(); ++k) {
          QCOMPARE(table[position].items[k].id, items[k].id);
          QCOMPARE(table[position].items[k].text, items[k].text);
          QCOMPARE(panel::MenuItemText(menu, items[k].id), items[k].text);
        }
      }
    }
    QCOMPARE(panel::MenuItemText(178, 1), QString());
    QVERIFY(panel::LoadMenuTable(999).empty());
  }

  void noPopupWhereNothingIs() {
    panel::MessageBoxPrompter prompter;
    guitest::ModalGuard guard;
    for (auto [menu, position] : {std::pair{178u, 2}, {178u, 18}, {166u, 40}, {999u, 0}, {189u, -1}})
      QCOMPARE(prompter.PopupChoice(nullptr, menu, position, QPoint(0, 0)), 0u);
    QCOMPARE(guard.closed, 0);
  }
};

PALVOR_GUI_TEST_MAIN(PanelPopupChoiceTest)
#include "panel_popup_choice_test.moc"
