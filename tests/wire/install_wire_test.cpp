// The installed programs and libraries: `cmake --install` of this build into
// a temporary prefix, then one job printed through the installed
// libpalvor-driver.so (loaded by its plain name from the prefix, as a RIP
// does), one through a C client built against the installed header and
// pkg-config file alone, and one through the installed palvor-serve, each
// against the virtual board in the lab. Nothing from the build tree is
// started or included.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "board/swath_render.h"
#include "link/print_cfg.h"
#include "link/printer_para.h"
#include "tests/helpers/rip_card.h"
#include "tests/wire/print_job_fixture.h"
#include "tests/wire/process_fixture.h"
#include "tools/rip/rip.h"

namespace palvor {
namespace {

namespace fs = std::filesystem;
using lab::Eventually;

using test::Quote;
using test::ReadAll;
using test::Shell;
using test::ShellRun;

class InstallWire : public lab::PrintJobLabTest {
protected:
  void SetUp() override {
    lab::PrintJobLabTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ShareForwardLayout4Block();
    controller_.set_renderer(&renderer_);
    char t[] = "/tmp/palvor-install-wire.XXXXXX";
    ASSERT_NE(::mkdtemp(t), nullptr);
    dir_ = t;
    prefix_ = dir_ + "/prefix";
    Install();
  }
  void TearDown() override {
    controller_.set_renderer(nullptr);
    std::error_code ec;
    fs::remove_all(dir_, ec);
    lab::PrintJobLabTest::TearDown();
  }

  // Installs this build into the prefix and checks what a user or a RIP runs.
  void Install() {
    const ShellRun r = Shell(Quote(PALVOR_CMAKE_COMMAND) + " --install " + Quote(PALVOR_BIN_DIR) + " --prefix " +
                        Quote(prefix_));
    ASSERT_EQ(r.status, 0) << r.out;
    for (const char* prog : {"palvor", "palvor-serve", "palvor-rip", "palvor-board"}) {
      const fs::path p = fs::path(prefix_) / "bin" / prog;
      ASSERT_EQ(::access(p.c_str(), X_OK), 0) << p << " not installed\n" << r.out;
    }
    for (const char* ini : {"LanguageChinese.ini", "LanguageEnglish.ini", "LanguageTraChinese.ini"})
      EXPECT_TRUE(fs::is_regular_file(fs::path(prefix_) / "share/palvor/Language" / ini)) << ini;
    lib_ = (fs::path(prefix_) / "lib").string();
    for (const std::string name : {"libpalvor-driver.so", "libpalvor-psocket.so"}) {
      // The plain name links to the soname, which links to the library.
      const fs::path plain = fs::path(lib_) / name;
      const fs::path soname = fs::path(lib_) / (name + ".1");
      ASSERT_TRUE(fs::is_symlink(plain)) << plain << "\n" << r.out;
      EXPECT_EQ(fs::read_symlink(plain), name + ".1");
      ASSERT_TRUE(fs::is_symlink(soname)) << soname;
      EXPECT_TRUE(fs::is_regular_file(soname)) << soname;
      const ShellRun elf = Shell("readelf -d " + Quote(soname.string()));
      if (elf.status == 0) {
        EXPECT_NE(elf.out.find("Library soname: [" + name + ".1]"), std::string::npos) << elf.out;
      }
    }
  }

  // The stored addresses of the lab, for the driver library in a RIP process.
  std::string WriteDataFolder() {
    const fs::path data = fs::path(dir_) / "data";
    test::WriteStoredAddresses(data, lab().host_ipv4(), lab().board_ipv4());
    return data.string();
  }

  // A grey card of 200 x 40 and the raster the RIP screens it to.
  std::string WriteCard(rip::Raster* screened) {
    const std::string card = dir_ + "/card.pgm";
    EXPECT_TRUE(test::WritePgm(card, 200, 40, [](std::uint32_t x, std::uint32_t y) { return x * 3 + y; }));
    std::string error;
    const auto img = rip::LoadImage(card, &error);
    EXPECT_TRUE(img) << error;
    if (img) *screened = rip::Screen(*img, test::CardSpec(6, 360, 720));
    return card;
  }

