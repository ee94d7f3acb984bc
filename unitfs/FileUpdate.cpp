#include "unitfs/FileUpdate.h"

#include <algorithm>
#include <vector>

#include "config/AARecord.h"
#include "packet/PacketLink.h"
#include "rpc/Progress.h"
#include "runtime/FatalError.h"
#include "runtime/OutputChannel.h"
#include "runtime/RunEvents.h"
#include "runtime/Settings.h"
#include "unitfs/FileChecksums.h"
#include "unitfs/FileWindow.h"
#include "unitfs/RemoteFileAccess.h"
#include "rpc/TransferFigures.h"

namespace {

void Line(OutputChannel& channel, const char* text) {
  WriteText(channel, text);
  WriteText(channel, "\r\n");
}

// "B1:0000"
void WriteFileName(OutputChannel& channel, uint8_t drive, uint16_t fileNumber) {
  WriteHex2(channel, drive);
  WriteText(channel, ":");
  WriteHex4(channel, fileNumber);
}

std::string FileName(uint8_t drive, uint16_t fileNumber) {
  DynamicString name;
  OutputChannel text = StringSink(&name);
  WriteFileName(text, drive, fileNumber);
  return StdText(name);
}

// "file 01:01E0 (29 351 bytes)".
std::string FileSubject(const char* what, uint8_t drive, uint16_t fileNumber, uint32_t length) {
  return std::string(what) + FileName(drive, fileNumber) + " (" + GroupedDigits(length) + " bytes)";
}

// The verdict is joined straight to the file name, so callers begin it with a space, as in "--
// Varsel file B1:0000 is up to date".
void FileVerdict(uint8_t drive, uint16_t fileNumber, const char* verdict) {
  WriteText(Debug, "-- Varsel file ");
  WriteFileName(Debug, drive, fileNumber);
  Line(Debug, verdict);
}

// "Writing $00000080(128)" and the like.
void PieceLine(const char* what, uint32_t offset, uint32_t count) {
  WriteText(Debug, what);
  WriteHex8(Debug, offset);
  WriteText(Debug, "(");
  WriteInt(Debug, static_cast<int32_t>(count));
  Line(Debug, ")");
}

// Needs offset below length, which the loops guarantee; past the end the unsigned difference would
// wrap and give a full piece. Only the last piece can be shorter than kPieceSize.
uint8_t PieceAt(uint32_t offset, uint32_t length) {
  return static_cast<uint8_t>(std::min<uint32_t>(length - offset, kPieceSize));
}

// The file's pieces through the window; the progress bar stands progressLead
// bytes ahead of each piece's offset.
bool WritePieces(uint8_t address, uint8_t drive, uint16_t fileNumber, const uint8_t* bytes,
                 uint32_t length, uint32_t progressLead) {
  // An empty file sends no piece and still succeeds, leaving the file as it was created.
  for (uint32_t offset = 0; offset < length; offset += kPieceSize) {
    const uint8_t n = PieceAt(offset, length);
    PieceLine("Writing $", offset, n);
    uint8_t result = 0;
    // Two separate failures: the exchange itself did not succeed, or it did and the unit reported
    // a non-zero result. Either stops the transfer at this piece.
    if (!WriteFileRemote(address, drive, fileNumber, offset, n, bytes + offset, result) ||
        result != 0)
      return false;
    ShowProgress(offset + progressLead, length);
  }
  return true;
}

// Writes a short tail as one piece. The callers pass the file length as the offset, so the tail
// lands directly after the contents.
bool WriteAppended(uint8_t address, uint8_t drive, uint16_t fileNumber, uint32_t offset,
                   const uint8_t* tail, uint8_t count) {
  uint8_t result = 0;
  return WriteFileRemote(address, drive, fileNumber, offset, count, tail, result) &&
         result == 0;
}

// What a read-back does with each block: compare it with what was sent.
using BlockCheck = void (*)(uint32_t offset, const uint8_t* expected, const uint8_t* got,
                            uint8_t count);

// Reads the file back block by block after it was opened. A block shorter
// than asked counts as a failed read: the unit's copy is not all there.
bool ReadBack(uint8_t address, uint8_t drive, uint16_t fileNumber, const uint8_t* bytes,
              uint32_t length, uint32_t progressLead, BlockCheck check) {
  for (uint32_t offset = 0; offset < length; offset += kPieceSize) {
    const uint8_t n = PieceAt(offset, length);
    PieceLine("Verifying $", offset, n);
    uint8_t got[kPieceSize];
    // count goes in as the size wanted and comes back as the size received, so it is set afresh
    // for each block.
    uint8_t count = n;
    if (!ReadFileBlock(address, drive, fileNumber, offset, count, got) || count != n)
      return false;
    check(offset, bytes + offset, got, n);
    ShowProgress(offset + progressLead, length);
  }
  return true;
}

// Stops at the first differing byte. The message text is collected through a string sink because
// FatalError takes a finished string.
void FirstDifferenceIsFatal(uint32_t offset, const uint8_t* expected, const uint8_t* got,
                            uint8_t count) {
  for (uint8_t j = 0; j < count; ++j) {
    if (expected[j] == got[j]) continue;
    DynamicString message;
    OutputChannel text = StringSink(&message);
    WriteText(text, "Verify file failed at ");
    WriteHex8(text, offset);
    WriteHex2(text, j);
    FatalError(message);
  }
}

// Lists each differing byte on Screen with its decimal position in the file. A check returns
// nothing, so differences reported here do not change what ReadBack or VerifyFile returns.
void ReportEveryDifference(uint32_t offset, const uint8_t* expected, const uint8_t* got,
                           uint8_t count) {
  for (uint8_t j = 0; j < count; ++j) {
    if (expected[j] == got[j]) continue;
    WriteText(Screen, "File difference at ");
    WriteInt(Screen, static_cast<int32_t>(offset + j));
    WriteText(Screen, " expected:");
    WriteHex2(Screen, expected[j]);
    WriteText(Screen, " got:");
    WriteHex2(Screen, got[j]);
    Line(Screen, "");
  }
}

// A repeated close that found no file open: the first one closed it and
// its reply was lost, or the file is gone. True when the unit's copy has
// the size and sums of what was sent.
bool LostCloseKeptFile(uint8_t address, uint8_t drive, uint16_t fileNumber,
                       const FileChecksumSet& sums, uint32_t length) {
  Line(Debug, "-- close sent again found no file open, checking the unit's copy");
  uint8_t result = 0;
  FileAttributes attributes;
  const bool kept = GetFileAttributes(address, drive, fileNumber, static_cast<int32_t>(length),
                                      result, attributes) &&
                    result == 0 && attributes.FileSize == static_cast<int32_t>(length) &&
                    FileChecksumSet{attributes.Checksum1, attributes.Checksum2,
                                    attributes.Checksum3, attributes.Checksum4} == sums;
  FileVerdict(drive, fileNumber, kept ? " was closed and kept" : " is not what was sent");
  return kept;
}

// Closes the file just written (bytes, then the tail appended to them).
// A close whose reply was lost is judged by its effect.
bool CloseWrittenFile(uint8_t address, uint8_t drive, uint16_t fileNumber, const uint8_t* bytes,
                      uint32_t length, const uint8_t* tail = nullptr, uint8_t tailLength = 0) {
  uint8_t result = 0;
  bool repeated = false;
  if (!CloseFile(address, drive, fileNumber, result, repeated)) return false;
  if (result == 0) return true;
  if (!repeated || result != kFileNotOpen) return false;
  if (tailLength == 0) {
    return LostCloseKeptFile(address, drive, fileNumber, FileChecksums(bytes, length), length);
  }
  std::vector<uint8_t> sent(bytes, bytes + length);
  sent.insert(sent.end(), tail, tail + tailLength);
  return LostCloseKeptFile(address, drive, fileNumber, FileChecksums(sent.data(), sent.size()),
                           static_cast<uint32_t>(sent.size()));
}

// Closes a file read back; a repeated close that finds it closed is the
// first one's lost reply, and nothing was to be kept.
bool CloseReadFile(uint8_t address, uint8_t drive, uint16_t fileNumber) {
  uint8_t result = 0;
  bool repeated = false;
  return CloseFile(address, drive, fileNumber, result, repeated) &&
         (result == 0 || (repeated && result == kFileNotOpen));
}

// Opens the file just written and reads it back with the given check.
bool VerifyFile(const UnitRecord& unit, uint8_t address, uint8_t drive, uint16_t fileNumber,
                const uint8_t* bytes, uint32_t length, uint32_t progressLead,
                BlockCheck check) {
  uint8_t result = 0;
  if (!(OpenFile(address, drive, fileNumber, IsSoftwareAfter603(unit), result) && result == 0))
    return false;
  const TransferFigures received = NoteTransferStart(Link().bytesReceived);
  StartTransfer(TransferKind::kOther, FileSubject("verifying file ", drive, fileNumber, length), length);
  Link().frameTrace = false;
  if (!ReadBack(address, drive, fileNumber, bytes, length, progressLead, check)) return false;
  if (!CloseReadFile(address, drive, fileNumber)) return false;
  EndProgress();
  WriteTransferFigures("Bytes received = ", received, Link().bytesReceived);
  Line(Debug, "COMPLETE");
  Link().frameTrace = true;
  return true;
}

// Shows the values computed from the new contents, labelled Checksum1 to Checksum4 in c1 to c4
// order.
void NewAttributesLine(uint32_t length, const FileChecksumSet& sums) {
  WriteText(Debug, "New file attributes: FileSize=");
  WriteInt(Debug, static_cast<int32_t>(length));
  const uint32_t values[] = {sums.c1, sums.c2, sums.c3, sums.c4};
  for (int i = 0; i < 4; ++i) {
    WriteText(Debug, " Checksum");
    WriteInt(Debug, i + 1);
    WriteText(Debug, "=");
    WriteHex8(Debug, values[i]);
  }
  Line(Debug, "");
}

}  // namespace

