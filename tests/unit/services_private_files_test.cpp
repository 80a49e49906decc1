// The data and spool folders kept private (a table of modes and owners), a
// printcfg.cfg whose mode cannot be changed (another user's read-only file,
// read by an unprivileged child) that keeps its addresses, and stored files
// with names up to the 255-byte limit.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "link/notifier.h"
#include "link/print_cfg.h"
#include "platform/folders.h"
#include "services/para_copies.h"
#include "services/print_cfg_store.h"
#include "services/profiles.h"
#include "tests/unit/scoped_folders.h"

namespace palvor::services {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kOtherUser = 65534;  // nobody
constexpr gid_t kOtherGroup = 65534;

// A temporary root for one case.
class TempRoot : public test::TempFolder {
public:
  TempRoot() : TempFolder("palvor-private") {}
};
using test::ScopedEnv;

class Boxes final : public link::Notifier {
public:
  void MessageBox(std::string_view text, std::string_view caption) override {
    std::lock_guard<std::mutex> g(m_);
    shown.push_back(std::string(text) + "|" + std::string(caption));
  }
  std::mutex m_;
  std::vector<std::string> shown;
};

struct Stat {
  mode_t mode = 0;
  uid_t uid = 0;
};
Stat StatOf(const std::string& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return {};
  return {static_cast<mode_t>(st.st_mode & 07777), st.st_uid};
}

enum class Which { kData, kSpool, kConfig, kPrnlog };

// An existing folder of each kind, ours or another user's, with a mode other
// than 0700: the data and spool folders are made 0700 when they are ours and
// refused when they are not; the config folder keeps whatever it has.
TEST(PrivateFolders, ExistingFoldersAreMadePrivateOrRefused) {
  ASSERT_EQ(::geteuid(), 0u) << "the other-owner rows need root";
  const struct {
    const char* name;
    Which which;
    mode_t mode;
    bool other_owner;
    int error;       // of the folder call
    mode_t after;    // the folder's mode afterwards
  } rows[] = {
      {"data 0755", Which::kData, 0755, false, 0, 0700},
      {"data 0777", Which::kData, 0777, false, 0, 0700},
      {"data 0000", Which::kData, 0000, false, 0, 0700},
      {"data 0700", Which::kData, 0700, false, 0, 0700},
      {"spool 0777", Which::kSpool, 0777, false, 0, 0700},
      {"spool 0750", Which::kSpool, 0750, false, 0, 0700},
      {"config 0750 stays", Which::kConfig, 0750, false, 0, 0750},
      {"config of another user stays", Which::kConfig, 0755, true, 0, 0755},
      {"data of another user", Which::kData, 0777, true, EPERM, 0777},
      {"spool of another user", Which::kSpool, 0755, true, EPERM, 0755},
      {"EnsurePrnlogFolder 0777", Which::kPrnlog, 0777, false, 0, 0700},
      {"EnsurePrnlogFolder of another user", Which::kPrnlog, 0777, true, EPERM, 0777},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    TempRoot root;
    const std::string folder = root / "f";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(folder.c_str(), r.mode), 0);
    if (r.other_owner) {
      ASSERT_EQ(::chown(folder.c_str(), kOtherUser, kOtherGroup), 0);
    }
    const char* variable = r.which == Which::kSpool    ? "PALVOR_SPOOL_DIR"
                           : r.which == Which::kConfig ? "PALVOR_CONFIG_DIR"
                                                       : "PALVOR_DATA_DIR";
    std::map<std::string, std::optional<std::string>> vars = {
        {"PALVOR_DATA_DIR", root / "data"}, {"PALVOR_SPOOL_DIR", root / "spool"}, {"PALVOR_CONFIG_DIR", root / "config"}};
    vars[variable] = folder;
    ScopedEnv env(vars);
    Boxes boxes;
    link::SetNotifier(&boxes);
    int error = 0;
    switch (r.which) {
      case Which::kData: error = platform::DataFolder().error; break;
      case Which::kSpool: error = platform::SpoolFolder().error; break;
      case Which::kConfig: error = platform::ConfigFolder().error; break;
      case Which::kPrnlog: error = EnsurePrnlogFolder() == 1 ? 0 : EPERM; break;
    }
    link::SetNotifier(nullptr);
    EXPECT_EQ(error, r.error);
    EXPECT_EQ(StatOf(folder).mode, r.after);
    EXPECT_EQ(StatOf(folder).uid, r.other_owner ? kOtherUser : 0u);
    if (r.which == Which::kPrnlog && r.error != 0) {
      EXPECT_EQ(boxes.shown, std::vector<std::string>{"The data folder cannot be used: the folder " + folder +
                                                      " belongs to another user|Tip"});
    } else {
      EXPECT_TRUE(boxes.shown.empty());
    }
  }
}

