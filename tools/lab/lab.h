// The lab: private network namespaces joined by veth pairs, in which everything
// that touches an adapter runs (tests, benchmarks, scripts, the demo).
//
// A Lab makes one host namespace and one namespace per board, all named
// "palvor-<pid>-<n>-..." so that namespaces left by a killed process can be told
// apart (tools/lab.sh cleanup-stale). Each link is a veth pair created from inside
// the host namespace with its peer placed straight into the board namespace: no
// interface of the machine's own namespace is ever created, changed or used.
// Host ends get 192.168.1.188/24, board ends 192.168.1.25/24 (further boards .26,
// .27, ...). The destructor deletes every namespace; a constructor that fails
// half-way removes what it made before it throws.
//
// The lab is test tooling: its errors are LabError exceptions with the failing
// command and its output.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace palvor::lab {

class LabError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

inline constexpr const char* kNamePrefix = "palvor-";
inline constexpr std::uint32_t kHostIpv4 = 0xC0A801BC;   // 192.168.1.188
inline constexpr std::uint32_t kBoardIpv4 = 0xC0A80119;  // 192.168.1.25, board 0
inline constexpr int kPrefixLength = 24;
inline constexpr int kMaxBoards = 64;
// Limits for the commands the lab runs and for the links to come up.
inline constexpr std::chrono::milliseconds kCommandLimit{10000};
inline constexpr std::chrono::milliseconds kLinkUpLimit{5000};
// How long run_in() waits for its function by default.
inline constexpr std::chrono::milliseconds kRunInLimit{120000};

// A program run without a shell: exit status (-1 when it could not start, was
// killed or ran past the limit) and everything it wrote to stdout and stderr.
struct RunResult {
  int status = -1;
  std::string output;
};
RunResult run_program(const std::vector<std::string>& argv,
                      std::chrono::milliseconds limit = kCommandLimit);
// The ip(8) program of iproute2; empty when not installed.
std::string ip_program();

// Moves the calling thread into the named network namespace and back again on
// destruction. Bound to its thread: neither copied nor moved.
class EnterNamespace {
public:
  explicit EnterNamespace(const std::string& ns);  // throws LabError
  ~EnterNamespace();
  EnterNamespace(const EnterNamespace&) = delete;
  EnterNamespace& operator=(const EnterNamespace&) = delete;

private:
  int original_ = -1;
};

// Runs fn on a fresh thread that has joined namespace ns and returns its result;
// exceptions thrown by fn are thrown here. Threads that fn starts stay in ns.
// When fn has not returned within limit its thread is left behind and LabError is
// thrown (fn must then not touch what the caller owns: a failed test ends anyway).
template <class F>
auto run_in(const std::string& ns, F&& fn, std::chrono::milliseconds limit = kRunInLimit)
    -> std::invoke_result_t<F&> {
  using R = std::invoke_result_t<F&>;
  static_assert(!std::is_reference_v<R>, "run_in returns values, not references");
  struct State {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::exception_ptr error;
    std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> value{};
  };
  auto st = std::make_shared<State>();
  std::thread t([st, ns, &fn] {
    try {
      EnterNamespace in(ns);
      if constexpr (std::is_void_v<R>) {
        fn();
      } else {
        st->value.emplace(fn());
      }
    } catch (...) {
      st->error = std::current_exception();
    }
    std::lock_guard<std::mutex> lock(st->m);
    st->done = true;
    st->cv.notify_all();
  });
  {
    std::unique_lock<std::mutex> lock(st->m);
    if (!st->cv.wait_for(lock, limit, [&] { return st->done; })) {
      lock.unlock();
      t.detach();
      throw LabError("function in namespace " + ns + " did not return within " +
                     std::to_string(limit.count()) + " ms");
    }
  }
  t.join();
  if (st->error) std::rethrow_exception(st->error);
  if constexpr (!std::is_void_v<R>) return std::move(*st->value);
}

struct LinkOptions {
  std::uint32_t host_ipv4 = kHostIpv4;
  std::uint32_t board_ipv4 = 0;  // 0: the board's own address (.25 + board index)
};

// One veth pair between the host namespace and a board namespace.
struct LabLink {
  int board = 0;
  std::string host_if, board_if;
  std::uint64_t host_mac = 0, board_mac = 0;  // first octet in the low byte
  std::uint32_t host_ipv4 = 0, board_ipv4 = 0;  // first octet in the high byte
};

class Lab {
public:
  // Whether this process can build a lab (root, iproute2, network namespaces);
  // *why tells what is missing.
  static bool available(std::string* why = nullptr);

  // A host namespace and the given number of boards, each with one link.
  explicit Lab(int boards = 1);
  ~Lab();
  Lab(const Lab&) = delete;
  Lab& operator=(const Lab&) = delete;

  // Another board namespace with one link; returns the board's index.
  int add_board(const LinkOptions& options = {});
  // Another link between the host namespace and the board; returns the link's index.
  int add_link(int board, const LinkOptions& options = {});

  const std::string& name() const { return name_; }  // prefix of every namespace
  const std::string& host_ns() const { return host_ns_; }
  const std::string& board_ns(int board = 0) const;
  int boards() const { return static_cast<int>(board_ns_.size()); }
  int links() const { return static_cast<int>(links_.size()); }
  const LabLink& link(int index = 0) const;
  std::vector<int> links_of_board(int board) const;
  std::vector<std::string> namespaces() const;  // host first

  // The first link of a board (board 0 by default).
  const std::string& host_if(int board = 0) const { return first_link(board).host_if; }
  const std::string& board_if(int board = 0) const { return first_link(board).board_if; }
  std::uint64_t host_mac(int board = 0) const { return first_link(board).host_mac; }
  std::uint64_t board_mac(int board = 0) const { return first_link(board).board_mac; }
  std::uint32_t host_ipv4(int board = 0) const { return first_link(board).host_ipv4; }
  std::uint32_t board_ipv4(int board = 0) const { return first_link(board).board_ipv4; }

  template <class F>
  auto in_host(F&& fn) {
    return run_in(host_ns_, std::forward<F>(fn));
  }
  template <class F>
  auto in_board(int board, F&& fn) {
    return run_in(board_ns(board), std::forward<F>(fn));
  }

private:
  const LabLink& first_link(int board) const;
  void make_namespace(const std::string& ns);
  void wait_running(const std::string& ns, const std::string& ifname);
  void teardown() noexcept;

  std::string name_;
  std::string host_ns_;
  std::vector<std::string> board_ns_;
  std::vector<std::string> made_;  // namespaces created, in order
  std::vector<LabLink> links_;
};

// The printer-socket functions take IPv4 addresses as they lie in memory (the
// lowest-addressed byte is the first octet on the wire); the lab keeps them with
// the first octet in the high byte. This converts the one into the other.
inline std::uint32_t in_memory_order(std::uint32_t first_octet_high) {
  const std::uint8_t b[4] = {static_cast<std::uint8_t>(first_octet_high >> 24),
                             static_cast<std::uint8_t>(first_octet_high >> 16),
                             static_cast<std::uint8_t>(first_octet_high >> 8),
                             static_cast<std::uint8_t>(first_octet_high)};
  std::uint32_t v;
  std::memcpy(&v, b, 4);
  return v;
}

}  // namespace palvor::lab
