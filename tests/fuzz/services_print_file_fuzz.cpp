// Print files read from disk: the input is written as a file, its header read
// and converted by OpenPrintFile (native, "fyft", 0xABCD and "VURA" layouts),
// then the whole file fed by PrintFile to a driver that checks every line it
// is given. No printer: the driver only counts.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "services/print_file.h"
#include "tests/fuzz/checking_driver.h"

using namespace palvor;
using namespace palvor::services;

namespace {

char gDir[] = "/tmp/palvor-fuzz-prn.XXXXXX";

void RemoveDir() {
  std::error_code ec;
  std::filesystem::remove_all(gDir, ec);
}

std::string& Path() {
  static std::string path = [] {
    if (::mkdtemp(gDir) == nullptr) std::abort();
    std::atexit(RemoveDir);
    static fuzz::QuietNotifier quiet;
    link::SetNotifier(&quiet);
    // "size isn't right" and the like go to stdout.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
    return std::string(gDir) + "/job.prt";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = Path();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();
  for (std::size_t at = 0; at < size;) {
    const ssize_t n = ::write(fd, data + at, size - at);
    if (n <= 0) std::abort();
    at += static_cast<std::size_t>(n);
  }
  ::close(fd);

  PrnFileHeader h;
  std::size_t header_length = 0;
  if (std::optional<PrnFile> f = OpenPrintFile(path, &h, &header_length)) {
    // Only the four known layouts open, each with its own header length.
    const std::uint32_t magic = PrnMagicOf(std::span<const std::uint8_t>(data, size));
    if (header_length != PrnHeaderLength(magic) || header_length == 0 || size < header_length) std::abort();
    if (magic == kPrnMagicVura && header_length != kVuraHeaderSize) std::abort();
    // The same header as the converter gives, and the file at the first raster byte.
    const auto converted = ConvertPrnHeader(std::span<const std::uint8_t>(data, header_length));
    if (!converted || !(*converted == h)) std::abort();
    std::uint8_t next[16];
    const std::size_t n = f->Read(next);
    if (n != std::min(sizeof next, size - header_length)) std::abort();
    for (std::size_t i = 0; i < n; ++i)
      if (next[i] != data[header_length + i]) std::abort();
  }
  fuzz::checking_driver::gLimitLines = false;
  const int printed = PrintFile(path, fuzz::kCheckingDriver);
  if (printed != 0 && printed != 1) std::abort();
  if (fuzz::CheckingDriverJobOpen()) std::abort();  // every started job is closed
  return 0;
}
