// Function and request codes the simulated units understand.
#pragma once

#include <cstdint>

namespace sim {

constexpr uint8_t kFnPing = 0x41;
constexpr uint8_t kFnPingReply = 0x42;
constexpr uint8_t kFnRequest = 0x45;
constexpr uint8_t kFnWindow = 0x47;      // "G": file window frames
constexpr uint8_t kFnWindowExt = 0x48;   // "H": extended file window frames
constexpr uint8_t kLengthHeader = 0xF1;

// Sub-functions of the file window frames.
constexpr uint8_t kWinReadRequest = 0x30;
constexpr uint8_t kWinReadResponse = 0x31;
constexpr uint8_t kWinWrite = 0x32;
constexpr uint8_t kWinAck = 0x33;
constexpr uint8_t kWinNack = 0x34;
constexpr uint8_t kWinEndOfData = 255;

// Proxy header: address, "G", ">" on requests, "?" on replies, port, length.
constexpr uint8_t kProxyRequestMark = 0x3E;
constexpr uint8_t kProxyReplyMark = 0x3F;

enum RequestCode : uint16_t {
  kReadUnitInfo = 0x1010,
  kGotoBootLoader = 0x1011,
  kReadBootLoaderVersion = 0x1012,
  kReadBootLoaderRelease = 0x1013,
  kReadAdvancedInfo = 0x1014,
  kReadExtendedInfo = 0x1015,
  kReadInformationText = 0x1016,
  kListRemoteUnits = 0x1017,
  kResetSystem = 0x1018,
  kCheckManufacturingFields = 0x1019,
  kIsVComPort = 0x101C,
  kGetBufferSize = 0x101F,        // boot loader releases above 10
  kGetBufferSizeOld = 0x1091,     // boot loader releases up to 10
  kWriteRam = 0x1020,
  kExamineRam = 0x1021,
  kTransferToRamProgram = 0x1022,
  kSetProgrammerBaudRate = 0x1023,     // releases above 10
  kSetProgrammerBaudRateOld = 0x1090,  // releases up to 10
  kWriteRamLarge = 0x1024,
  kOpenFile = 0x1026,
  kReadFileBlock = 0x1027,
  kCreateFile = 0x1029,
  kPutFilePropertiesRemote = 0x102B,
  kCloseFile = 0x102C,
  kGetFileAttributes = 0x102F,
  kSetUnitBaudRate = 0x1030,
  kGetProgrammerVersion = 0x1031,
  kReset = 0x1032,
  kGetUnitReady = 0x1033,  // ResetProgrammer in the flash programmer
  kGetDebugLogs = 0x1034,
  kEraseRange = 0x1035,
  kEraseFMS = 0x1036,
  kLoadBuffer = 0x1038,
  kWriteBuffer = 0x1039,
  kProgramBuffer = 0x103A,
  kSearchQuillonProxy = 0x103C,
  kChangeQuillonProxyBaudRate = 0x103D,
  kOpenQuillonProxy = 0x103E,
  kCloseQuillonProxy = 0x103F,
  kProgramFlash = 0x1040,
  kProgramFlashSeq = 0x1041,
  kProgramFlashLarge = 0x1042,
  kWriteFlashBackup = 0x1050,
  kReadFlashBlock = 0x1051,
  kUpdateManufacturingFields = 0x1052,
  kPreserveManufacturingFields = 0x1053,
};

}  // namespace sim