  // Every inked pixel of the raster came back from the board once.
  void ExpectPrintedWhole(const rip::Raster& in) {
    std::uint64_t inked = 0, rendered = 0;
    for (std::uint32_t row = 0; row < in.height; ++row)
      for (std::uint32_t p = 0; p < in.colors; ++p) {
        const std::uint8_t* l = in.line(row, p);
        for (std::uint32_t x = 0; x < in.width; ++x) inked += ((l[x / 4] >> (6 - 2 * (x % 4))) & 3) != 0;
      }
    for (std::uint32_t p = 0; p < in.colors; ++p) rendered += renderer_.canvas(static_cast<int>(p)).inked_pixels();
    ASSERT_GT(inked, 0u);
    EXPECT_EQ(rendered, inked);
    EXPECT_EQ(renderer_.max_ink(), 1);
    EXPECT_EQ(renderer_.stats().stray, 0u);
  }

  std::string dir_, prefix_, lib_;
  board::SwathRenderer renderer_;
};

TEST_F(InstallWire, TheInstalledDriverLibraryPrintsARipsJob) {
  const std::string data = WriteDataFolder();
  rip::Raster screened;
  const std::string card = WriteCard(&screened);
  // Found by its plain name on the library path, as a RIP loads it.
  const std::string cmd = "LD_LIBRARY_PATH=" + Quote(lib_) + " PALVOR_DATA_DIR=" + Quote(data) + " " +
                          Quote(prefix_ + "/bin/palvor-rip") + " " + Quote(card) +
                          " --colors 6 --xdpi 360 --ydpi 720 --driver libpalvor-driver.so";
  const ShellRun r = lab().in_host([&] { return Shell(cmd); });
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("40 rows of 6 colours printed"), std::string::npos) << r.out;
  EXPECT_EQ(CodesFrom(0), (std::vector<std::uint8_t>{3, 2, 8, 18}));
  ExpectPrintedWhole(screened);
}

// A RIP's own C program: reads a native print file (48-byte header, then the
// lines) and prints it through the driver functions. Valid C and C++.
constexpr const char* kClientSource = R"(#include <palvor/driver_api.h>
#include <stdio.h>
#include <stdlib.h>

static uint32_t u32(const unsigned char* b) {
  return (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
}
static uint32_t u16(const unsigned char* b) { return (uint32_t)b[0] | (uint32_t)b[1] << 8; }

int main(int argc, char** argv) {
  unsigned char h[48];
  PalvorJobProp job;
  unsigned char* line;
  uint32_t lines = 0, total, i;
  FILE* f = argc == 2 ? fopen(argv[1], "rb") : NULL;
  if (f == NULL || fread(h, 1, sizeof h, f) != sizeof h) return 2;
  job.Signature = u32(h);
  job.XDPI = u32(h + 4);
  job.YDPI = u32(h + 8);
  job.BytesPerLine = u32(h + 12);
  job.Height = u32(h + 16);
  job.Width = u32(h + 20);
  job.PaperWidth = u32(h + 24);
  job.Colors = u16(h + 28);
  job.Bits = u16(h + 30);
  job.Pass = u32(h + 32);
  job.VsdMode = u32(h + 36);
  job.Reserved = u32(h + 40);
  line = (unsigned char*)malloc(job.BytesPerLine);
  if (line == NULL) return 2;
  if (InitPrinter() != 1 || StartPrint(&job) != 1) return 3;
  total = job.Height * job.Colors;
  for (i = 0; i < total && fread(line, 1, job.BytesPerLine, f) == job.BytesPerLine; ++i) {
    if (PrintALine(line, job.BytesPerLine) != job.BytesPerLine) break;
    ++lines;
  }
  EndPrint();
  ClosePrint();
  free(line);
  fclose(f);
  printf("printed %u of %u lines\n", (unsigned)lines, (unsigned)total);
  return lines == total ? 0 : 4;
}
)";

TEST_F(InstallWire, ACClientBuiltFromTheInstalledHeaderAndPkgConfigPrints) {
  const fs::path header = fs::path(prefix_) / "include/palvor/driver_api.h";
  const fs::path pcdir = fs::path(lib_) / "pkgconfig";
  ASSERT_TRUE(fs::is_regular_file(header)) << header;
  ASSERT_TRUE(fs::is_regular_file(pcdir / "palvor-driver.pc")) << pcdir;
  // Only the prefix's pkg-config folder is searched.
  const std::string pc = "PKG_CONFIG_PATH= PKG_CONFIG_LIBDIR=" + Quote(pcdir.string()) + " pkg-config";
  const ShellRun flags = Shell(pc + " --cflags --libs palvor-driver");
  ASSERT_EQ(flags.status, 0) << flags.out;
  EXPECT_EQ(flags.out.find(PALVOR_SOURCE_DIR), std::string::npos) << flags.out;
  EXPECT_EQ(flags.out.find(PALVOR_BIN_DIR), std::string::npos) << flags.out;
  EXPECT_NE(flags.out.find("-lpalvor-driver"), std::string::npos) << flags.out;

  const std::string src = dir_ + "/client/rip.c";
  fs::create_directories(dir_ + "/client");
  std::ofstream(src) << kClientSource;
  // The compilers and sanitizer of this build (a library built with a
  // sanitizer needs its runtime in the program); nothing else of the build.
  const std::string cflags = "$(" + pc + " --cflags palvor-driver)";
  const std::string libs = "$(" + pc + " --libs palvor-driver)";
  const ShellRun cc = Shell("cd " + Quote(dir_ + "/client") + " && " + Quote(PALVOR_C_COMPILER) +
                            " -std=c99 -pedantic -Wall -Wextra -Werror " PALVOR_SANITIZER_FLAGS " " + cflags +
                            " rip.c -o rip " + libs);
  ASSERT_EQ(cc.status, 0) << cc.out;
  const ShellRun cxx = Shell("cd " + Quote(dir_ + "/client") + " && " + Quote(PALVOR_CXX_COMPILER) +
                             " -x c++ -std=c++17 -Wall -Wextra -Werror -fsyntax-only " + cflags + " rip.c");
  EXPECT_EQ(cxx.status, 0) << cxx.out;

  const std::string data = WriteDataFolder();
  rip::Raster screened;
  WriteCard(&screened);
  const std::vector<std::uint8_t> file = rip::BuildPrintFile(screened, test::CardSpec(6, 360, 720));
  const std::string job = dir_ + "/card.prt";
  std::ofstream(job, std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  const std::string cmd = "LD_LIBRARY_PATH=" + Quote(lib_) + " PALVOR_DATA_DIR=" + Quote(data) + " " +
                          Quote(dir_ + "/client/rip") + " " + Quote(job);
  const ShellRun r = lab().in_host([&] { return Shell(cmd); });
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("printed 240 of 240 lines"), std::string::npos) << r.out;
  EXPECT_EQ(CodesFrom(0), (std::vector<std::uint8_t>{3, 2, 8, 18}));
  ExpectPrintedWhole(screened);
}

TEST_F(InstallWire, TheInstalledServePrintsWhatTheInstalledRipSends) {
  rip::Raster screened;
  const std::string card = WriteCard(&screened);
  const std::string log = dir_ + "/serve.log";
  const std::string serve = prefix_ + "/bin/palvor-serve";
  const pid_t pid = lab().in_host([&] { return test::SpawnLogged(serve, log, dir_ + "/spool"); });
  ASSERT_GT(pid, 0);
  const bool listening = Eventually([&] { return ReadAll(log).find("receiving jobs") != std::string::npos; });
  ShellRun sent;
  if (listening) {
    const std::string cmd = Quote(prefix_ + "/bin/palvor-rip") + " " + Quote(card) +
                            " --colors 6 --xdpi 360 --ydpi 720 --tcp 127.0.0.1:9100";
    sent = lab().in_host([&] { return Shell(cmd); });
    EXPECT_TRUE(Eventually([&] { return ReadAll(log).find("print state 2") != std::string::npos; }));
  }
  ::kill(pid, SIGTERM);
  int ws = 0;
  ASSERT_EQ(::waitpid(pid, &ws, 0), pid);
  const std::string all = ReadAll(log);
  ASSERT_TRUE(listening) << all;
  EXPECT_EQ(sent.status, 0) << sent.out;
  EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0) << all;
  const auto codes = CodesFrom(0);
  const std::vector<std::uint8_t> job = {2, 8, 18};
  EXPECT_NE(std::search(codes.begin(), codes.end(), job.begin(), job.end()), codes.end()) << all;
  ExpectPrintedWhole(screened);
}

}  // namespace
}  // namespace palvor
