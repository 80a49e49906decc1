// Menu images from resources: the command's place on a toolbar resource and
// 16-colour bitmaps with their greys mapped to the system colours. Every
// size read from a resource is checked against the resource before use.
#include <QFile>

#include "controls/skin_menu.h"

namespace palvor::controls {
namespace {

std::uint32_t Get16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at] | (b[at + 1] << 8));
}
std::uint32_t Get32(std::span<const std::uint8_t> b, std::size_t at) {
  return Get16(b, at) | (Get16(b, at + 2) << 16);
}
constexpr std::size_t kInfoHeader = 40;
constexpr std::int64_t kMaxSide = 4096;

}  // namespace

std::optional<QByteArray> FindMenuResource(const QString& file) {
  for (const QString& path : {CSkinMenu::TemplateFolder.isEmpty() ? QString() : CSkinMenu::TemplateFolder + "/" + file,
                              QStringLiteral(":/menus/") + file}) {
    if (path.isEmpty()) continue;
    QFile f(path);
    if (f.open(QIODevice::ReadOnly)) return f.readAll();
  }
  return std::nullopt;
}

bool FindToolbarImage(std::span<const std::uint8_t> toolbar, std::uint32_t commandId, int* index) {
  // version, width, height, count, then count ids (0: a separator).
  if (toolbar.size() < 8) return false;
  const std::size_t count = Get16(toolbar, 6);
  if (count > (toolbar.size() - 8) / 2) return false;
  int image = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t id = Get16(toolbar, 8 + 2 * i);
    if (id == 0) continue;
    if (id == commandId) {
      if (image > 0) *index = image;
      return true;
    }
    ++image;
  }
  return false;
}

bool LoadSysColorBitmap(std::span<const std::uint8_t> dib, QImage* out) {
  if (dib.size() < kInfoHeader) return false;
  const std::uint32_t headerSize = Get32(dib, 0);
  const auto width = static_cast<std::int32_t>(Get32(dib, 4));
  const auto height = static_cast<std::int32_t>(Get32(dib, 8));
  const std::uint32_t bits = Get16(dib, 14);
  const std::uint32_t compression = Get32(dib, 16);
  const std::uint32_t used = Get32(dib, 32);
  // Sixteen colours: a 4-bit bitmap with the full table, or a table of
  // exactly 16 entries at whatever depth the pixels are stored.
  if (!((used == 0 && bits == 4) || used == 16) || compression != 0) return false;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
  if (headerSize < kInfoHeader || headerSize > dib.size()) return false;
  const std::int64_t rows = height < 0 ? -static_cast<std::int64_t>(height) : height;
  if (width <= 0 || width > kMaxSide || rows == 0 || rows > kMaxSide) return false;
  const std::size_t palette = headerSize;
  const std::size_t pixels = palette + 16 * 4;
  const std::size_t stride = ((static_cast<std::size_t>(width) * bits + 31) / 32) * 4;
  if (pixels > dib.size() || stride * static_cast<std::size_t>(rows) > dib.size() - pixels) return false;
  // The four greys of the classic scheme become the system colours they stand for.
  const auto mapped = [](COLORREF c) {
    switch (c) {
      case 0x000000: return GetSysColor(COLOR_BTNTEXT);
      case 0x808080: return GetSysColor(COLOR_BTNSHADOW);
      case 0xC0C0C0: return GetSysColor(COLOR_BTNFACE);
      case 0xFFFFFF: return GetSysColor(COLOR_BTNHIGHLIGHT);
      default: return c;
    }
  };
  QRgb colours[16];
  for (int i = 0; i < 16; ++i) {
    const std::size_t at = palette + 4 * static_cast<std::size_t>(i);
    colours[i] = ToQColor(mapped(RGB(dib[at + 2], dib[at + 1], dib[at]))).rgb();
  }
  const auto expand5 = [](std::uint32_t v) { return static_cast<int>((v << 3) | (v >> 2)); };
  QImage img(width, static_cast<int>(rows), QImage::Format_RGB32);
  for (std::int64_t y = 0; y < rows; ++y) {
    const std::size_t line = pixels + stride * static_cast<std::size_t>(height < 0 ? y : rows - 1 - y);
    auto* dst = reinterpret_cast<QRgb*>(img.scanLine(static_cast<int>(y)));
    for (int x = 0; x < width; ++x) {
      const auto ux = static_cast<std::size_t>(x);
      if (bits <= 8) {
        const std::size_t bit = ux * bits;
        const unsigned shift = 8 - bits - static_cast<unsigned>(bit % 8);
        const unsigned index = (dib[line + bit / 8] >> shift) & ((1u << bits) - 1);
        if (index >= 16) return false;  // a pixel past the 16 colours of its table
        dst[x] = colours[index];
        continue;
      }
      COLORREF c = 0;
      if (bits == 16) {
        const std::uint32_t v = Get16(dib, line + 2 * ux);
        c = RGB(expand5((v >> 10) & 0x1F), expand5((v >> 5) & 0x1F), expand5(v & 0x1F));
      } else {
        const std::size_t at = line + ux * (bits / 8);
        c = RGB(dib[at + 2], dib[at + 1], dib[at]);
      }
      dst[x] = ToQColor(mapped(c)).rgb();
    }
  }
  *out = img;
  return true;
}

bool CSkinMenu::AddBitmapToImageList(CImageList& list, int resourceId) const {
  QImage image;
  if (m_iconsAreHandles) {
    const auto it = IconTable.find(resourceId);
    if (it == IconTable.end() || it->second.isNull()) return false;
    image = it->second.convertToFormat(QImage::Format_RGB32);
  } else {
    const std::optional<QByteArray> bytes = FindMenuResource(QStringLiteral("bitmap-%1.dib").arg(resourceId));
    if (!bytes) return false;
    const std::span data(reinterpret_cast<const std::uint8_t*>(bytes->constData()), static_cast<std::size_t>(bytes->size()));
    if (!LoadSysColorBitmap(data, &image) && !image.loadFromData(*bytes)) return false;
    image = image.convertToFormat(QImage::Format_RGB32);
    // Masked: the mask colour becomes the face, which is not drawn.
    const QRgb mask = ToQColor(m_useBitmapBackground ? m_bitmapBackground : GetSysColor(COLOR_BTNFACE)).rgb();
    const QRgb face = ToQColor(GetSysColor(COLOR_BTNFACE)).rgb();
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        if (image.pixel(x, y) == mask) image.setPixel(x, y, face);
  }
  // A strip of images of the icon size.
  const int n = std::max(image.width() / std::max(m_iconX, 1), 1);
  for (int i = 0; i < n; ++i) list.images.push_back(image.copy(i * m_iconX, 0, m_iconX, m_iconY));
  return true;
}

}  // namespace palvor::controls
