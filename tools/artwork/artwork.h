// The panel's artwork, drawn here with QPainter: skins, pictures, button faces
// and the window icon. Each entry has the size of the first control that shows
// it (dialog units of its template at 1.5 x 1.625 pixels per unit) or a fixed
// pixel size. Pictures are opaque RGB; button faces carry a key colour
// (white or magenta) whose pixels are exact, with no smoothing into the key.
#pragma once
#include <QImage>
#include <QString>

#include <vector>

namespace palvor::artwork {

struct ArtSize {
  int width;
  int height;
};

// Dialog units to pixels, rounded to the nearest pixel (halves up).
constexpr int DuToPxX(int du) { return (du * 6 + 2) / 4; }
constexpr int DuToPxY(int du) { return (du * 13 + 4) / 8; }

struct ArtEntry {
  QString file;      // name under resources/bitmap
  ArtSize size;      // pixels
  unsigned key;      // 0x00RRGGBB key colour, or kNoKey
};
inline constexpr unsigned kNoKey = 0xFFFFFFFFu;

// Every picture, in a fixed order.
std::vector<ArtEntry> ArtTable();
// Draws one entry.
QImage Draw(const ArtEntry& e);
// Writes every entry into dir; false when a file could not be written.
bool WriteAll(const QString& dir);

}  // namespace palvor::artwork
