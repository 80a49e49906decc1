// Each picture is painted smoothly on a transparent layer and then laid onto
// its key colour with a hard edge: a pixel at least half covered takes the
// layer's colour over a dark rim tone, any other pixel is exactly the key. A
// drawn pixel that happens to equal the key is moved one step off it.
#include "tools/artwork/artwork.h"

#include <QDir>
#include <QFile>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <algorithm>

namespace palvor::artwork {
namespace {

constexpr unsigned kWhite = 0xFFFFFF;
constexpr unsigned kMagenta = 0xFF00FF;

ArtEntry Du(const char* name, int w, int h, unsigned key) {
  return {QString::fromLatin1(name), {DuToPxX(w), DuToPxY(h)}, key};
}
ArtEntry Px(const char* name, int w, int h, unsigned key) { return {QString::fromLatin1(name), {w, h}, key}; }

QImage Layer(ArtSize s) {
  QImage img(s.width, s.height, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  return img;
}

// Lays the layer onto the key colour (or onto an opaque ground when there is no key).
QImage Flatten(const QImage& layer, unsigned key, QColor ground) {
  const QImage src = layer.convertToFormat(QImage::Format_ARGB32);
  QImage out(src.size(), QImage::Format_RGB32);
  const QRgb rim = qRgb(40, 44, 52);
  const QRgb keyPx = qRgb((key >> 16) & 0xFF, (key >> 8) & 0xFF, key & 0xFF);
  for (int y = 0; y < src.height(); ++y) {
    const auto* in = reinterpret_cast<const QRgb*>(src.constScanLine(y));
    auto* o = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < src.width(); ++x) {
      const QRgb p = in[x];
      const int a = qAlpha(p);
      if (key != kNoKey) {
        if (a < 128) {
          o[x] = keyPx;
          continue;
        }
        const auto mix = [a](int c, int r) { return (c * a + r * (255 - a)) / 255; };
        QRgb v = qRgb(mix(qRed(p), qRed(rim)), mix(qGreen(p), qGreen(rim)), mix(qBlue(p), qBlue(rim)));
        if ((v & 0xFFFFFF) == (keyPx & 0xFFFFFF)) v = qRgb(qRed(v) - 1, qGreen(v), qBlue(v) > 0 ? qBlue(v) - 1 : 0);
        o[x] = v;
      } else {
        const auto mix = [a](int c, int g) { return (c * a + g * (255 - a)) / 255; };
        o[x] = qRgb(mix(qRed(p), ground.red()), mix(qGreen(p), ground.green()), mix(qBlue(p), ground.blue()));
      }
    }
  }
  return out;
}

// A rounded button face with a top light and a colour body.
QImage ButtonFace(ArtSize s, QColor top, QColor bottom, unsigned key) {
  QImage l = Layer(s);
  QPainter p(&l);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r(0.5, 0.5, s.width - 1.0, s.height - 1.0);
  const qreal radius = std::min(s.height, s.width) * 0.45;
  QLinearGradient g(0, 0, 0, s.height);
  g.setColorAt(0, top);
  g.setColorAt(1, bottom);
  p.setPen(QPen(bottom.darker(160), 1));
  p.setBrush(g);
  p.drawRoundedRect(r, radius, radius);
  QLinearGradient shine(0, 0, 0, s.height / 2.0);
  shine.setColorAt(0, QColor(255, 255, 255, 110));
  shine.setColorAt(1, QColor(255, 255, 255, 0));
  p.setPen(Qt::NoPen);
  p.setBrush(shine);
  p.drawRoundedRect(QRectF(2, 1.5, s.width - 4.0, s.height / 2.0), radius * 0.8, radius * 0.8);
  p.end();
  return Flatten(l, key, Qt::black);
}

// The round Connect key: a disc with a ring.
QImage ConnectKey(ArtSize s) {
  QImage l = Layer(s);
  QPainter p(&l);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r(1, 1, s.width - 2.0, s.height - 2.0);
  QRadialGradient g(r.center() - QPointF(s.width * 0.15, s.height * 0.2), s.width * 0.7);
  g.setColorAt(0, QColor(120, 200, 255));
  g.setColorAt(1, QColor(16, 70, 140));
  p.setPen(QPen(QColor(10, 40, 90), 2));
  p.setBrush(g);
  p.drawEllipse(r);
  p.setPen(QPen(QColor(200, 235, 255, 160), 2));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(r.adjusted(6, 6, -6, -6));
  p.end();
  return Flatten(l, kWhite, Qt::black);
}

// The small title-bar keys on magenta: a disc with a symbol.
QImage TitleKey(ArtSize s, int symbol, QColor body) {
  QImage l = Layer(s);
  QPainter p(&l);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal d = std::min(s.width, s.height) - 2.0;
  const QRectF r((s.width - d) / 2, (s.height - d) / 2, d, d);
  QRadialGradient g(r.center() - QPointF(d * 0.2, d * 0.2), d);
  g.setColorAt(0, body.lighter(150));
  g.setColorAt(1, body.darker(130));
  p.setPen(QPen(body.darker(200), 1));
  p.setBrush(g);
  p.drawEllipse(r);
  p.setPen(QPen(QColor(250, 250, 250), 2, Qt::SolidLine, Qt::RoundCap));
  const QPointF c = r.center();
  const qreal k = d * 0.22;
  if (symbol == 0) {  // close
    p.drawLine(c + QPointF(-k, -k), c + QPointF(k, k));
    p.drawLine(c + QPointF(-k, k), c + QPointF(k, -k));
  } else if (symbol == 2) {  // minimise
    p.drawLine(c + QPointF(-k, k * 0.6), c + QPointF(k, k * 0.6));
  }
  p.end();
  return Flatten(l, kMagenta, Qt::black);
}

// The round skin of the main window.
QImage Skin(ArtSize s, bool online) {
  QImage l = Layer(s);
  QPainter p(&l);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillRect(l.rect(), QColor(30, 34, 40));
  const QRectF face(3, 3, s.width - 6.0, s.height - 6.0);
  QRadialGradient g(face.center() - QPointF(80, 120), s.width * 0.75);
  g.setColorAt(0, online ? QColor(214, 232, 246) : QColor(226, 226, 226));
  g.setColorAt(1, online ? QColor(96, 142, 184) : QColor(140, 140, 146));
  p.setPen(QPen(QColor(50, 56, 66), 6));
  p.setBrush(g);
  p.drawEllipse(face);
  p.setPen(QPen(online ? QColor(40, 110, 180, 140) : QColor(90, 90, 96, 140), 3));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(face.adjusted(22, 22, -22, -22));
  p.setPen(QPen(QColor(255, 255, 255, 90), 2));
  p.drawArc(face.adjusted(40, 40, -40, -40), 30 * 16, 120 * 16);
  p.end();
  return Flatten(l, kNoKey, QColor(30, 34, 40));
}

// The connection picture: two plugs, joined when online.
QImage Connection(ArtSize s, bool online) {
  QImage l = Layer(s);
  QPainter p(&l);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillRect(l.rect(), online ? QColor(186, 214, 236) : QColor(206, 206, 206));
  const QColor c = online ? QColor(30, 150, 60) : QColor(170, 40, 40);
  p.setPen(QPen(c, 4, Qt::SolidLine, Qt::RoundCap));
  const qreal y = s.height / 2.0;
  const qreal gap = online ? 0 : s.width * 0.12;
  p.drawLine(QPointF(6, y), QPointF(s.width / 2.0 - gap, y));
  p.drawLine(QPointF(s.width / 2.0 + gap, y), QPointF(s.width - 6.0, y));
  p.setBrush(c);
  p.setPen(Qt::NoPen);
  p.drawRoundedRect(QRectF(s.width / 2.0 - gap - 10, y - 7, 10, 14), 2, 2);
  p.drawRoundedRect(QRectF(s.width / 2.0 + gap, y - 7, 10, 14), 2, 2);
  p.end();
  return Flatten(l, kNoKey, Qt::black);
}

// A flat field with a sunken rim (value and address backings).
QImage Field(ArtSize s, QColor fill) {
  QImage l = Layer(s);
  QPainter p(&l);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillRect(l.rect(), fill.darker(140));
  p.setPen(QPen(fill.darker(220), 1));
  p.setBrush(fill);
  p.drawRoundedRect(QRectF(1.5, 1.5, s.width - 3.0, s.height - 3.0), 3, 3);
  p.end();
  return Flatten(l, kNoKey, Qt::black);
}

// The end mark of a painted group frame: a small triangle.
QImage EndMark(ArtSize s, bool online) {
  QImage l = Layer(s);
  QPainter p(&l);
  p.fillRect(l.rect(), online ? QColor(186, 214, 236) : QColor(206, 206, 206));
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(128, 128, 128));
  p.drawPolygon(QPolygonF({QPointF(0, 0), QPointF(s.width, 0), QPointF(s.width / 2.0, s.height)}));
  p.end();
  return Flatten(l, kNoKey, Qt::black);
}

// The window icon: a printer carriage over a sheet.
QImage Icon(int size) {
  QImage l = Layer({size, size});
  QPainter p(&l);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal u = size / 16.0;
  p.fillRect(l.rect(), QColor(24, 60, 110));
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(245, 245, 245));
  p.drawRect(QRectF(3 * u, 7 * u, 10 * u, 7 * u));
  p.setBrush(QColor(0, 170, 220));
  p.drawRect(QRectF(2 * u, 3 * u, 12 * u, 3 * u));
  p.setBrush(QColor(230, 0, 126));
  p.drawRect(QRectF(5 * u, 9 * u, 2 * u, 3 * u));
  p.setBrush(QColor(250, 210, 0));
  p.drawRect(QRectF(9 * u, 9 * u, 2 * u, 3 * u));
  p.end();
  return Flatten(l, kNoKey, Qt::black);
}

}  // namespace

