#include "update/LogExtraction.h"

#include <vector>

#include "config/OutputFolder.h"
#include "packet/PacketLink.h"
#include "rpc/BaudNegotiation.h"
#include "rpc/Progress.h"
#include "rpc/UnitListing.h"
#include "runtime/FatalError.h"
#include "runtime/Files.h"
#include "runtime/Input.h"
#include "runtime/OutputChannel.h"
#include "runtime/RunEvents.h"
#include "runtime/Pellux/PelluxPC/Platform.h"
#include "serial/CommLink.h"
#include "unit/UnitInfo.h"
#include "unitfs/FileWindow.h"
#include "unitfs/RemoteFileAccess.h"
#include "rpc/TransferFigures.h"
#include "update/RunReport.h"

namespace {

void Line(OutputChannel& channel, const char* text) {
  WriteText(channel, text);
  WriteText(channel, "\r\n");
}

DynamicString InFolder(const DynamicString& folder, const char* prefix,
                       const DynamicString& label) {
  DynamicString path = folder;
  AppendChar(path, static_cast<uint8_t>(PathSeparator()));
  AppendText(path, DynamicString(prefix));
  AppendText(path, label);
  AppendText(path, DynamicString::Literal(".txt"));
  return path;
}

void MakeLogFolder(const DynamicString& folder) {
  if (FileExists(folder) || MakeDirectory(folder)) return;
  FatalError(ConcatStrings(DynamicString::Literal("Unable to create: "), folder));
}

// The name a PC log file has while it is written, and keeps when its
// upload broke off: it must not pass for a finished upload.
DynamicString PartialName(const DynamicString& name) {
  return ConcatStrings(name, DynamicString::Literal(".partial"));
}

// Creates the PC file under its partial name after the "Saving to" line;
// an old finished file of that name goes, as a replaced one would. Its
// pieces are written in blocks; the end of the process writes out what is
// held, whichever way it ends.
BufferedFile* CreateLogFile(const DynamicString& name) {
  WriteText(Message, "Saving to \"");
  WriteString(Message, name);
  Line(Message, "\"");
  const DynamicString partial = PartialName(name);
  const int descriptor = CreateRaw(partial, true);
  if (descriptor < 0 || (FileExists(name) && !RemoveFile(name)))
    FatalError(ConcatStrings(DynamicString::Literal("Unable to create: "), name));
  BufferedFile* file = nullptr;
  BufferRawWrites(file, descriptor, partial);
  return file;
}

uint64_t FileSize(const DynamicString& name) {
  platform::FileInfo info;
  return platform::GetFileInfo(name.Chars(), &info) ? info.size : 0;
}

// Closes the PC file; a whole one takes its own name, a broken-off one
// keeps the partial name, and the console says so. A block that could not
// be written makes a whole file a broken-off one (a failure a piece met has
// broken its file off already, and was reported then).
void FinishLogFile(BufferedFile* file, const DynamicString& name, bool complete) {
  if (!CloseBufferedChecked(file) && complete) {
    Line(Debug, "OSWriteFile failed");
    complete = false;
  }
  const DynamicString partial = PartialName(name);
  ReportUpload(complete ? name : partial, FileSize(partial), complete);
  if (!complete) {
    WriteText(Message, "Incomplete upload kept as \"");
    WriteString(Message, partial);
    Line(Message, "\"");
    return;
  }
  if (!RenameFile(partial, name))
    FatalError(ConcatStrings(DynamicString::Literal("Unable to create: "), name));
}

void ReportBrokenOff(uint16_t fileNumber, uint32_t received) {
  WriteText(Message, "-- upload of file ");
  WriteHex4(Message, fileNumber);
  WriteText(Message, " incomplete: ");
  WriteInt(Message, static_cast<int32_t>(received));
  Line(Message, " bytes received");
}

// How far an upload may go: the size the unit reports for the file, or
// the ceiling when it reports none (a size of 0 is taken for none: a log
// file that has been opened holds something).
struct UploadLimit {
  uint32_t bytes = kLogUploadCeiling;
  bool reported = false;
};

// Asked before the file is opened, as a file is looked at before it is
// compared: a unit whose file never ends must not keep the upload going.
UploadLimit LimitOf(uint8_t address, uint16_t fileNumber) {
  UploadLimit limit;
  uint8_t result = 0;
  FileAttributes attributes;
  if (GetFileAttributes(address, kLogDrive, fileNumber, 0, result, attributes) && result == 0 &&
      attributes.FileSize > 0 && static_cast<uint32_t>(attributes.FileSize) < limit.bytes) {
    limit.bytes = static_cast<uint32_t>(attributes.FileSize);
    limit.reported = true;
  }
  return limit;
}

void ReportPastLimit(uint16_t fileNumber, const UploadLimit& limit) {
  WriteText(Message, "-- unit file ");
  WriteHex4(Message, fileNumber);
  WriteText(Message, limit.reported ? " goes on past its size of " : " goes on past the ");
  WriteInt(Message, static_cast<int32_t>(limit.bytes));
  Line(Message, limit.reported ? " bytes" : " bytes a unit file can hold");
}

// Reads the open unit file piece by piece into the PC file; true when the
// unit reported its end. An error ends this file only; the PC file keeps
// what was received. Bytes past the limit are never written: the file is
// then broken off there.
bool UploadInto(uint8_t address, uint16_t fileNumber, const UploadLimit& limit,
                BufferedFile* file) {
  uint8_t piece[kPieceSize];
  for (uint32_t offset = 0;;) {
    uint8_t count = kPieceSize;
    if (!ReadFileRemoteOverlapped(address, kLogDrive, fileNumber, offset, count, piece)) {
      Line(Debug, "ReadFileRemote failed");
      ReportBrokenOff(fileNumber, offset);
      return false;
    }
    if (count == 0 || count == kEndOfData) return true;
    if (count > limit.bytes - offset) {
      const int inside = static_cast<int>(limit.bytes - offset);
      const int keep = TrimmedLength(piece, inside);
      if (keep > 0) BufferedWrite(file, piece, keep);
      ReportPastLimit(fileNumber, limit);
      ReportBrokenOff(fileNumber, limit.bytes);
      return false;
    }
    const int keep = TrimmedLength(piece, count);
    if (keep > 0 && !BufferedWrite(file, piece, keep)) {
      Line(Debug, "OSWriteFile failed");
      ReportBrokenOff(fileNumber, offset);
      return false;
    }
    offset += count;
  }
}

TransferFigures StartTransfer() {
  Link().frameTrace = false;
  return NoteTransferStart(Link().bytesReceived);
}

void EndTransfer(const TransferFigures& figures) {
  WriteTransferFigures("Bytes received = ", figures, Link().bytesReceived);
  Link().frameTrace = true;
}

enum class UnitFile { kMissing, kWhole, kBrokenOff };

// Opens, uploads and closes one unit file.
UnitFile UploadUnitFile(uint8_t address, uint16_t fileNumber, BufferedFile* file) {
  const UploadLimit limit = LimitOf(address, fileNumber);
  uint8_t result = 0;
  if (!OpenFile(address, kLogDrive, fileNumber, false, result) || result != 0) {
    return UnitFile::kMissing;
  }
  const TransferFigures figures = StartTransfer();
  const bool whole = UploadInto(address, fileNumber, limit, file);
  CloseFile(address, kLogDrive, fileNumber, result);
  EndTransfer(figures);
  return whole ? UnitFile::kWhole : UnitFile::kBrokenOff;
}

void ExtractCrashLog(UnitRecord& unit) {
  Line(Message, "Checking for crash log...");
  const uint8_t address = unit.unitid;
  const UploadLimit limit = LimitOf(address, kCrashLogFile);
  uint8_t result = 0;
  if (!OpenFile(address, kLogDrive, kCrashLogFile, false, result) || result != 0) {
    Line(Message, "-- no crash log found");
    return;
  }
  Line(Message, "Uploading file: 010F");
  const TransferFigures figures = StartTransfer();
  const DynamicString folder = LogFilesFolder();
  MakeLogFolder(folder);
  const DynamicString name = InFolder(folder, "CrashLog_", UnitLabel(unit));
  BufferedFile* file = CreateLogFile(name);
  const bool whole = UploadInto(address, kCrashLogFile, limit, file);
  FinishLogFile(file, name, whole);
  CloseFile(address, kLogDrive, kCrashLogFile, result);
  EndTransfer(figures);
}

void ExtractDebugLogs(UnitRecord& unit) {
  Line(Message, "Checking for debug logs...");
  uint16_t files[kMaxListEntries];
  int count = 0;
  if (!GetDebugLogs(unit, files, count)) return;
  if (count == 0) {
    Line(Message, "-- no debug log found");
    return;
  }
  WriteText(Message, "Uploading files: ");
  for (int i = 0; i < count; ++i) {
    WriteText(Message, " ");
    WriteHex4(Message, files[i]);
  }
  Line(Message, "");
  const DynamicString folder = LogFilesFolder();
  MakeLogFolder(folder);
  const DynamicString name = InFolder(folder, "DebugLog_", UnitLabel(unit));
  BufferedFile* file = CreateLogFile(name);
  bool whole = true;
  StartTransfer(TransferKind::kUpload, "debug logs (" + std::to_string(count) + " files)", 0);
  for (int k = 0; k < count; ++k) {
    WriteText(Debug, "Uploading file=");
    WriteHex4(Debug, files[k]);
    Line(Debug, "");
    ShowProgress(static_cast<uint32_t>(k + 1), static_cast<uint32_t>(count));
    const UnitFile upload = UploadUnitFile(unit.unitid, files[k], file);
    if (upload == UnitFile::kMissing) Line(Debug, "-- file not found");
    if (upload == UnitFile::kBrokenOff) whole = false;
    BufferedWrite(file, "\r\n", 2);
  }
  EndProgress();
  FinishLogFile(file, name, whole);
}

void ShowListEntry(uint8_t address, const DynamicString& information) {
  WriteText(Message, "   ");
  WriteNumber(Message, address, 0, 0, 4, 0, 0);
  WriteText(Message, "  ");
  WriteString(Message, information);
  Line(Message, "");
}

void IgnoredJig(uint8_t address) {
  WriteText(Debug, "-- RJ5 at address ");
  WriteInt(Debug, address);
  Line(Debug, " ignored");
}

// A unit whose advanced information carries no Modbus address is reached
// at the address it answers at now.
uint8_t NetworkAddress(const UnitRecord& unit) {
  return unit.modbusaddress != 0 ? unit.modbusaddress : unit.unitid;
}

}  // namespace

