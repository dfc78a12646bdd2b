/*
 * Gives the console's error numbers as compile-time constants and packs one into the negative
 * 32-bit code that kernel calls hand to the game. The numbers are spelled out because the host's
 * errno values differ from them in many places, so a host value has to be translated by name
 * before it is used here.
 */
#pragma once

// The console's errno numbers (FreeBSD numbering) and the kernel error-code
// form 0x80020000 | errno that sceKernel and scePthread functions return.

#include <stdint.h>

namespace Runtime::ConsoleErrno {

inline constexpr int kEPERM = 1;
inline constexpr int kENOENT = 2;
inline constexpr int kESRCH = 3;
inline constexpr int kEINTR = 4;
inline constexpr int kEIO = 5;
inline constexpr int kENXIO = 6;
inline constexpr int kE2BIG = 7;
inline constexpr int kENOEXEC = 8;
inline constexpr int kEBADF = 9;
inline constexpr int kECHILD = 10;
inline constexpr int kEDEADLK = 11;
// The lowest numbers match Linux, but from here on equal numbers can mean different errors: 11 is
// EAGAIN on a Linux host, while the console puts that at 35.
inline constexpr int kENOMEM = 12;
inline constexpr int kEACCES = 13;
inline constexpr int kEFAULT = 14;
inline constexpr int kENOTBLK = 15;
inline constexpr int kEBUSY = 16;
inline constexpr int kEEXIST = 17;
inline constexpr int kEXDEV = 18;
inline constexpr int kENODEV = 19;
inline constexpr int kENOTDIR = 20;
inline constexpr int kEISDIR = 21;
inline constexpr int kEINVAL = 22;
inline constexpr int kENFILE = 23;
inline constexpr int kEMFILE = 24;
inline constexpr int kENOTTY = 25;
inline constexpr int kETXTBSY = 26;
inline constexpr int kEFBIG = 27;
inline constexpr int kENOSPC = 28;
inline constexpr int kESPIPE = 29;
inline constexpr int kEROFS = 30;
inline constexpr int kEMLINK = 31;
inline constexpr int kEPIPE = 32;
inline constexpr int kEDOM = 33;
inline constexpr int kERANGE = 34;
inline constexpr int kEAGAIN = 35;
inline constexpr int kEINPROGRESS = 36;
inline constexpr int kEALREADY = 37;
inline constexpr int kENOTSOCK = 38;
inline constexpr int kEDESTADDRREQ = 39;
inline constexpr int kEMSGSIZE = 40;
inline constexpr int kEPROTOTYPE = 41;
inline constexpr int kENOPROTOOPT = 42;
inline constexpr int kEPROTONOSUPPORT = 43;
// The values are not contiguous (44 and 46 are absent here), so they suit neither a dense table
// index nor a loop over a range.
inline constexpr int kEOPNOTSUPP = 45;
inline constexpr int kEAFNOSUPPORT = 47;
inline constexpr int kEADDRINUSE = 48;
inline constexpr int kEADDRNOTAVAIL = 49;
inline constexpr int kENETDOWN = 50;
inline constexpr int kENETUNREACH = 51;
inline constexpr int kECONNABORTED = 53;
inline constexpr int kECONNRESET = 54;
inline constexpr int kENOBUFS = 55;
inline constexpr int kEISCONN = 56;
inline constexpr int kENOTCONN = 57;
inline constexpr int kETIMEDOUT = 60;
inline constexpr int kECONNREFUSED = 61;
inline constexpr int kELOOP = 62;
inline constexpr int kENAMETOOLONG = 63;
inline constexpr int kEHOSTUNREACH = 65;
inline constexpr int kENOTEMPTY = 66;
inline constexpr int kENOSYS = 78;
inline constexpr int kECANCELED = 85;

/// The sceKernel / scePthread error code for a console errno, as the negative
/// 32-bit value the game receives.
constexpr int32_t KernelError(int console_errno) {
    // The number fills the low 16 bits, which are clear in the base, so the OR loses nothing:
    // kENOENT (2) gives 0x80020002, which is -2147352574 as int32_t. Zero gives 0x80020000, still
    // an error code, so success must be returned without this call.
    return static_cast<int32_t>(0x80020000u | static_cast<uint32_t>(console_errno));
}

} // namespace Runtime::ConsoleErrno
