// The walk collects into a fixed 8-character buffer and refuses, rather than
// overruns, a longer collection; a count past the text's end reads as the
// terminating NUL, which is not a valid character.
#include "panel/parse_number.h"

namespace palvor::panel {
namespace {

constexpr int kCollect = 8;

}  // namespace

bool ParseUIntText(QString text, qsizetype count, std::uint32_t* value) {
  if (count <= 0) return false;
  char collected[kCollect];
  int n = 0;
  bool invalid = false;
  for (qsizetype i = 0; i < count; ++i) {
    const QChar c = i < text.size() ? text.at(i) : QChar(u'\0');
    if (c >= u'0' && c <= u'9') {
      if (n == kCollect) return false;
      collected[n++] = static_cast<char>(c.unicode());
    } else if (c == u' ') {
      if (n == 0) continue;
      if (n == kCollect) return false;
      collected[n++] = ' ';
    } else if (c == u'.') {
      if (n == 0) return false;
      break;
    } else {
      invalid = true;
    }
  }
  if (invalid) return false;
  while (n > 0 && collected[n - 1] == ' ') --n;
  if (n == 0) return count < 5;

  std::uint32_t v = 0;
  std::uint32_t scale = 1;
  bool ok = true;
  for (int i = n - 1; i >= 0; --i) {
    if (collected[i] == ' ') {
      ok = false;
      break;
    }
    v += static_cast<std::uint32_t>(collected[i] - '0') * scale;
    scale *= 10;
  }
  if (value != nullptr) *value = v;
  return ok;
}

}  // namespace palvor::panel
