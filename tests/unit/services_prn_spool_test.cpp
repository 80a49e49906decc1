// The spool folder's room (a table worked by hand), what it counts as used,
// which files are jobs left by an earlier run and in what order, and the
// check a program makes of the folder before it takes jobs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "services/prn_spool.h"
#include "tests/unit/prn_fixture.h"

namespace palvor::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(PrnSpool, RoomIsTheLimitLessTheFolderAndAtMostHalfTheFreeSpace) {
  struct Row {
    std::uint64_t used, free, limit, room;
  };
  const std::uint64_t kMax = UINT64_MAX;
  const Row rows[] = {
      {0, 1000, 400, 400},       // the limit
      {100, 1000, 400, 300},     // less what is there
      {400, 1000, 400, 0},       // full
      {500, 1000, 400, 0},       // past the limit already (a smaller setting)
      {0, 600, 10000, 300},      // half the free space
      {0, 601, 10000, 300},      // rounded down
      {9000, 600, 10000, 300},   // the smaller of the two
      {9900, 600, 10000, 100},
      {0, 0, 10000, 0},          // a full disk
      {0, kMax, kMax, kMax / 2},
      {kMax, kMax, kMax, 0},
  };
  for (const Row& r : rows)
    EXPECT_EQ(services::SpoolRoom(r.used, r.free, r.limit), r.room) << r.used << " " << r.free << " " << r.limit;
}

class PrnSpoolFolder : public ::testing::Test {
protected:
  std::string Put(const std::string& name, std::size_t bytes, std::chrono::seconds age) {
    const std::string p = dir_.file(name);
    WriteBytes(p, std::vector<std::uint8_t>(bytes, 3));
    fs::last_write_time(p, now_ - age);
    return p;
  }
  TempDir dir_;
  const fs::file_time_type now_ = fs::file_time_type::clock::now();
};

// Only regular files count (a link's target and a folder do not); only
// tmp<n>.prt files of this user are jobs, oldest first, then by n.
TEST_F(PrnSpoolFolder, UsedBytesAndLeftoverJobs) {
  const std::string a = Put("tmp10.prt", 100, 5s);
  const std::string b = Put("tmp2.prt", 10, 5s);
  const std::string c = Put("tmp1.prt", 1000, 9s);
  Put("tmp.prt", 1, 1s);
  Put("tmpx.prt", 1, 1s);
  Put("tmp3.prt.bak", 1, 1s);
  Put("TMP4.prt", 1, 1s);
  Put("tmp-1.prt", 1, 1s);
  const std::string other = Put("tmp8.prt", 7, 1s);
  ASSERT_EQ(::chown(other.c_str(), 65534, 65534), 0);
  fs::create_directories(dir_.file("tmp6.prt"));
  const std::string target = dir_.file("big");
  ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
  WriteBytes(target + "/x", std::vector<std::uint8_t>(5000, 1));
  fs::create_symlink(target + "/x", dir_.file("tmp7.prt"));

  EXPECT_EQ(services::SpoolLeftovers(dir_.path()), (std::vector<std::string>{c, b, a}));
  const services::SpoolSpace s = services::MeasureSpool(dir_.path());
  EXPECT_EQ(s.error, 0);
  EXPECT_EQ(s.used, 100u + 10u + 1000u + 5u + 7u);
  EXPECT_GT(s.free, 0u);
  EXPECT_NE(services::MeasureSpool(dir_.file("none")).error, 0);
  EXPECT_TRUE(services::SpoolLeftovers(dir_.file("none")).empty());
}

// A folder that can be used is left as it was; one of another user, a plain
// file or a link in its place is refused with the reason.
TEST_F(PrnSpoolFolder, TheCheckBeforeJobsAreTaken) {
  const std::string good = dir_.file("good");
  std::string why;
  EXPECT_TRUE(services::CheckSpoolFolder(good, &why)) << why;
  EXPECT_TRUE(fs::is_directory(good));
  EXPECT_TRUE(fs::is_empty(good));

  const std::string theirs = dir_.file("theirs");
  ASSERT_EQ(::mkdir(theirs.c_str(), 0700), 0);
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  const std::string file = Put("file", 3, 0s);
  fs::create_symlink(good, dir_.file("link"));
  const struct {
    std::string dir, why;
  } rows[] = {
      {theirs, "the folder " + theirs + " belongs to another user"},
      {file, file + " is not a folder"},
      {dir_.file("link"), "the folder " + dir_.file("link") + " is a symbolic link"},
  };
  for (const auto& r : rows) {
    why.clear();
    EXPECT_FALSE(services::CheckSpoolFolder(r.dir, &why)) << r.dir;
    EXPECT_EQ(why, r.why);
  }
}

}  // namespace
}  // namespace palvor::test
