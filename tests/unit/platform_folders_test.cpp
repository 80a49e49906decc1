// The data, config and spool folders: resolution from the environment as a
// table, creation with mode 0700, and refusal of whatever is not a plain folder
// in a folder's place. Every case runs under its own temporary root.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/folders.h"
#include "tests/unit/scoped_folders.h"

namespace palvor::platform {
namespace {

namespace fs = std::filesystem;

// A temporary root for one case.
class TempRoot : public test::TempFolder {
public:
  // Each case gets its own folder with this prefix. Table paths are joined onto it with operator/,
  // as in root / "d".
  TempRoot() : TempFolder("palvor-folders") {}
};
using test::ScopedEnv;

// Uses lstat, not stat, so a symlink reports its own mode rather than its target's. A failed call
// returns 0, which then fails the S_ISDIR check.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode;
}

// Paths below are relative to the case's root ("" = unset); "-" means the
// variable is set but empty, which counts as unset.
struct FolderCase {
  const char* name;
  // These six give the values of PALVOR_DATA_DIR, PALVOR_CONFIG_DIR, PALVOR_SPOOL_DIR,
  // XDG_DATA_HOME, XDG_CONFIG_HOME and HOME, in the order ScopedEnv sets them below.
  const char* data_env;
  const char* config_env;
  const char* spool_env;
  const char* xdg_data;
  const char* xdg_config;
  const char* home;
  // The folders expected from DataFolder, ConfigFolder and SpoolFolder, also relative to the root.
  const char* want_data;
  const char* want_config;
  const char* want_spool;
};

// An explicit variable always wins. Otherwise data is XDG_DATA_HOME/palvor, else
// HOME/.local/share/palvor, and config is XDG_CONFIG_HOME/palvor, else HOME/.config/palvor.
// Without its own variable, spool is the spool folder inside the data folder, however that was
// found.
const FolderCase kCases[] = {
    {"all set", "d", "c", "s", "xd", "xc", "h", "d", "c", "s"},
    {"only PALVOR_DATA_DIR", "d", "", "", "xd", "xc", "h", "d", "xc/palvor", "d/spool"},
    {"only PALVOR_CONFIG_DIR", "", "c", "", "xd", "xc", "h", "xd/palvor", "c", "xd/palvor/spool"},
    {"only PALVOR_SPOOL_DIR", "", "", "s", "xd", "xc", "h", "xd/palvor", "xc/palvor", "s"},
    {"none: XDG folders", "", "", "", "xd", "xc", "h", "xd/palvor", "xc/palvor", "xd/palvor/spool"},
    {"none, no XDG: home", "", "", "", "", "", "h", "h/.local/share/palvor", "h/.config/palvor",
     "h/.local/share/palvor/spool"},
    {"empty values count as unset", "-", "-", "-", "-", "-", "h", "h/.local/share/palvor",
     "h/.config/palvor", "h/.local/share/palvor/spool"},
    {"nested data folder", "a/b/d", "", "", "xd", "xc", "h", "a/b/d", "xc/palvor", "a/b/d/spool"},
};

TEST(Folders, EachVariableSetOrUnsetGivesItsPathCreated0700) {
  for (const FolderCase& c : kCases) {
    SCOPED_TRACE(c.name);
    TempRoot root;
    // "" gives nullopt (unset), "-" gives an empty string, and anything else gives an absolute
    // path under this root.
    auto value = [&](const char* v) -> std::optional<std::string> {
      if (*v == '\0') return std::nullopt;
      if (std::string(v) == "-") return std::string{};
      return root / v;
    };
    // All six variables are named in every case, so a value from the outer environment cannot
    // reach a case that expects it unset.
    ScopedEnv env({{"PALVOR_DATA_DIR", value(c.data_env)},
                   {"PALVOR_CONFIG_DIR", value(c.config_env)},
                   {"PALVOR_SPOOL_DIR", value(c.spool_env)},
                   {"XDG_DATA_HOME", value(c.xdg_data)},
                   {"XDG_CONFIG_HOME", value(c.xdg_config)},
                   {"HOME", value(c.home)}});

    // Each folder function runs here, before any check. In the nested case it must also make the
    // intermediate folders a and a/b.
    const struct {
      Folder got;
      std::string want;
    } folders[] = {{DataFolder(), root / c.want_data},
                   {ConfigFolder(), root / c.want_config},
                   {SpoolFolder(), root / c.want_spool}};
    for (const auto& f : folders) {
      EXPECT_TRUE(f.got.ok()) << f.want << ": " << f.got.error;
      EXPECT_EQ(f.got.path, f.want);
      // Checks the disk, not only the returned path. The entry must be a real directory, and
      // masking with 07777 means setuid, setgid and sticky bits must all be clear for the result
      // to equal 0700.
      const mode_t m = ModeOf(f.want);
      EXPECT_TRUE(S_ISDIR(m)) << f.want;
      EXPECT_EQ(m & 07777, 0700u) << f.want;
    }
  }
}

// ResolveFolders takes a lookup function instead of the process environment, so a plain map can
// drive it.
TEST(Folders, ResolutionIgnoresRelativeXdgAndStripsTrailingSlashes) {
  const std::map<std::string, std::string> env = {
      {"PALVOR_CONFIG_DIR", "/etc/x/"}, {"XDG_DATA_HOME", "relative/share"}, {"HOME", "/home/op"}};
  // The relative XDG_DATA_HOME is ignored, so data falls back to HOME. The trailing slash of
  // /etc/x/ is dropped.
  const FolderPaths p = ResolveFolders([&](const std::string& n) -> std::optional<std::string> {
    auto it = env.find(n);
    if (it == env.end()) return std::nullopt;
    return it->second;
  });
  EXPECT_EQ(p.data, "/home/op/.local/share/palvor");
  EXPECT_EQ(p.config, "/etc/x");
  EXPECT_EQ(p.spool, "/home/op/.local/share/palvor/spool");

  // With nothing set, the data path comes back empty, and EnsureFolder on that empty path reports
  // ENOENT.
  const FolderPaths none = ResolveFolders([](const std::string&) { return std::nullopt; });
  EXPECT_EQ(none.data, "");
  EXPECT_EQ(EnsureFolder(none.data).error, ENOENT);
}

// The config folder keeps an existing mode (the data and spool folders are
// made private: services_private_files_test).
TEST(Folders, AnExistingConfigFolderKeepsItsModeAndItsFiles) {
  TempRoot root;
  // chmod follows mkdir because the process umask may have cleared bits of the requested 0750.
  ASSERT_EQ(::mkdir((root / "d").c_str(), 0750), 0);
  ASSERT_EQ(::chmod((root / "d").c_str(), 0750), 0);
  ScopedEnv env({{"PALVOR_CONFIG_DIR", root / "d"}});
  const Folder f = ConfigFolder();
  EXPECT_TRUE(f.ok());
  // ConfigFolder accepts the existing 0750 folder and does not tighten it to 0700.
  EXPECT_EQ(ModeOf(root / "d") & 07777, 0750u);
  // file() joins a file name onto the folder's path.
  EXPECT_EQ(f.file("setting.ini"), root / "d/setting.ini");
}

TEST(Folders, ALinkOrAFileInAFoldersPlaceIsRefused) {
  TempRoot root;
  ASSERT_EQ(::mkdir((root / "elsewhere").c_str(), 0700), 0);
  // The link points at a real folder, so the refusal (ELOOP) comes from the link itself and not
  // from a missing target.
  ASSERT_EQ(::symlink((root / "elsewhere").c_str(), (root / "link").c_str()), 0);
  // Makes an empty regular file and closes it at once. Its only role is to sit where a folder is
  // expected, which gives ENOTDIR.
  ASSERT_EQ(::close(::creat((root / "plain").c_str(), 0600)), 0);

  const struct {
    const char* variable;
    const char* value;
    int error;
  } cases[] = {
      {"PALVOR_DATA_DIR", "link", ELOOP},
      {"PALVOR_CONFIG_DIR", "link", ELOOP},
      {"PALVOR_SPOOL_DIR", "link", ELOOP},
      {"PALVOR_DATA_DIR", "plain", ENOTDIR},
      {"PALVOR_SPOOL_DIR", "plain", ENOTDIR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
    // The other two variables point at unused paths under the root, so only the variable under
    // test meets the bad entry.
    std::map<std::string, std::optional<std::string>> vars = {{"PALVOR_DATA_DIR", root / "data"},
                                                              {"PALVOR_CONFIG_DIR", root / "config"},
                                                              {"PALVOR_SPOOL_DIR", root / "spool"}};
    vars[c.variable] = root / c.value;
    ScopedEnv env(vars);
    const std::string v = c.variable;
    // Calls the folder function that reads the variable under test.
    const Folder f = v == "PALVOR_DATA_DIR" ? DataFolder()
                     : v == "PALVOR_CONFIG_DIR" ? ConfigFolder()
                                                : SpoolFolder();
    EXPECT_FALSE(f.ok());
    EXPECT_EQ(f.error, c.error);
  }

  // The default spool folder lies in the data folder: a linked data folder refuses it too,
  // and nothing is created through the link.
  ScopedEnv env({{"PALVOR_DATA_DIR", root / "link"}, {"PALVOR_SPOOL_DIR", std::nullopt}});
  // With spool unset, SpoolFolder goes through the linked data folder and gets ELOOP too.
  EXPECT_EQ(SpoolFolder().error, ELOOP);
  EXPECT_FALSE(fs::exists(root / "elsewhere/spool"));
}

}  // namespace
}  // namespace palvor::platform
