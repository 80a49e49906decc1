// Named locks and port slots across threads and processes. Every test runs with
// its own temporary lock folder. Other processes are the palvor_slot_holder
// helper, which holds a slot (or a named lock) until its stdin closes.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/named_lock.h"
#include "tests/unit/scoped_folders.h"

extern char** environ;

namespace palvor::platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Long enough that a lock that should block has had every chance to be taken.
constexpr auto kStillBlocked = 150ms;
constexpr auto kGenerous = 5s;

// A temporary lock folder, PALVOR_LOCK_DIR while it lives.
class TempLockDir {
public:
  const std::string& path() const { return dir_.path(); }

private:
  test::TempFolder dir_{"palvor-locks"};
  test::ScopedEnv env_{{{"PALVOR_LOCK_DIR", dir_.path()}}};
};

// One palvor_slot_holder process: its stdin is ours to close, its stdout a pipe.
class Holder {
public:
  explicit Holder(std::vector<std::string> args = {}) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    const std::string program = std::string(PALVOR_HELPER_DIR) + "/palvor_slot_holder";
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = ::posix_spawn(&pid_, program.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    if (rc != 0) {
      pid_ = -1;
      throw std::runtime_error("cannot start " + program);
    }
  }
  ~Holder() {
    close_stdin();
    if (pid_ > 0 && !wait_exit(kGenerous)) kill_hard();
    if (stdout_ >= 0) ::close(stdout_);
  }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

  // The first line the helper prints ("slot N", "locked NAME"), "" on time-out.
  std::string first_line() {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + kGenerous;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{stdout_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char c;
      if (::read(stdout_, &c, 1) != 1) break;
      if (c == '\n') return line;
      line += c;
    }
    return line;
  }
  void close_stdin() {
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
  }
  bool wait_exit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (pid_ > 0) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return true;
      }
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }
  void kill_hard() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
};

// Takes lock on another thread; the future is ready once it holds it.
std::future<bool> lock_async(NamedLock& lock) {
  return std::async(std::launch::async, [&lock] { return lock.lock(); });
}

class PlatformNamedLock : public ::testing::Test {
protected:
  TempLockDir dir_;
};

TEST_F(PlatformNamedLock, LockFolderAndFileNames) {
  EXPECT_EQ(lock_dir(), dir_.path());
  EXPECT_EQ(lock_file_path("Global//DrummelPorts1"), dir_.path() + "/Global__DrummelPorts1.lock");
  EXPECT_EQ(lock_file_path("a\\b/c"), dir_.path() + "/a_b_c.lock");

  NamedLock l("Global//DrummelPorts7");
  ASSERT_TRUE(l.lock());
  struct stat st {};
  ASSERT_EQ(::stat((dir_.path() + "/Global__DrummelPorts7.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u);
  l.unlock();

  // A missing folder is made, world-writable with the sticky bit.
  const std::string nested = dir_.path() + "/run/lock/palvor";
  ::setenv("PALVOR_LOCK_DIR", nested.c_str(), 1);
  EXPECT_EQ(lock_dir(), nested);
  ASSERT_EQ(::stat(nested.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 01777u);
}

TEST_F(PlatformNamedLock, ExcludesAnotherHolderUntilReleased) {
  // Two objects of one name (as two callers would have), and one object shared
  // by two threads: in both cases the second waits for the first.
  NamedLock first("DrummelWPCAPLock");
  NamedLock second("DrummelWPCAPLock");
  ASSERT_TRUE(first.lock());
  auto other = lock_async(second);
  EXPECT_EQ(other.wait_for(kStillBlocked), std::future_status::timeout);
  first.unlock();
  ASSERT_EQ(other.wait_for(kGenerous), std::future_status::ready);
  EXPECT_TRUE(other.get());

  auto back = lock_async(first);
  EXPECT_EQ(back.wait_for(kStillBlocked), std::future_status::timeout);
  second.unlock();
  ASSERT_EQ(back.wait_for(kGenerous), std::future_status::ready);
  EXPECT_TRUE(back.get());

  auto shared = lock_async(first);  // the same object from a second thread
  EXPECT_EQ(shared.wait_for(kStillBlocked), std::future_status::timeout);
  first.unlock();
  ASSERT_EQ(shared.wait_for(kGenerous), std::future_status::ready);
  EXPECT_TRUE(shared.get());
  first.unlock();
  first.unlock();  // not held: nothing happens
  EXPECT_TRUE(first.lock());
  first.unlock();
}

TEST_F(PlatformNamedLock, ExcludesAnotherProcessAndIsFreedWhenItDies) {
  for (const bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "holder killed" : "holder lets go");
    Holder holder({"--lock", "DrummelPortsMutex"});
    ASSERT_EQ(holder.first_line(), "locked DrummelPortsMutex");
    NamedLock mine("DrummelPortsMutex");
    auto got = lock_async(mine);
    EXPECT_EQ(got.wait_for(kStillBlocked), std::future_status::timeout);
    if (killed) {
      holder.kill_hard();
    } else {
      holder.close_stdin();
    }
    ASSERT_EQ(got.wait_for(kGenerous), std::future_status::ready);
    EXPECT_TRUE(got.get());
    mine.unlock();
  }
}

TEST_F(PlatformNamedLock, LockFailsWhenTheFileCannotBeMade) {
  ::setenv("PALVOR_LOCK_DIR", "/proc/palvor-no-such-folder", 1);
  NamedLock l("DrummelWPCAPLock");
  EXPECT_FALSE(l.lock());
  EXPECT_EQ(PortSlot::reserve().slot(), 0);
}

TEST_F(PlatformNamedLock, PortSlotsInOneProcess) {
  PortSlot a = PortSlot::reserve();
  PortSlot b = PortSlot::reserve();
  EXPECT_EQ(a.slot(), 1);
  EXPECT_EQ(b.slot(), 2);
  a.release();
  EXPECT_EQ(a.slot(), 0);
  PortSlot c = PortSlot::reserve();
  EXPECT_EQ(c.slot(), 1);

  PortSlot moved = std::move(b);  // the slot goes with the object
  EXPECT_EQ(moved.slot(), 2);
  EXPECT_EQ(b.slot(), 0);
  b.release();  // releasing an empty slot frees nothing
  EXPECT_EQ(PortSlot::reserve().slot(), 3);  // (and is released again at once)
  moved = PortSlot{};
  EXPECT_EQ(PortSlot::reserve().slot(), 2);
}

TEST_F(PlatformNamedLock, AllSlotsTakenGivesSlotZero) {
  std::vector<PortSlot> slots;
  for (int n = 1; n <= 255; ++n) {
    slots.push_back(PortSlot::reserve());
    ASSERT_EQ(slots.back().slot(), n);
  }
  EXPECT_EQ(PortSlot::reserve().slot(), 0);
  slots[99].release();
  EXPECT_EQ(PortSlot::reserve().slot(), 100);
}

TEST_F(PlatformNamedLock, PortSlotsAcrossProcesses) {
  for (const bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "first holder killed" : "first holder exits");
    auto first = std::make_unique<Holder>();
    ASSERT_EQ(first->first_line(), "slot 1");
    Holder second;
    ASSERT_EQ(second.first_line(), "slot 2");
    EXPECT_EQ(PortSlot::reserve().slot(), 3);  // this process sees both taken

    if (killed) {
      first->kill_hard();
    } else {
      first->close_stdin();
      ASSERT_TRUE(first->wait_exit(kGenerous));
    }
    Holder third;
    EXPECT_EQ(third.first_line(), "slot 1");
  }
}

}  // namespace
}  // namespace palvor::platform
