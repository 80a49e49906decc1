// Thin C-linkage shells over CPrinterSocket; each catches everything and returns
// its failure value, so no exception crosses the library boundary.
#include "link/psocket_api.h"

#include <cstdint>
#include <new>

#include "link/adapter_test.h"
#include "link/printer_socket.h"

using palvor::link::CPrinterSocket;

// Allocates without throwing, so a failed allocation yields null rather than an exception. A
// socket that cannot reserve its port slot is deleted at once, so every non-null handle returned
// here holds a slot.
extern "C" void* PSocketCreate(void) {
  try {
    auto* s = new (std::nothrow) CPrinterSocket();
    if (s == nullptr) return nullptr;
    if (!s->ReservePort()) {
      delete s;
      return nullptr;
    }
    return s;
  } catch (...) {
    return nullptr;
  }
}

extern "C" void PSocketDelete(void* socket) {
  try {
    // Deleting a null pointer does nothing in C++, so this shell needs no separate null check.
    delete static_cast<CPrinterSocket*>(socket);
  } catch (...) {
  }
}

extern "C" int PSocketOpen(void* socket, const char* adapter, uint64_t host_mac,
                           uint64_t printer_mac, uint32_t host_ip, uint32_t printer_ip) {
  // A null handle is refused before the call, and any exception also maps to 0, so callers cannot
  // tell the two apart.
  if (socket == nullptr) return 0;
  try {
    return static_cast<CPrinterSocket*>(socket)->Open(adapter, host_mac, printer_mac, host_ip,
                                                      printer_ip)
               ? 1
               : 0;
  } catch (...) {
    return 0;
  }
}

extern "C" void PSocketClose(void* socket) {
  if (socket == nullptr) return;
  try {
    static_cast<CPrinterSocket*>(socket)->Close();
  } catch (...) {
  }
}

extern "C" int PSocketTestAdapter(const char* adapter, int repetitions) {
  if (adapter == nullptr) return -1;
  try {
    // An exception gives -1, the same value as a null adapter name.
    return palvor::link::TestAdapterThroughput(adapter, repetitions);
  } catch (...) {
    return -1;
  }
}

namespace {

// These casts do not check anything; the handle must be one returned by PSocketCreate and not yet
// deleted.
CPrinterSocket* AsSocket(void* socket) { return static_cast<CPrinterSocket*>(socket); }
const std::uint8_t* AsBytes(const void* p) { return static_cast<const std::uint8_t*>(p); }

}  // namespace

extern "C" int PSocketSendCMD(void* socket, const void* data, uint32_t length, uint8_t reuseId) {
  if (socket == nullptr) return 0;
  try {
    return AsSocket(socket)->SendCMD(AsBytes(data), length, reuseId) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

extern "C" int PSocketSendSwathCMD(void* socket, const void* data, uint32_t length,
                                   uint8_t reuseId) {
  if (socket == nullptr) return 0;
  try {
    // The socket's int result passes through unchanged. An exception gives 0, the value the header
    // gives for a refused or unacknowledged swath command.
    return AsSocket(socket)->SendSwathCMD(AsBytes(data), length, reuseId);
  } catch (...) {
    return 0;
  }
}

extern "C" void PSocketOpenSwathResend(void* socket, uint8_t flag) {
  if (socket == nullptr) return;
  try {
    // The flag is forwarded as given; errors are swallowed because the function returns nothing.
    AsSocket(socket)->OpenSwathResend(flag);
  } catch (...) {
  }
}

extern "C" int PSocketSendSwathData(void* socket, const void* data, uint32_t length) {
  if (socket == nullptr) return 0;
  try {
    return AsSocket(socket)->SendSwathData(AsBytes(data), length) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

extern "C" int PSocketSendData(void* socket, const void* data, uint32_t length) {
  if (socket == nullptr) return 0;
  try {
    return AsSocket(socket)->SendData(AsBytes(data), length) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

extern "C" uint32_t PSocketReceive(void* socket, void* buffer, uint32_t size, uint8_t* flagOut,
                                   uint32_t timeoutMs) {
  // The flag is cleared before the null check, so the caller sees 0 even for a null handle or an
  // exception.
  if (flagOut != nullptr) *flagOut = 0;
  if (socket == nullptr) return 0;
  try {
    return AsSocket(socket)->Receive(static_cast<std::uint8_t*>(buffer), size, flagOut,
                                     timeoutMs);
  } catch (...) {
    return 0;
  }
}

extern "C" int PSocketCheckID(void* socket, uint16_t id) {
  if (socket == nullptr) return 0;
  try {
    // CheckID sends a command and then waits for the printer's reply, so this call can block up to
    // the socket's reply wait.
    return AsSocket(socket)->CheckID(id) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}
