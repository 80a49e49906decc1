// palvor-rip: the RIP stand-in. Screens an image into a print job and
//   writes it to a file          --out FILE
//   sends it to the job receiver --tcp [HOST:]PORT   (default 127.0.0.1:9100)
//   or feeds the driver functions of a library, as a RIP does   --driver LIB
//   or compares a board's render of the grey job with it          --compare PNG
// In place of IMAGE, --card WxH takes the demo's six-plane test card as the
// job's lines (no screening: the card is drawn in 2-bit planes).
// Job:     --colors N (1-10, default 4)  --bits 1|2  --xdpi N  --ydpi N  --pass N
//          --format native|fyft|abcd|vura
// Hostile: --truncate BYTES  --claim-height ROWS  --bad-magic  --surplus BYTES
//          --split-header (one byte a send)  --stall MS (after the header)
// Exit status 0 when the job went out whole (driver mode: every call
// accepted), 1 otherwise, 2 for bad arguments.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "tools/demo/test_card.h"
#include "tools/rip/rip.h"

namespace {

using namespace palvor::rip;

// Parsed command line. After Parse succeeds, exactly one of out, tcp, driver and compare is
// non-empty. A non-zero card_width selects the test card, and image then holds a label for
// messages rather than a path.
struct Args {
  std::string image, out, tcp, driver, compare;
  std::uint32_t card_width = 0, card_height = 0;  // --card
  JobSpec spec;
  Hostile hostile;
  bool split_header = false;
  unsigned stall_ms = 0;
};

// Returns 2, which main passes on unchanged as the exit status for bad arguments.
int Usage() {
  std::fprintf(stderr,
               "usage: palvor-rip (IMAGE | --card WxH) (--out FILE | --tcp [HOST:]PORT | --driver LIB | --compare PNG)\n"
               "  [--colors N] [--bits 1|2] [--xdpi N] [--ydpi N] [--pass N] [--format native|fyft|abcd|vura]\n"
               "  [--truncate BYTES] [--claim-height ROWS] [--bad-magic] [--surplus BYTES]\n"
               "  [--split-header] [--stall MS]\n");
  return 2;
}

// Decimal only. It succeeds only when strtoull consumes the whole string without a range error; an
// empty string fails because end stays at s.
bool ParseNumber(const char* s, std::uint64_t* v) {
  char* end = nullptr;
  errno = 0;
  *v = std::strtoull(s, &end, 10);
  return errno == 0 && end != s && *end == '\0';
}

// "WxH", each 16 to 20000 pixels.
bool ParseCardSize(const char* s, std::uint32_t* w, std::uint32_t* h) {
  // Splits at the first 'x': "640x480" gives 640 and 480, while "640x480x2" fails because "480x2"
  // is not wholly consumed.
  const char* x = std::strchr(s, 'x');
  if (x == nullptr) return false;
  const std::string left(s, x);
  std::uint64_t a = 0, b = 0;
  if (!ParseNumber(left.c_str(), &a) || !ParseNumber(x + 1, &b)) return false;
  if (a < 16 || b < 16 || a > 20000 || b > 20000) return false;
  *w = static_cast<std::uint32_t>(a);
  *h = static_cast<std::uint32_t>(b);
  return true;
}

// Later repeats of an option overwrite earlier ones. The first argument not starting with '-'
// becomes the image; a second one falls to the final else and fails the parse.
bool Parse(int argc, char** argv, Args* a) {
  for (int i = 1; i < argc; ++i) {
    const std::string k = argv[i];
    // Consumes the next argument by advancing i, so the loop skips it. Yields nullptr when the
    // option is the last argument.
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    auto number = [&](std::uint64_t max, std::uint64_t* out) {
      const char* v = value();
      return v != nullptr && ParseNumber(v, out) && *out <= max;
    };
    std::uint64_t n = 0;
    if (k == "--out") {
      const char* v = value();
      if (!v) return false;
      a->out = v;
    } else if (k == "--tcp") {
      const char* v = value();
      if (!v) return false;
      a->tcp = v;
    } else if (k == "--driver") {
      const char* v = value();
      if (!v) return false;
      a->driver = v;
    } else if (k == "--compare") {
      const char* v = value();
      if (!v) return false;
      a->compare = v;
    } else if (k == "--card") {
      const char* v = value();
      if (!v || !ParseCardSize(v, &a->card_width, &a->card_height)) return false;
    } else if (k == "--colors") {
      // The number lambda caps at kMaxColors and zero is refused here, so colours lie in 1..10.
      if (!number(kMaxColors, &n) || n == 0) return false;
      a->spec.colors = static_cast<std::uint32_t>(n);
    } else if (k == "--bits") {
      // Only 1 or 2 pass: number caps at 2 and zero is refused.
      if (!number(2, &n) || n == 0) return false;
      a->spec.bits = static_cast<std::uint32_t>(n);
    } else if (k == "--xdpi" || k == "--ydpi" || k == "--pass") {
      // The conditional on the next line picks which of the three fields receives the value.
      if (!number(0xFFFFFFFFu, &n)) return false;
      (k == "--xdpi" ? a->spec.xdpi : k == "--ydpi" ? a->spec.ydpi : a->spec.pass) = static_cast<std::uint32_t>(n);
    } else if (k == "--format") {
      const char* v = value();
      if (!v) return false;
      const std::string f = v;
      if (f == "native") a->spec.format = Format::kNative;
      else if (f == "fyft") a->spec.format = Format::kFyft;
      else if (f == "abcd") a->spec.format = Format::kAbcd;
      else if (f == "vura") a->spec.format = Format::kVura;
      else return false;
    } else if (k == "--truncate") {
      // Any 64-bit count is accepted; BuildPrintFile cuts only when it is below the file's size.
      if (!number(UINT64_MAX, &n)) return false;
      a->hostile.truncate_at = n;
    } else if (k == "--claim-height") {
      if (!number(0xFFFFFFFFu, &n)) return false;
      a->hostile.claim_height = static_cast<std::uint32_t>(n);
    } else if (k == "--bad-magic") {
      a->hostile.bad_magic = true;
    } else if (k == "--surplus") {
      // Surplus is capped at 2^30 bytes.
      if (!number(1u << 30, &n)) return false;
      a->hostile.surplus = n;
    } else if (k == "--split-header") {
      a->split_header = true;
    } else if (k == "--stall") {
      // At most one hour (3,600,000 ms).
      if (!number(3600000, &n)) return false;
      a->stall_ms = static_cast<unsigned>(n);
    } else if (!k.empty() && k[0] != '-' && a->image.empty()) {
      a->image = k;
    } else {
      return false;
    }
  }
  // Sums the four bools, so "--out a --tcp 9100" gives 2 and is refused.
  const int targets = !a->out.empty() + !a->tcp.empty() + !a->driver.empty() + !a->compare.empty();
  const bool card = a->card_width != 0;
  // This runs after the loop, so the card's plane count and 2-bit depth override any --colors or
  // --bits, whatever their order. The label set here lets the final check pass and appears in
  // Compare's messages.
  if (card) {
    if (!a->image.empty()) return false;
    a->spec.colors = palvor::demo::kCardPlanes;
    a->spec.bits = 2;
    a->image = "the test card";
  }
  return !a->image.empty() && targets == 1;
}

// The test card's planes as the job's lines, row by row.
Raster CardRaster(std::uint32_t width, std::uint32_t height) {
  // The card is drawn plane by plane. The loop interleaves it so that each row holds one line per
  // plane, the order Raster::line(y, c) indexes.
  const palvor::demo::TestCard card = palvor::demo::DrawTestCard(width, height);
  Raster r;
  r.width = card.width;
  r.height = card.height;
  r.colors = palvor::demo::kCardPlanes;
  r.bytes_per_line = card.bytes_per_line;
  // The reserve sizes the buffer once for all rows, so the inserts below never regrow it.
  r.lines.reserve(std::size_t{r.height} * r.colors * r.bytes_per_line);
  for (std::uint32_t y = 0; y < r.height; ++y)
    for (const auto& plane : card.planes) {
      const auto* line = plane.data() + std::size_t{y} * card.bytes_per_line;
      r.lines.insert(r.lines.end(), line, line + card.bytes_per_line);
    }
  return r;
}

// Loops over partial sends and retries after EINTR. An error or a zero-byte send returns false.
// MSG_NOSIGNAL makes a closed peer show up as an error instead of raising SIGPIPE.
bool SendAll(int fd, const std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

int ToTcp(const Args& a, const std::vector<std::uint8_t>& job) {
  std::string host = "127.0.0.1", port = a.tcp;
  if (const auto colon = a.tcp.rfind(':'); colon != std::string::npos) {
    host = a.tcp.substr(0, colon);
    port = a.tcp.substr(colon + 1);
  }
  std::uint64_t p = 0;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  // A malformed address exits with 2, like other bad arguments.
  if (!ParseNumber(port.c_str(), &p) || p == 0 || p > 65535 || ::inet_pton(AF_INET, host.c_str(), &sa.sin_addr) != 1) {
    std::fprintf(stderr, "palvor-rip: bad address %s\n", a.tcp.c_str());
    return 2;
  }
  sa.sin_port = htons(static_cast<std::uint16_t>(p));
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    std::perror("palvor-rip: connect");
    if (fd >= 0) ::close(fd);
    return 1;
  }
  // Disables Nagle, so each one-byte send of --split-header leaves as its own segment instead of
  // being coalesced.
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // 84 for VURA and 48 otherwise, matching EncodeHeader. The min keeps a job truncated inside its
  // header (say --truncate 10) from being read past its end: header becomes 10 and the remainder
  // 0.
  const std::size_t header = std::min<std::size_t>(a.spec.format == Format::kVura ? 84 : 48, job.size());
  bool ok = true;
  // One byte every 5 ms, so a 48-byte header takes about a quarter of a second.
  if (a.split_header) {
    for (std::size_t i = 0; ok && i < header; ++i) {
      ok = SendAll(fd, job.data() + i, 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  } else {
    ok = SendAll(fd, job.data(), header);
  }
  // The stall happens between header and raster, and only if the header went out.
  if (ok && a.stall_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(a.stall_ms));
  if (ok) ok = SendAll(fd, job.data() + header, job.size() - header);
  ::close(fd);
  std::printf("sent %zu bytes to %s:%llu\n", job.size(), host.c_str(), static_cast<unsigned long long>(p));
  return ok ? 0 : 1;
}

// Passed by pointer to StartPrint, so its field order is the layout the library reads. Colours and
// bits are widened here from Header's 16-bit fields.
struct DriverJob {
  std::uint32_t Signature, XDPI, YDPI, BytesPerLine, Height, Width, PaperWidth, Colors, Bits, Pass, VsdMode, Reserved;
};

// RTLD_NOW resolves every symbol at load, so a library with unresolved dependencies fails here
// rather than during the job. The calls run InitPrinter, StartPrint, PrintALine for each row and
// colour in file order, EndPrint, then ClosePrint.
int ToDriver(const Args& a, const Raster& r) {
  void* lib = ::dlopen(a.driver.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    std::fprintf(stderr, "palvor-rip: %s\n", ::dlerror());
    return 1;
  }
  auto init = reinterpret_cast<int (*)()>(::dlsym(lib, "InitPrinter"));
  auto start = reinterpret_cast<int (*)(const DriverJob*)>(::dlsym(lib, "StartPrint"));
  auto line = reinterpret_cast<std::uint32_t (*)(const void*, std::uint32_t)>(::dlsym(lib, "PrintALine"));
  auto end = reinterpret_cast<int (*)()>(::dlsym(lib, "EndPrint"));
  auto close = reinterpret_cast<int (*)()>(::dlsym(lib, "ClosePrint"));
  if (!init || !start || !line || !end || !close) {
    std::fprintf(stderr, "palvor-rip: %s lacks the driver functions\n", a.driver.c_str());
    return 1;
  }
  const Header h = HeaderOf(r, a.spec);
  // Signature is HeaderOf's 0x5555 whatever --format says, and no hostile option applies in this
  // mode.
  const DriverJob job{h.magic, h.xdpi, h.ydpi, h.bytes_per_line, h.height, h.width, h.paper_width,
                      h.colors, h.bits, h.pass, h.vsd_mode, h.reserved};
  // InitPrinter's result is not checked; only StartPrint returning 0 counts as a refusal.
  init();
  if (start(&job) == 0) {
    std::fprintf(stderr, "palvor-rip: StartPrint refused the job\n");
    return 1;
  }
  bool whole = true;
  // Stops at the first line the driver does not take whole. EndPrint and ClosePrint are still
  // called below.
  for (std::uint32_t y = 0; whole && y < r.height; ++y)
    for (std::uint32_t c = 0; whole && c < r.colors; ++c)
      whole = line(r.line(y, c), r.bytes_per_line) == r.bytes_per_line;
  end();
  close();
  std::printf("%s: %u rows of %u colours %s\n", a.driver.c_str(), r.height, r.colors, whole ? "printed" : "stopped");
  return whole ? 0 : 1;
}

// Exit 0 when the render equals the job, 1 otherwise.
int Compare(const Args& a, const Raster& r) {
  std::string error;
  const std::optional<Image> render = LoadImage(a.compare, &error);
  if (!render) {
    std::fprintf(stderr, "palvor-rip: %s: %s\n", a.compare.c_str(), error.c_str());
    return 1;
  }
  // grey is also false when the raster has no K plane (fewer than four colours) or is 1-bit, so
  // the message below covers those cases too.
  const RenderComparison c = CompareGreyRender(*render, r);
  if (!c.grey) {
    std::printf("%s holds colours other than the grey levels of K: not the render of a grey job\n", a.compare.c_str());
    return 1;
  }
  // equal() also requires inked_job > 0, so an all-white job never compares equal.
  if (c.equal()) {
    std::printf("%s equals %s: %llu inked pixels, each in its place\n", a.compare.c_str(), a.image.c_str(),
                static_cast<unsigned long long>(c.inked_job));
    return 0;
  }
  std::printf("%s differs from %s: %llu pixels differ (%llu inked in the job, %llu in the render)\n",
              a.compare.c_str(), a.image.c_str(), static_cast<unsigned long long>(c.differing),
              static_cast<unsigned long long>(c.inked_job), static_cast<unsigned long long>(c.inked_render));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  Args a;
  // Hostile options only reach BuildPrintFile, so they affect --out and --tcp but not --driver or
  // --compare.
  if (!Parse(argc, argv, &a)) return Usage();
  std::string error;
  Raster r;
  if (a.card_width != 0) {
    r = CardRaster(a.card_width, a.card_height);
  } else {
    const std::optional<Image> img = LoadImage(a.image, &error);
    if (!img) {
      std::fprintf(stderr, "palvor-rip: %s: %s\n", a.image.c_str(), error.c_str());
      return 1;
    }
    r = Screen(*img, a.spec);
  }
  if (!a.driver.empty()) return ToDriver(a, r);
  if (!a.compare.empty()) return Compare(a, r);
  const std::vector<std::uint8_t> job = BuildPrintFile(r, a.spec, a.hostile);
  if (!a.tcp.empty()) return ToTcp(a, job);
  FILE* f = std::fopen(a.out.c_str(), "wb");
  // ok requires every byte written. A failing fclose returns 1 without a message.
  const bool ok = f != nullptr && std::fwrite(job.data(), 1, job.size(), f) == job.size();
  if (f != nullptr && std::fclose(f) != 0) return 1;
  if (!ok) {
    std::fprintf(stderr, "palvor-rip: cannot write %s\n", a.out.c_str());
    return 1;
  }
  std::printf("%s: %zu bytes\n", a.out.c_str(), job.size());
  return 0;
}
