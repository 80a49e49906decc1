// The committed artwork: each picture has the size of its first user's template
// rectangle (1.5 x 1.625 pixels per dialog unit) or its fixed size, is compiled
// in under :/bitmap, keeps its key pixels exact, and palvor-artwork draws it
// again: the same key pixels, and every other channel within one level (Qt's
// raster engine rounds gradients and antialiased edges differently on CPUs with
// other vector units, so the PNG bytes themselves may differ by machine).
#include <algorithm>
#include <cstdlib>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include "gui_support.h"

namespace {

QString CommittedDir() { return QStringLiteral(PALVOR_SOURCE_DIR "/resources/bitmap"); }

// Empty when the two pictures are the same drawing; otherwise the first
// difference that counts.
QString Difference(const QImage& drawnImage, const QImage& committedImage, QRgb key) {
  const QImage a = drawnImage.convertToFormat(QImage::Format_RGB32);
  const QImage b = committedImage.convertToFormat(QImage::Format_RGB32);
  if (a.size() != b.size()) return QStringLiteral("size differs");
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      const bool keyMoved = (p == key) != (q == key);
      const int d = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))});
      if (keyMoved || d > 1) return QString("(%1,%2) is %3, committed %4").arg(x).arg(y).arg(p, 8, 16).arg(q, 8, 16);
    }
  }
  return {};
}

// The key of a committed picture: its top-left pixel where that is one of the
// two key colours, otherwise none.
QRgb KeyOf(const QImage& committed) {
  const QRgb corner = committed.pixel(0, 0);
  return (corner == 0xFFFFFFFFu || corner == 0xFFFF00FFu) ? corner : 0u;
}

}  // namespace

class ArtworkTest : public QObject {
  Q_OBJECT
private slots:
  void sizesFollowTheirFirstUser_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<unsigned>("key");  // 0x00RRGGBB, or 1 for none
    // Template rectangles in dialog units, converted by hand: x * 1.5, y * 1.625,
    // rounded to the nearest pixel.
    QTest::newRow("133 skin") << "133" << QSize(706, 706) << 1u;
    QTest::newRow("180 skin") << "180" << QSize(706, 706) << 1u;
    QTest::newRow("142 picture 55x29") << "142" << QSize(83, 47) << 1u;
    QTest::newRow("186 picture 55x29") << "186" << QSize(83, 47) << 1u;
    QTest::newRow("147 backing 32x19") << "147" << QSize(48, 31) << 1u;
    QTest::newRow("148 row 87x16") << "148" << QSize(131, 26) << 1u;
    QTest::newRow("150 mark 6x7") << "150" << QSize(9, 11) << 1u;
    QTest::newRow("187 mark 6x7") << "187" << QSize(9, 11) << 1u;
    QTest::newRow("143 setting 56x14") << "143" << QSize(84, 23) << 0xFFFFFFu;
    QTest::newRow("182 setting 56x14") << "182" << QSize(84, 23) << 0xFFFFFFu;
    QTest::newRow("144 save 63x20") << "144" << QSize(95, 33) << 0xFFFFFFu;
    QTest::newRow("183 save 63x20") << "183" << QSize(95, 33) << 0xFFFFFFu;
    QTest::newRow("145 connect 41x38") << "145" << QSize(62, 62) << 0xFFFFFFu;
    QTest::newRow("146 calibration 64x14") << "146" << QSize(96, 23) << 0xFFFFFFu;
    QTest::newRow("184 calibration 64x14") << "184" << QSize(96, 23) << 0xFFFFFFu;
    QTest::newRow("149 apply 51x15") << "149" << QSize(77, 24) << 0xFFFFFFu;
    QTest::newRow("159 close 13x14") << "159" << QSize(20, 23) << 0xFF00FFu;
    QTest::newRow("160 title key 13x14") << "160" << QSize(20, 23) << 0xFF00FFu;
    QTest::newRow("161 minimise 13x14") << "161" << QSize(20, 23) << 0xFF00FFu;
    QTest::newRow("155 setup maintenance 47x16") << "155" << QSize(71, 26) << 0xFFFFFFu;
    QTest::newRow("157 align backing 20x14") << "157" << QSize(30, 23) << 1u;
    QTest::newRow("158 step calc 32x11") << "158" << QSize(48, 18) << 0xFFFFFFu;
    QTest::newRow("128 icon 16") << "128_16" << QSize(16, 16) << 1u;
    QTest::newRow("128 icon 32") << "128_32" << QSize(32, 32) << 1u;
  }
  void sizesFollowTheirFirstUser() {
    QFETCH(QString, file);
    QFETCH(QSize, size);
    QFETCH(unsigned, key);
    const QImage committed(CommittedDir() + "/" + file + ".png");
    QVERIFY2(!committed.isNull(), qPrintable(file));
    QCOMPARE(committed.size(), size);
    QVERIFY(!committed.hasAlphaChannel());
    const QImage compiled(":/bitmap/" + file + ".png");
    QCOMPARE(compiled.convertToFormat(QImage::Format_RGB32), committed.convertToFormat(QImage::Format_RGB32));
    if (key == 1u) return;
    // The corners are the key, the middle is not, and no pixel is a near miss
    // of the key (no smoothing into it).
    const QRgb k = 0xFF000000u | key;
    const int w = size.width() - 1, h = size.height() - 1;
    for (QPoint p : {QPoint(0, 0), QPoint(w, 0), QPoint(0, h), QPoint(w, h)}) QCOMPARE(committed.pixel(p), k);
    QVERIFY(committed.pixel(w / 2, h / 2) != k);
    for (int y = 0; y <= h; ++y) {
      for (int x = 0; x <= w; ++x) {
        const QRgb p = committed.pixel(x, y);
        if (p == k) continue;
        const int d = std::abs(qRed(p) - qRed(k)) + std::abs(qGreen(p) - qGreen(k)) + std::abs(qBlue(p) - qBlue(k));
        QVERIFY2(d > 6, qPrintable(QString("%1 (%2,%3) is almost the key").arg(file).arg(x).arg(y)));
      }
    }
  }

  void toolRedrawsEveryFile() {
    QTemporaryDir out;
    QProcess tool;
    tool.start(QStringLiteral(PALVOR_ARTWORK_TOOL), {out.path()});
    QVERIFY(tool.waitForFinished(120000));
    QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
    QCOMPARE(tool.exitCode(), 0);
    const QStringList committed = QDir(CommittedDir()).entryList({"*.png"}, QDir::Files, QDir::Name);
    const QStringList drawn = QDir(out.path()).entryList({"*.png"}, QDir::Files, QDir::Name);
    QCOMPARE(drawn, committed);
    for (const QString& f : committed) {
      const QImage c(CommittedDir() + "/" + f), d(out.path() + "/" + f);
      QVERIFY2(!c.isNull() && !d.isNull(), qPrintable(f));
      const QString diff = Difference(d, c, KeyOf(c));
      QVERIFY2(diff.isEmpty(), qPrintable(f + ": " + diff));
    }
  }
};

PALVOR_GUI_TEST_MAIN(ArtworkTest)
#include "artwork_test.moc"
