// The installed programs and libraries: `cmake --install` of this build into
// a temporary prefix, then one job printed through the installed
// libpalvor-driver.so (loaded by its plain name from the prefix, as a RIP
// does) and one through the installed palvor-serve, each against the virtual
// board in the lab. Nothing from the build tree is started.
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
