// palvor-menu-encode IN OUT: the text form of a menu (resources/menus/) to
// its template bytes. Used by the build.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "controls/menu_template.h"

// Takes exactly two arguments, the menu text and the output path; it exits with 2 on a usage error
// and with 1 on any read, parse or write failure.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: palvor-menu-encode IN.menu OUT.bin\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "palvor-menu-encode: cannot read %s\n", argv[1]);
    return 1;
  }
  std::stringstream text;
  // The whole file is copied through its stream buffer, so the parser sees the text as one string.
  text << in.rdbuf();
  int bad = 0;
  // When parsing fails, bad holds the number of the line it stopped at, which the message reports
  // as file:line.
  const auto bar = palvor::controls::ParseMenuText(text.str(), &bad);
  if (!bar) {
    std::fprintf(stderr, "%s:%d: not a menu line (or an empty popup)\n", argv[1], bad);
    return 1;
  }
  const auto bytes = palvor::controls::EncodeMenuTemplate(*bar);
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A failed open also leaves the stream failed, so this one check covers both the open and the
  // write.
  if (!out) {
    std::fprintf(stderr, "palvor-menu-encode: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