// Runs body in a child process as another user; the child's exit status.
template <class Body>
int AsOtherUser(Body body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setresgid(kOtherGroup, kOtherGroup, kOtherGroup) != 0 || ::setresuid(kOtherUser, kOtherUser, kOtherUser) != 0)
      ::_exit(100);
    ::_exit(body());
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// A read-only printcfg.cfg that belongs to another user cannot be made
// writable: it is read as it is (the stored addresses, never the defaults),
// stays in place, and a new address replaces it through a rename.
TEST(PrivateFolders, APrintCfgWhoseModeCannotChangeKeepsItsAddresses) {
  ASSERT_EQ(::geteuid(), 0u) << "the file of another user needs root";
  TempRoot root;
  ASSERT_EQ(::chmod(root.path().c_str(), 0711), 0);
  const std::string data = root / "data";
  ASSERT_EQ(::mkdir(data.c_str(), 0700), 0);
  ASSERT_EQ(::chown(data.c_str(), kOtherUser, kOtherGroup), 0);
  const std::string cfg = data + "/" + link::kPrintCfgName;
  link::PrintCfgRecord rec = link::NewPrintCfgRecord();
  rec.set_address_magic(link::kAddressMagic);
  rec.set_host_ip(0x0A000001);
  rec.set_printer_ip(0x0A000002);
  rec.seal();
  std::ofstream(cfg, std::ios::binary)
      .write(reinterpret_cast<const char*>(rec.bytes.data()), static_cast<std::streamsize>(rec.bytes.size()));
  ASSERT_EQ(::chmod(cfg.c_str(), 0444), 0);  // root's file, read-only
  ScopedEnv env({{"PALVOR_DATA_DIR", data}});

  const int status = AsOtherUser([&] {
    std::uint32_t host = 0, printer = 0;
    if (GetStoredIPs(host, printer) != 1) return 1;
    if (host != 0x0A000001 || printer != 0x0A000002) return 2;
    if (::access(cfg.c_str(), F_OK) != 0) return 3;
    if (StoreIPs(0x0A000003, 0x0A000004) != 1) return 4;
    if (GetStoredIPs(host, printer) != 1 || host != 0x0A000003 || printer != 0x0A000004) return 5;
    return 0;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(StatOf(cfg).uid, kOtherUser);  // replaced by the child's own file
  EXPECT_EQ(std::distance(fs::directory_iterator(data), fs::directory_iterator{}), 1);
}

// Profiles and checksummed files with names of 249 to 255 bytes are written
// (the temporary file's name does not grow with the target's) and read back;
// no temporary file is left.
TEST(PrivateFolders, NamesUpToTheLimitCanBeSaved) {
  TempRoot root;
  ResetParaCopies();
  for (std::size_t length = 249; length <= 255; ++length) {
    SCOPED_TRACE(length);
    const std::string profile = root / (std::string(length - 4, 'p') + ".pfg");
    EXPECT_EQ(SaveParaFile(profile), 1);
    PfgProfile back{};
    EXPECT_EQ(LoadParaFile(profile, back), 1);
    const std::string nozzles = root / std::string(length, 'n');
    std::vector<std::uint8_t> buf(64, 0x5A);
    EXPECT_EQ(WriteChecksummedFile(nozzles, buf.data(), buf.size()), 1);
    std::vector<std::uint8_t> in(64, 0);
    EXPECT_EQ(ReadChecksummedFile(nozzles, in.data(), in.size()), 1);
    EXPECT_EQ(in, buf);
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(root.path()), fs::directory_iterator{}), 14);
}

}  // namespace
}  // namespace palvor::services
