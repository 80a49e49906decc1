// A RIP stand-in in a process of its own: loads libpalvor-driver.so with
// dlopen and drives one job through the exported functions only.
//   palvor_driver_rip <library> private-net   in a new, empty network namespace:
//                                             StartPrint must refuse the job
//   palvor_driver_rip <library> job <rows> [<colors> [<xdpi> <ydpi>]]
//                                             a whole job of <rows> raster rows of
//                                             rip_raster.h's raster (6 colours at
//                                             360 x 720 unless given)
// Prints "start=<r> close=<r>" and exits 0 when the results were as expected.
#include <dlfcn.h>
#include <sched.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tests/helpers/rip_raster.h"

namespace {

struct Job {
  std::uint32_t Signature, XDPI, YDPI, BytesPerLine, Height, Width, PaperWidth, Colors, Bits, Pass, VsdMode, Reserved;
};

template <class F>
F Sym(void* lib, const char* name) {
  return reinterpret_cast<F>(dlsym(lib, name));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <library> private-net | job <rows>\n", argv[0]);
    return 2;
  }
  const bool private_net = std::strcmp(argv[2], "private-net") == 0;
  if (private_net && ::unshare(CLONE_NEWNET) != 0) {
    std::perror("unshare");
    return 2;
  }
  void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    std::fprintf(stderr, "dlopen: %s\n", dlerror());
    return 2;
  }
  auto init = Sym<int (*)()>(lib, "InitPrinter");
  auto start = Sym<int (*)(const Job*)>(lib, "StartPrint");
  auto line = Sym<std::uint32_t (*)(const void*, std::uint32_t)>(lib, "PrintALine");
  auto end = Sym<int (*)()>(lib, "EndPrint");
  auto close = Sym<int (*)()>(lib, "ClosePrint");
  if (!init || !start || !line || !end || !close) return 2;

  Job job{0x5555, 360, 720, 200, 0, 800, 0, 6, 2, 4, 0, 0};
  auto arg = [&](int i, std::uint32_t fallback) {
    return argc > i ? static_cast<std::uint32_t>(std::strtoul(argv[i], nullptr, 10)) : fallback;
  };
  job.Height = arg(3, 0);
  job.Colors = arg(4, 6);
  job.XDPI = arg(5, 360);
  job.YDPI = arg(6, 720);
  init();
  const int s = start(&job);
  std::vector<std::uint8_t> data(job.BytesPerLine, 0);
  if (s == 1) {
    bool taken = true;
    for (std::uint32_t r = 0; r < job.Height && taken; ++r) {
      for (std::uint32_t c = 0; c < job.Colors && taken; ++c) {
        for (std::uint32_t x = 0; x < job.BytesPerLine; ++x) data[x] = palvor::test::RipRasterByte(c, r, x);
        taken = line(data.data(), job.BytesPerLine) == job.BytesPerLine;
      }
    }
    end();
  }
  const int c = close();
  std::printf("start=%d close=%d\n", s, c);
  std::fflush(stdout);
  return (private_net ? s == 0 : s == 1) && c == 1 ? 0 : 1;
}