// Running software answers at the unit's own ID, the flash programmer at the shared boot loader
// address. In the other modes, the boot loader's included, file work is refused with a fatal
// error.
uint8_t FileServiceAddress(const UnitRecord& unit) {
  if (unit.mode == modeVarselSoftware) return unit.unitid;
  if (unit.mode == modeFlashProgrammer) return UnitIds().bootLoaderId;
  // No value is returned on this path, so the function relies on FatalError not coming back.
  FatalError(DynamicString::Literal(
      "Cannot perform this operation, the unit is not in the correct mode"));
}

// Returns false only when the stored file was shown to match; whatever prevents the comparison
// counts as different and leads to a write.
bool FileDiffers(const UnitRecord& unit, uint8_t drive, uint16_t fileNumber,
                 const uint8_t* bytes, uint32_t length, bool checkCrc) {
  WriteText(Debug, "Checking if current file is different from new file for FileNo=");
  WriteHex4(Debug, fileNumber);
  WriteText(Debug, " DriveNo=");
  WriteHex2(Debug, drive);
  WriteText(Debug, " Size=");
  WriteInt(Debug, static_cast<int32_t>(length));
  Line(Debug, "");
  // Comes before the address lookup, so with writeAlways set neither the unit's mode nor its
  // attributes are looked at.
  if (Settings().writeAlways) return true;

  const uint8_t address = FileServiceAddress(unit);
  uint8_t result = 0;
  FileAttributes attributes;
  // If the attributes cannot be had, for instance because the unit reports a non-zero result, the
  // file counts as different.
  if (!GetFileAttributes(address, drive, fileNumber, static_cast<int32_t>(length), result,
                         attributes) ||
      result != 0)
    return true;

  const FileChecksumSet sums = FileChecksums(bytes, length);
  // The unit's four sums go into the same struct in c1 to c4 order, so one comparison covers them
  // together.
  const FileChecksumSet stored{attributes.Checksum1, attributes.Checksum2,
                               attributes.Checksum3, attributes.Checksum4};
  if (attributes.FileSize != static_cast<int32_t>(length) || !(stored == sums)) {
    NewAttributesLine(length, sums);
    FileVerdict(drive, fileNumber, " checksums are different");
    return true;
  }
  // Reached only when size and sums agree. The stored CRC comes from the file's properties, where
  // UpdateUnitFile puts it when called with withCrc.
  if (checkCrc) {
    const uint16_t current =
        static_cast<uint16_t>(GetUnsignedAA(attributes.properties, kAAKeyFileCrc));
    WriteText(Debug, "Current file CRC=");
    WriteHex4(Debug, current);
    Line(Debug, "");
    const uint16_t fresh = CrcOfBuffer(bytes, length);
    if (current != fresh) {
      WriteText(Debug, "New file CRC=");
      WriteHex4(Debug, fresh);
      Line(Debug, "");
      FileVerdict(drive, fileNumber, " CRC is different");
      return true;
    }
  }
  FileVerdict(drive, fileNumber, " is up to date");
  return false;
}