DynamicString LogFilesFolder() { return OutputFolder("VarselLogFiles"); }

int TrimmedLength(const uint8_t* piece, int count) {
  while (count > 0 && piece[count - 1] == 0) --count;
  return count;
}

int BuildNetworkList(const UnitRecord& unit, const uint8_t* remotes, int remoteCount,
                     uint8_t* list) {
  int listed = 0;
  std::vector<uint8_t> silent;
  bool targetPlaced = unit.cardnumber == kTestJigCard;
  if (targetPlaced) IgnoredJig(unit.unitid);
  const uint8_t targetAddress = NetworkAddress(unit);
  auto placeTarget = [&] {
    list[listed++] = targetAddress;
    ShowListEntry(targetAddress, unit.information);
    targetPlaced = true;
  };
  for (int i = 0; i < remoteCount && listed < kMaxNetworkUnits; ++i) {
    const uint8_t address = remotes[i];
    if (!targetPlaced && address > targetAddress) placeTarget();
    UnitRecord remote;
    remote.mode = modeVarselSoftware;
    remote.unitid = address;
    if (!ReadUnitInfo(remote)) {
      // A silent unit is passed over: the others still have their turn.
      WriteText(Debug, "-- skipped address ");
      WriteInt(Debug, address);
      Line(Debug, "");
      silent.push_back(address);
      continue;
    }
    if (remote.cardnumber == kTestJigCard) continue;
    ReadExtendedInfo(remote);
    if (listed < kMaxNetworkUnits) {
      list[listed++] = address;
      ShowListEntry(address, remote.information);
    }
  }
  if (!targetPlaced && listed < kMaxNetworkUnits) placeTarget();
  // Said after the list, as the update does: its logs are not read.
  for (const uint8_t address : silent) {
    ReportSilentUnit(address);
    ReportUnitOutcome(address, UnitOutcome::kSkipped, "did not answer");
  }
  return listed;
}

