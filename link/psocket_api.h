/* The exported printer-socket functions (C linkage). A socket is an opaque handle
   returned by PSocketCreate. Results follow the link's convention: 1 success,
   0 failure; counts or -1 where stated. No C++ exception leaves these functions. */
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A new socket holding a port slot, or null when no slot or no memory is free. */
void* PSocketCreate(void);
/* Closes the session, stops its threads, releases the slot, frees the socket. Null is ignored. */
void PSocketDelete(void* socket);
/* The open handshake on the adapter. MACs: first octet in the least significant byte;
   IPv4 addresses: as they lie in memory, first octet at the lowest address.
   1 when the session is open, 0 otherwise (also when it was open already). */
int PSocketOpen(void* socket, const char* adapter, uint64_t host_mac, uint64_t printer_mac,
                uint32_t host_ip, uint32_t printer_ip);
/* The close handshake; nothing when the session is not open. */
void PSocketClose(void* socket);
/* Adapter throughput test: short transmissions out of the given number, or -1. */
int PSocketTestAdapter(const char* adapter, int repetitions);

/* Message transfer over an open session. Messages are 1 to 375,360 bytes. */

/* A command message (frame type 0x81), not acknowledged. A nonzero reuseId makes it
   carry the last message id (when there is one). 1 when every fragment went out, else 0. */
int PSocketSendCMD(void* socket, const void* data, uint32_t length, uint8_t reuseId);
/* A swath command message (frame type 0xC1), sent again every 50 ms until the printer
   acknowledges it: 1 accepted, -1 rejected (status 2), -2 rejected (status 3), 0 refused,
   closed or no acknowledgement within 10 s. */
int PSocketSendSwathCMD(void* socket, const void* data, uint32_t length, uint8_t reuseId);
/* 1: a batch that went out short is transmitted again; 0: it is dropped. */
void PSocketOpenSwathResend(void* socket, uint8_t flag);
/* A bulk-data block (frame type 0x82, any length, 0 included) queued for the batch
   sender and flushed; tagged with the last swath command's tag (refused when none was
   sent) or, for PSocketSendData, with the last tag released. 1 when every frame was
   queued, else 0. No acknowledgement. */
int PSocketSendSwathData(void* socket, const void* data, uint32_t length);
int PSocketSendData(void* socket, const void* data, uint32_t length);
/* One message from the printer, reassembled in order into buffer. Returns its full
   length, which may exceed size: only fragments that fit whole are copied. 0 on
   time-out, refusal (size below 18, closed session) or a fragment with id or count 0.
   *flagOut (when flagOut is not null) is set to 0. */
uint32_t PSocketReceive(void* socket, void* buffer, uint32_t size, uint8_t* flagOut,
                        uint32_t timeoutMs);
/* Asks the printer for its identity word; 1 when it equals id, else 0. */
int PSocketCheckID(void* socket, uint16_t id);

#ifdef __cplusplus
}
#endif