bool UpdateUnitFile(const UnitRecord& unit, uint8_t drive, uint16_t fileNumber,
                    const uint8_t* bytes, uint32_t length, bool withCrc) {
  const uint8_t address = FileServiceAddress(unit);
  WriteText(Message, "Updating Varsel file ");
  WriteFileName(Debug, drive, fileNumber);
  WriteText(Debug, " ");
  WriteInt(Message, static_cast<int32_t>(length));
  Line(Message, " bytes");

  Link().frameTrace = false;
  uint8_t result = 0;
  if (!(CreateFile(address, drive, fileNumber, IsSoftwareAfter603(unit), result) && result == 0))
    return false;
  const TransferFigures sent = NoteTransferStart(Link().bytesSent);
  StartTransfer(TransferKind::kFile, FileSubject("file ", drive, fileNumber, length), length,
                FileName(drive, fileNumber));
  if (!WritePieces(address, drive, fileNumber, bytes, length, kPieceSize)) return false;
  if (!(FlushFileRemote(address, drive, fileNumber, result) && result == 0)) return false;
  EndProgress();
  WriteTransferFigures("Bytes sent = ", sent, Link().bytesSent);

  if (withCrc) {
    const uint16_t crc = CrcOfBuffer(bytes, length);
    WriteText(Debug, "\r\nAdding CRC=");
    WriteHex4(Debug, crc);
    Line(Debug, "");
    DynamicString properties;
    SetUnsignedAA(properties, kAAKeyFileCrc, crc);
    // A unit that keeps no properties still holds the file.
    PutFilePropertiesRemote(address, drive, fileNumber, properties);
  }
  if (!CloseWrittenFile(address, drive, fileNumber, bytes, length)) return false;
  Line(Debug, "COMPLETE");
  Link().frameTrace = true;

  if (!Settings().verifyMode) return true;
  Line(Debug, "Verifying new file");
  return VerifyFile(unit, address, drive, fileNumber, bytes, length, kPieceSize,
                    FirstDifferenceIsFatal);
}

