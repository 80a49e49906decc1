// The search's threads. Each search is a SearchRun that its threads co-own; the
// result map belongs to the process and is written only under its mutex, and only
// by threads of the current run (a thread left behind by a bounded join can never
// touch a later search's results). One search runs at a time.
//
// Adapter thread: receiver (no filter, inbound only) and single-frame sender on
// the device; both probe copies at the start and every T/3; every captured frame
// is classified until T has passed. Responder workers: at most
// kMaxResponderSessions at once, each takes the next plain entry, opens a session
// to it (ending when that fails), sends the identity command every T/2 and stops
// at the first answer or after T.
#include "link/printer_search.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <random>
#include <thread>
#include <vector>

#include "link/frame_receiver.h"
#include "link/frame_small_sender.h"
#include "link/printer_search_frames.h"
#include "link/printer_socket.h"
#include "link/thread_lock.h"
#include "platform/adapters.h"
#include "platform/capture.h"
#include "platform/clock.h"
#include "platform/thread.h"

namespace palvor::link {

namespace {

// The two process-wide words the threads read.
std::atomic<std::uint32_t> gSearchTimeout{0};
std::atomic<std::uint16_t> gSearchParam{0};

std::mutex gSearchResultsMutex;
SearchResultMap gSearchResults;
std::uint64_t gSearchGeneration = 0;  // under gSearchResultsMutex

std::mutex gSearchMutex;  // one search at a time

std::mutex gListerMutex;
SearchDeviceLister* gLister = nullptr;

struct SearchRun {
  std::uint64_t generation = 0;
  std::uint32_t timeout_ms = 0;
  std::uint16_t param = 0;
  std::atomic<bool> stop{false};
};

std::uint32_t Random32() {
  static std::mutex m;
  static std::mt19937 gen{std::random_device{}()};
  std::lock_guard<std::mutex> g(m);
  return static_cast<std::uint32_t>(gen());
}

// The merge rule: the later answer wins, except that a plain entry never
// replaces a printer entry.
void MergeLocked(const PrinterRecord& rec) {
  auto it = gSearchResults.find(rec.PrinterMac);
  if (it != gSearchResults.end() && it->second.IsPrinter != 0 && rec.IsPrinter == 0) return;
  PrinterRecord copy = rec;
  copy.Next = nullptr;
  gSearchResults[rec.PrinterMac] = copy;
}

void StoreFor(const SearchRun& run, const PrinterRecord& rec) {
  std::lock_guard<std::mutex> g(gSearchResultsMutex);
  if (run.generation != gSearchGeneration) return;
  MergeLocked(rec);
}

class NativeLister final : public SearchDeviceLister {
public:
  std::vector<SearchDevice> ListDevices() override {
    std::vector<SearchDevice> out;
    const std::vector<platform::Adapter> adapters = platform::list_adapters();
    for (const std::string& name : platform::list_capture_devices()) {
      SearchDevice d;
      d.name = name;
      auto self = std::find_if(adapters.begin(), adapters.end(),
                               [&](const platform::Adapter& a) { return a.name == name; });
      if (self != adapters.end()) {
        d.ipv4 = self->ipv4;
        if (self->ethernet && self->mac != 0) d.mac = self->mac;
      }
      if (d.mac == 0) {
        for (const platform::Adapter& a : adapters) {
          if (!a.ethernet || a.mac == 0) continue;
          const bool shares = std::any_of(d.ipv4.begin(), d.ipv4.end(), [&](std::uint32_t ip) {
            return std::find(a.ipv4.begin(), a.ipv4.end(), ip) != a.ipv4.end();
          });
          if (shares) {
            d.mac = a.mac;
            break;
          }
        }
      }
      out.push_back(std::move(d));
    }
    return out;
  }
};

SearchDeviceLister& Lister() {
  std::lock_guard<std::mutex> g(gListerMutex);
  return gLister != nullptr ? *gLister : NativeSearchDeviceLister();
}

void SendBothProbes(FrameSmallSender& tx, std::span<std::uint8_t, kProbeBytes> probe,
                    std::uint32_t own_ip) {
  tx.Send(probe.data(), probe.size());
  SetProbeSender(probe, kFallbackHostIpv4);
  tx.Send(probe.data(), probe.size());
  SetProbeSender(probe, own_ip);
}

void SearchAdapterThread(const std::shared_ptr<SearchRun>& run, const SearchDevice& dev) {
  const std::uint32_t own_ip = dev.ipv4.empty() ? kFallbackHostIpv4 : dev.ipv4.front();
  const std::uint64_t own_mac = dev.mac != 0 ? dev.mac : FallbackMac(Random32());
  FrameReceiver rx;
  FrameSmallSender tx;
  if (!rx.Open(dev.name, false, 0) || !tx.Open(dev.name)) return;

  std::array<std::uint8_t, kProbeBytes> probe{};
  BuildDiscoveryProbe(probe, own_mac, own_ip, own_ip, static_cast<std::uint16_t>(Random32()));
  MyTimer total(run->timeout_ms);
  MyTimer resend(std::max<std::uint32_t>(run->timeout_ms / 3, 1));
  total.Start();
  resend.Start();
  SendBothProbes(tx, probe, own_ip);

  std::array<std::uint8_t, kRingSlotBytes> frame{};
  while (!total.Expired() && !run->stop.load(std::memory_order_acquire)) {
    const int n = rx.ReadSearch(frame.data(), frame.size());
    if (n > 0) {
      PrinterRecord rec = EmptyPrinterRecord();
      if (ClassifySearchFrame(frame.data(), static_cast<std::size_t>(n), own_mac, own_ip, rec) !=
          SearchFrameKind::Ignore) {
        SetAdapterName(rec, dev.name.c_str());
        StoreFor(*run, rec);
      }
      continue;
    }
    if (resend.Expired()) {
      SendBothProbes(tx, probe, own_ip);
      resend.Start();
    }
    platform::sleep_ms(1);
  }
  rx.Close();
  tx.Close();
}

void ProbeResponder(const std::shared_ptr<SearchRun>& run, PrinterRecord rec) {
  std::array<std::uint8_t, kIdentityCommandBytes> cmd{};
  BuildIdentityCommand(cmd, run->param, static_cast<std::uint16_t>(Random32()));
  CPrinterSocket s;
  if (!s.ReservePort()) return;
  if (!s.Open(rec.AdapterName, rec.HostMac, rec.PrinterMac, rec.HostIp, rec.PrinterIp)) {
    s.ReleasePort();
    return;
  }
  MyTimer total(run->timeout_ms);
  MyTimer resend(std::max<std::uint32_t>(run->timeout_ms / 2, 1));
  total.Start();
  resend.Start();
  s.SendCMD(cmd.data(), static_cast<std::uint32_t>(cmd.size()), 0);

  std::vector<std::uint8_t> reply(kResponderReplyBytes);
  while (!total.Expired() && !run->stop.load(std::memory_order_acquire)) {
    std::uint8_t flag = 0;
    const std::uint32_t n =
        s.Receive(reply.data(), static_cast<std::uint32_t>(reply.size()), &flag, kResponderReceiveMs);
    if (n > 0 && ReadIdentityAnswer(reply.data(), std::min<std::size_t>(n, reply.size()), rec)) {
      StoreFor(*run, rec);
      break;
    }
    if (resend.Expired()) {
      s.SendCMD(cmd.data(), static_cast<std::uint32_t>(cmd.size()), 0);
      resend.Start();
    }
  }
  s.Close();
  s.ReleasePort();
}

// Waits until every thread has ended or limit has passed; then asks the rest to
// stop and grants them kSearchStopGrace more before they are left behind.
void JoinAll(std::vector<std::unique_ptr<platform::Thread>>& threads, SearchRun& run,
             std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  auto wait_until = [&](Clock::time_point deadline) {
    for (;;) {
      const bool all = std::all_of(threads.begin(), threads.end(),
                                   [](const auto& t) { return t->finished(); });
      if (all || Clock::now() >= deadline) return all;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  };
  if (!wait_until(Clock::now() + limit)) {
    run.stop.store(true, std::memory_order_release);
    wait_until(Clock::now() + kSearchStopGrace);
  }
  for (auto& t : threads) t->join_for(std::chrono::milliseconds(0));
  threads.clear();
}

void RunAdapters(const std::shared_ptr<SearchRun>& run) {
  std::vector<std::unique_ptr<platform::Thread>> threads;
  for (SearchDevice& dev : Lister().ListDevices()) {
    auto t = std::make_unique<platform::Thread>();
    if (t->start([run, dev = std::move(dev)] { SearchAdapterThread(run, dev); }))
      threads.push_back(std::move(t));
  }
  // Each thread ends by itself after T (plus a failing probe send's retries).
  JoinAll(threads, *run,
          std::chrono::milliseconds(run->timeout_ms) + 2 * kSmallSendRetryLimit + kSearchJoinMargin);
}

void RunResponders(const std::shared_ptr<SearchRun>& run) {
  auto pending = std::make_shared<std::vector<PrinterRecord>>();
  {
    std::lock_guard<std::mutex> g(gSearchResultsMutex);
    for (const auto& [mac, rec] : gSearchResults)
      if (rec.IsPrinter == 0) pending->push_back(rec);
  }
  if (pending->empty()) return;
  auto next = std::make_shared<std::atomic<std::size_t>>(0);
  const std::size_t workers = std::min(pending->size(), kMaxResponderSessions);
  std::vector<std::unique_ptr<platform::Thread>> threads;
  for (std::size_t i = 0; i < workers; ++i) {
    auto t = std::make_unique<platform::Thread>();
    const bool started = t->start([run, pending, next] {
      for (;;) {
        if (run->stop.load(std::memory_order_acquire)) return;
        const std::size_t k = next->fetch_add(1);
        if (k >= pending->size()) return;
        ProbeResponder(run, (*pending)[k]);
      }
    });
    if (started) threads.push_back(std::move(t));
  }
  // One responder takes at most the open's give-up time, T, and the close's wait.
  const std::size_t rounds = (pending->size() + workers - 1) / workers;
  const auto each = kOpenGiveUp + std::chrono::milliseconds(run->timeout_ms) + kCloseReplyWait +
                    2 * kSmallSendRetryLimit;
  JoinAll(threads, *run, each * static_cast<int>(rounds) + kSearchJoinMargin);
}

}  // namespace

SearchDeviceLister& NativeSearchDeviceLister() {
  static NativeLister lister;
  return lister;
}

void SetSearchDeviceLister(SearchDeviceLister* lister) {
  std::lock_guard<std::mutex> g(gListerMutex);
  gLister = lister;
}

void StoreSearchResult(const PrinterRecord& rec) {
  std::lock_guard<std::mutex> g(gSearchResultsMutex);
  MergeLocked(rec);
}

SearchResultMap SearchResultsSnapshot() {
  std::lock_guard<std::mutex> g(gSearchResultsMutex);
  return gSearchResults;
}

void ClearSearchResults() {
  std::lock_guard<std::mutex> g(gSearchResultsMutex);
  gSearchResults.clear();
}

SearchResultMap RunPrinterSearch(std::uint16_t param, std::uint32_t timeout_ms) {
  std::lock_guard<std::mutex> one(gSearchMutex);
  gSearchTimeout.store(timeout_ms, std::memory_order_release);
  gSearchParam.store(param, std::memory_order_release);
  auto run = std::make_shared<SearchRun>();
  run->timeout_ms = timeout_ms;
  run->param = param;
  {
    std::lock_guard<std::mutex> g(gSearchResultsMutex);
    gSearchResults.clear();
    run->generation = ++gSearchGeneration;
  }
  RunAdapters(run);
  if (!run->stop.load(std::memory_order_acquire)) RunResponders(run);

  std::lock_guard<std::mutex> g(gSearchResultsMutex);
  ++gSearchGeneration;  // threads left behind can no longer store
  std::erase_if(gSearchResults, [](const auto& kv) { return kv.second.IsPrinter == 0; });
  return gSearchResults;
}

}  // namespace palvor::link

using palvor::link::PrinterRecord;

extern "C" PrinterRecord* PSocketSearchPrinterList(uint16_t param, uint32_t timeoutMs) {
  try {
    const palvor::link::SearchResultMap found = palvor::link::RunPrinterSearch(param, timeoutMs);
    PrinterRecord* head = nullptr;
    PrinterRecord** tail = &head;
    for (const auto& [mac, rec] : found) {
      auto* r = new (std::nothrow) PrinterRecord(rec);
      if (r == nullptr) break;
      r->Next = nullptr;
      *tail = r;
      tail = &r->Next;
    }
    return head;
  } catch (...) {
    return nullptr;
  }
}

extern "C" void PSocketReleasePrinterList(PrinterRecord* list) {
  while (list != nullptr) {
    PrinterRecord* next = list->Next;
    delete list;
    list = next;
  }
}