void ExtractLogs(UnitRecord& unit) {
  uint8_t remotes[kMaxListEntries];
  int remoteCount = 0;
  bool refused = false;
  if (unit.mode != modeVarselSoftware || unit.softwareversion < 600) return;
  if (!ListRemoteUnits(remotes, remoteCount, refused)) {
    if (!refused) return;
    // The unit answered with a list that cannot be taken: no log would be
    // extracted, not even its own.
    ReportRefusedList(remoteCount);
    FatalError(DynamicString::Literal("Failed to list remote units"));
  }
  const int32_t entryRate = Comm().baudRate;
  if (!ChangeUnitBaudRate(unit, Comm().programmingRate)) FatalError("Unable to change baud rate");

  Line(Message, "Varsel Unit(s) found:");
  Line(Message, "Address  Information");
  uint8_t list[kMaxNetworkUnits];
  const int listed = BuildNetworkList(unit, remotes, remoteCount, list);
  Line(Message, "");

  for (int i = 0; i < listed; ++i) {
    UnitRecord member;
    member.mode = modeVarselSoftware;
    member.unitid = list[i];
    ExtractLogFilesFromUnit(member);
    Line(Message, "");
  }

  if (!ChangeUnitBaudRate(unit, entryRate)) FatalError("Unable to change baud rate");
}

void ExtractLogFilesFromUnit(UnitRecord& unit) {
  WriteText(Debug, "ExtractLogFilesFromUnit=");
  WriteInt(Debug, unit.unitid);
  Line(Debug, "");
  if (!ReadUnitInfo(unit)) return;
  ReadExtendedInfo(unit);
  ReadAdvancedInfo(unit);
  ShowUnitInformation(unit);
  ReportUnitMet(unit);
  ReportUnitAction(unit, UnitAction::kLogsExtracted);
  ReportUnitOutcome(ReportAddress(unit), UnitOutcome::kShown);
  if (unit.softwareversion < 601) return;
  ExtractCrashLog(unit);
  ExtractDebugLogs(unit);
}
