// palvor-artwork OUTDIR: draws every picture of the panel into OUTDIR
// (resources/bitmap in the source tree holds the committed result).
#include <cstdio>

#include "tools/artwork/artwork.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: palvor-artwork OUTDIR\n");
    return 2;
  }
  if (!palvor::artwork::WriteAll(QString::fromLocal8Bit(argv[1]))) {
    std::fprintf(stderr, "palvor-artwork: cannot write into %s\n", argv[1]);
    return 1;
  }
  return 0;
}