std::vector<ArtEntry> ArtTable() {
  return {
      Px("133.png", 706, 706, kNoKey),  // skin, connected
      Px("180.png", 706, 706, kNoKey),  // skin, offline
      Du("142.png", 55, 29, kNoKey),    // connection picture, connected
      Du("186.png", 55, 29, kNoKey),    // connection picture, offline
      Du("147.png", 32, 19, kNoKey),    // backing of a value edit
      Du("148.png", 87, 16, kNoKey),    // background of an address row
      Du("150.png", 6, 7, kNoKey),      // end mark of a group frame, connected
      Du("187.png", 6, 7, kNoKey),      // end mark, offline
      Du("143.png", 56, 14, kWhite),    // setting button, connected
      Du("182.png", 56, 14, kWhite),    // setting button, offline
      Du("144.png", 63, 20, kWhite),    // Save and setup buttons, connected
      Du("183.png", 63, 20, kWhite),    // the same, offline
      Du("145.png", 41, 38, kWhite),    // Connect
      Du("146.png", 64, 14, kWhite),    // calibration buttons, connected
      Du("184.png", 64, 14, kWhite),    // the same, offline
      Du("149.png", 51, 15, kWhite),    // Apply
      Du("159.png", 13, 14, kMagenta),  // close
      Du("160.png", 13, 14, kMagenta),  // title-bar key without action
      Du("161.png", 13, 14, kMagenta),  // minimise
      Du("152.png", 56, 13, kWhite),    // setup panel: Save
      Du("153.png", 59, 13, kWhite),    // setup panel: origin, lamps, Load Para.
      Du("154.png", 67, 13, kWhite),    // setup panel: hidden key
      Du("155.png", 47, 16, kWhite),    // setup panel: maintenance, Home, keypad stops
      Du("156.png", 24, 10, kWhite),    // setup panel: the four jog keys
      Du("169.png", 53, 19, kNoKey),    // setup panel: backing of a value edit
      Px("128_16.png", 16, 16, kNoKey), // window icon
      Px("128_32.png", 32, 32, kNoKey),
  };
}

