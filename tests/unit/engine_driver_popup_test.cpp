// PopupOptUI: a listening panel gets "raise" and nothing is started; with no
// listener a palvor found on PATH is started once, detached and reaped; with
// neither it returns without waiting. Each case runs with its own data folder
// and PATH.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "engine/driver_popup.h"

namespace palvor::engine {
namespace {

namespace fs = std::filesystem;

class ScopedEnv {
public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

private:
  const char* name_;
  std::optional<std::string> old_;
};

class Popup : public ::testing::Test {
protected:
  void SetUp() override {
    root_ = fs::path(::testing::TempDir()) / ("palvor-popup-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "bin");
    data_.emplace("PALVOR_DATA_DIR", (root_ / "data").string());
    path_.emplace("PATH", (root_ / "bin").string());
    marker_ = root_ / "started";
  }
  void TearDown() override {
    path_.reset();
    data_.reset();
    fs::remove_all(root_);
  }

  // A palvor that records each start in the marker file.
  void InstallFakePanel() {
    const fs::path program = root_ / "bin" / "palvor";
    std::ofstream(program) << "#!/bin/sh\necho started >> '" << marker_.string() << "'\n";
    fs::permissions(program, fs::perms::owner_all);
  }
  std::string Marker() const {
    std::ifstream in(marker_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path root_;
  fs::path marker_;
  std::optional<ScopedEnv> data_;
  std::optional<ScopedEnv> path_;
};

TEST_F(Popup, ARunningPanelIsRaisedAndNothingStarts) {
  InstallFakePanel();
  const std::string path = PanelSocketPath();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(fs::path(path).filename(), "panel.sock");
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
  ASSERT_EQ(::listen(listener, 4), 0);

  EXPECT_EQ(Kest_PopupOperatorProgram(), PopupResult::kRaised);
  const int conn = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(conn, 0);
  std::string got;
  char buf[64];
  for (ssize_t n; (n = ::read(conn, buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  ::close(conn);
  ::close(listener);
  EXPECT_EQ(got, "raise");
  EXPECT_FALSE(fs::exists(marker_));
}

TEST_F(Popup, WithoutAPanelThePalvorOnPathStartsOnceDetached) {
  InstallFakePanel();
  EXPECT_EQ(Kest_PopupOperatorProgram(), PopupResult::kStarted);
  // No child of ours is left: the intermediate process was reaped and the
  // program itself belongs to no one here.
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (Marker().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(Marker(), "started\n");
}

TEST_F(Popup, WithNeitherItOnlyReports) {
  EXPECT_EQ(Kest_PopupOperatorProgram(), PopupResult::kFailed);
  // A file of that name that cannot be run is no program.
  std::ofstream(root_ / "bin" / "palvor") << "not a program\n";
  EXPECT_EQ(Kest_PopupOperatorProgram(), PopupResult::kFailed);
  EXPECT_FALSE(fs::exists(marker_));
}

}  // namespace
}  // namespace palvor::engine
