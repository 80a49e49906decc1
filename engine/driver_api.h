/* The exported printer-driver functions (C linkage), as libpalvor-driver.so
   offers them to a RIP. The call order is fixed: InitPrinter, StartPrint, one
   PrintALine per colour line of every raster row, EndPrint, ClosePrint.
   AbortPrint, PausePrint and ContinuePrint may come from any thread.
   WriteRipData, EndRipData and ExitPrinter are second names of PrintALine,
   EndPrint and ClosePrint. No C++ exception leaves these functions: one that
   is caught gives the function's failure result. */
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The job record: twelve unsigned 32-bit fields, 48 bytes. */
typedef struct PalvorJobProp {
  uint32_t Signature;
  uint32_t XDPI;
  uint32_t YDPI;
  uint32_t BytesPerLine;
  uint32_t Height;
  uint32_t Width;
  uint32_t PaperWidth;
  uint32_t Colors;
  uint32_t Bits;
  uint32_t Pass;
  uint32_t VsdMode;
  uint32_t Reserved;
} PalvorJobProp;

/* Always 1. */
int InitPrinter(void);
/* 1 job started (or a job is already open); 0 refused, after a message. */
int StartPrint(const PalvorJobProp* job);
/* size when the line was taken (or no job is open); 0xFFFFFFFF when the job
   was aborted or stopped by the printer, or after a fatal error. */
uint32_t PrintALine(const void* line, uint32_t size);
uint32_t WriteRipData(const void* line, uint32_t size);
/* Always 1. */
int EndPrint(void);
int EndRipData(void);
/* 1. */
int ClosePrint(void);
int ExitPrinter(void);
/* 1. */
int AbortPrint(void);
int PausePrint(void);
int ContinuePrint(void);
/* Brings up the operator program. */
void PopupOptUI(void);

#ifdef __cplusplus
}
#endif