QImage Draw(const ArtEntry& e) {
  const QString id = e.file.section('.', 0, 0);
  const ArtSize s = e.size;
  const QColor blueTop(120, 180, 230), blueBottom(30, 90, 160);
  const QColor greyTop(200, 200, 204), greyBottom(110, 110, 118);
  if (id == "133") return Skin(s, true);
  if (id == "180") return Skin(s, false);
  if (id == "142") return Connection(s, true);
  if (id == "186") return Connection(s, false);
  if (id == "147") return Field(s, QColor(60, 70, 84));
  if (id == "148") return Field(s, QColor(70, 82, 98));
  if (id == "150") return EndMark(s, true);
  if (id == "187") return EndMark(s, false);
  if (id == "143" || id == "146") return ButtonFace(s, blueTop, blueBottom, e.key);
  if (id == "182" || id == "184") return ButtonFace(s, greyTop, greyBottom, e.key);
  if (id == "144") return ButtonFace(s, QColor(110, 200, 140), QColor(20, 110, 60), e.key);
  if (id == "183") return ButtonFace(s, QColor(190, 190, 196), QColor(96, 96, 104), e.key);
  if (id == "145") return ConnectKey(s);
  if (id == "149") return ButtonFace(s, QColor(250, 190, 110), QColor(180, 90, 20), e.key);
  if (id == "159") return TitleKey(s, 0, QColor(200, 50, 50));
  if (id == "160") return TitleKey(s, 1, QColor(200, 170, 40));
  if (id == "161") return TitleKey(s, 2, QColor(50, 160, 70));
  if (id == "152") return ButtonFace(s, QColor(110, 200, 140), QColor(20, 110, 60), e.key);
  if (id == "153") return ButtonFace(s, QColor(250, 190, 110), QColor(180, 90, 20), e.key);
  if (id == "154") return ButtonFace(s, greyTop, greyBottom, e.key);
  if (id == "155") return ButtonFace(s, QColor(140, 160, 230), QColor(50, 60, 150), e.key);
  if (id == "156") return ButtonFace(s, QColor(120, 210, 220), QColor(20, 120, 140), e.key);
  if (id == "169") return Field(s, QColor(60, 70, 84));
  if (id == "128_16") return Icon(16);
  if (id == "128_32") return Icon(32);
  return {};
}

bool WriteAll(const QString& dir) {
  QDir().mkpath(dir);
  for (const ArtEntry& e : ArtTable()) {
    QImage img = Draw(e);
    if (img.isNull()) return false;
    img.setDotsPerMeterX(3780);  // 96 dpi, fixed so the files do not depend on the screen
    img.setDotsPerMeterY(3780);
    if (!img.save(dir + "/" + e.file, "PNG")) return false;
  }
  return true;
}

}  // namespace palvor::artwork