bool SendUpdateFile(const UnitRecord& unit, uint8_t drive, uint16_t fileNumber,
                    const uint8_t* bytes, uint32_t length, int kind) {
  const uint8_t address = FileServiceAddress(unit);
  WriteText(Debug, "Sending file ");
  WriteInt(Debug, fileNumber);
  WriteText(Debug, " in drive ");
  WriteInt(Debug, drive);
  WriteText(Debug, " to unit ");
  WriteInt(Debug, address);
  Line(Debug, "");

  uint8_t result = 0;
  if (!(CreateFile(address, drive, fileNumber, IsSoftwareAfter603(unit), result) && result == 0))
    return false;
  const TransferFigures sent = NoteTransferStart(Link().bytesSent);
  StartTransfer(TransferKind::kUpdateFile, FileSubject("update file ", drive, fileNumber, length), length,
                FileName(drive, fileNumber));
  // Frame lines stay off for the bulk of the file, as for any file write.
  Link().frameTrace = false;
  if (!WritePieces(address, drive, fileNumber, bytes, length, 0)) return false;

  uint8_t tail[4] = {};
  uint8_t tailLength = 0;
  if (kind == updateFileAppendCrc) {
    Line(Debug, "Adding CRC");
    const uint16_t crc = CrcOfBuffer(bytes, length);  // low CRC byte in the high half
    tail[0] = static_cast<uint8_t>(crc >> 8);
    tail[1] = static_cast<uint8_t>(crc);
    tailLength = 2;
  } else if (kind == updateFileAppendChecksum) {
    Line(Debug, "Adding Checksum");
    const uint32_t sum = UpdateChecksum(bytes, length);
    for (int i = 0; i < 4; ++i) tail[i] = static_cast<uint8_t>(sum >> (24 - 8 * i));
    tailLength = 4;
  }
  if (tailLength != 0 && !WriteAppended(address, drive, fileNumber, length, tail, tailLength))
    return false;

  if (!(FlushFileRemote(address, drive, fileNumber, result) && result == 0)) return false;
  EndProgress();
  WriteTransferFigures("Bytes sent = ", sent, Link().bytesSent);
  if (!CloseWrittenFile(address, drive, fileNumber, bytes, length, tail, tailLength)) return false;
  Line(Debug, "COMPLETE");
  Link().frameTrace = true;

  if (!Settings().verifyMode) return true;
  Line(Message, "Verifying file...");
  return VerifyFile(unit, address, drive, fileNumber, bytes, length, 0, ReportEveryDifference);
}
