// The number parser of the value edits and the two text-conversion rings.
#include <QTest>

#include <atomic>
#include <barrier>
#include <string>
#include <thread>
#include <vector>

#include "gui_support.h"
#include "panel/parse_number.h"
#include "panel/text_rings.h"

using namespace palvor::panel;

// QTest runs each private slot as a test function, feeding a slot named X the rows that X_data
// adds.
class PanelTextTest : public QObject {
  Q_OBJECT
private slots:
  // Each row gives the text, how many characters ParseUIntText may examine, its result, whether it
  // wrote the output and what it wrote. The rows pin an uneven contract: "1 2" returns false yet
  // writes 2, three or four blanks return true without writing, and five blanks return false. At
  // most eight characters count after leading blanks, so "1234567   " fails on its trailing blanks
  // while "      12345678" passes.
  void parseUIntText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("count");  // -1: the text's length
    QTest::addColumn<bool>("ok");
    QTest::addColumn<bool>("written");
    QTest::addColumn<unsigned>("value");
    QTest::newRow("12") << "12" << -1 << true << true << 12u;
    QTest::newRow("blanks around") << " 12 " << -1 << true << true << 12u;
    QTest::newRow("point ends the walk") << "12.5" << -1 << true << true << 12u;
    QTest::newRow("point and junk") << "12.x!" << -1 << true << true << 12u;
    QTest::newRow("blank between digits") << "1 2" << -1 << false << true << 2u;
    QTest::newRow("letter after") << "12a" << -1 << false << false << 0u;
    QTest::newRow("letter before") << "a12" << -1 << false << false << 0u;
    QTest::newRow("empty") << "" << -1 << false << false << 0u;
    QTest::newRow("point alone") << "." << -1 << false << false << 0u;
    QTest::newRow("minus") << "-1" << -1 << false << false << 0u;
    QTest::newRow("three blanks") << "   " << -1 << true << false << 0u;
    QTest::newRow("four blanks") << "    " << -1 << true << false << 0u;
    QTest::newRow("five blanks") << "     " << -1 << false << false << 0u;
    QTest::newRow("eight digits") << "99999999" << -1 << true << true << 99999999u;
    QTest::newRow("nine digits") << "123456789" << -1 << false << false << 0u;
    QTest::newRow("digits and blanks past 8") << "1234567 8" << -1 << false << false << 0u;
    QTest::newRow("trailing blanks past 8") << "1234567   " << -1 << false << false << 0u;
    QTest::newRow("leading blanks do not count") << "      12345678" << -1 << true << true << 12345678u;
    // A count beyond the text's length is refused outright rather than clipped to the text.
    QTest::newRow("count past the text") << "12" << 3 << false << false << 0u;
    QTest::newRow("count far past the text") << "12" << 1000 << false << false << 0u;
    // The count limits the walk, so the bad character at index 2 is never seen.
    QTest::newRow("count short of a bad char") << "12a" << 2 << true << true << 12u;
    QTest::newRow("zero count") << "12" << 0 << false << false << 0u;
    QTest::newRow("full-width digit") << QString::fromUtf8("１2") << -1 << false << false << 0u;
  }
  void parseUIntText() {
    QFETCH(QString, text);
    QFETCH(int, count);
    QFETCH(bool, ok);
    QFETCH(bool, written);
    QFETCH(unsigned, value);
    // No text of at most eight digits can produce this value, so finding it afterwards proves the
    // parser left the output alone.
    constexpr std::uint32_t kUntouched = 0xDEADBEEF;
    std::uint32_t v = kUntouched;
    // A count of -1 stands for the whole text.
    QCOMPARE(ParseUIntText(text, count < 0 ? text.size() : count, &v), ok);
    if (written) QCOMPARE(v, value);
    else QCOMPARE(v, kUntouched);
  }

  // Each ring gets its first result and then kRingSlots - 1 more calls, so together they make
  // twice that many; both first results surviving shows that a result outlives at least kRingSlots
  // - 1 later calls on its own ring and that the two rings do not share slots.
  void ringResultSurvivesNineConversions() {
    const char16_t* wide = AnsiToWideRing("first");
    const char* narrow = WideToAnsiRing(u"erste");
    for (int i = 0; i < kRingSlots - 1; ++i) {
      // The temporary string lives until the end of this statement, long enough for the conversion
      // to read it.
      AnsiToWideRing(std::to_string(i).c_str());
      WideToAnsiRing(u"x");
    }
    QCOMPARE(std::u16string(wide), std::u16string(u"first"));
    QCOMPARE(std::string(narrow), std::string("erste"));
  }

  // The narrow side is UTF-8, as the comparisons with QString::fromUtf8 show, and Chinese text
  // must survive the trip to UTF-16 and back unchanged.
  void ringChineseRoundTripAndBadBytes() {
    const char* zh = "打印机空闲吗？繁體";
    const char16_t* wide = AnsiToWideRing(zh);
    QCOMPARE(QString::fromUtf16(wide), QString::fromUtf8(zh));
    QCOMPARE(std::string(WideToAnsiRing(wide)), std::string(zh));
    // The literal is split so that b is not read as part of the hex escape; the stray 0xFF byte
    // must come out as U+FFFD.
    QCOMPARE(std::u16string(AnsiToWideRing("a\xFF" "b")), std::u16string(u"a\uFFFDb"));
    // std::string stops at the first NUL, so this checks the text up to the embedded NUL.
    QCOMPARE(std::string(WideToAnsiRing(std::u16string_view(u"a\0b", 3))), std::string("a"));
  }

  void ringsFromTwoThreads() {
    // The threads convert in lockstep: between one thread's conversion and its
    // read the other makes exactly one conversion, well inside the ring's nine.
    std::atomic<int> bad{0};
    // The first wait puts both threads' conversions before either reads; the second keeps both
    // reads ahead of the next round's conversions.
    std::barrier step(2);
    auto worker = [&bad, &step](int id) {
      for (int i = 0; i < 2000; ++i) {
        // Thread id and round make every string distinct, and the CJK character needs a multibyte
        // conversion, so a result read from the other thread's slot cannot match.
        const std::string s = "t" + std::to_string(id) + "-" + std::to_string(i) + "-字";
        const char16_t* w = AnsiToWideRing(s.c_str());
        const char* n = WideToAnsiRing(QString::fromStdString(s).toStdU16String());
        step.arrive_and_wait();
        // Both threads bump the atomic counter, so one failing comparison anywhere shows in the
        // final check.
        if (QString::fromUtf16(w).toStdString() != s) ++bad;
        if (std::string(n) != s) ++bad;
        step.arrive_and_wait();
      }
    };
    std::thread a(worker, 1), b(worker, 2);
    a.join();
    b.join();
    QCOMPARE(bad.load(), 0);
  }
};

PALVOR_GUI_TEST_MAIN(PanelTextTest)
#include "panel_text_test.moc"
