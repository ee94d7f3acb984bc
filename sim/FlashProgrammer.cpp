#include "sim/FlashProgrammer.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "firmware/ImageSums.h"
#include "sim/FlashTiming.h"
#include "sim/RequestCodes.h"
#include "sim/Scene.h"

namespace sim {

namespace {

// Result codes of the programmer's writes.
constexpr uint8_t kWriteOk = 0;
// Answered when the write does not fit wholly in one flash range of the MCU; nothing is stored
// then.
constexpr uint8_t kOutsideFlash = 0x0B;
// Answered when a piece would end past the transfer buffer, or when more bytes are to be
// programmed than the buffer holds.
constexpr uint8_t kBufferOverrun = 0x0C;

constexpr uint32_t kTransferBufferBytes = 65536;
constexpr uint32_t kProgrammerStartBaud = 115200;
constexpr uint8_t kProgrammerMajor = 2;
constexpr uint8_t kProgrammerMinor = 3;
constexpr uint16_t kSeqMask = 0x7FFF;

bool IsLpc43(uint8_t mcu) { return mcu == kMcuLPC4337 || mcu == kMcuLPC4357; }

// The ends are exclusive. An MCU not listed has no flash ranges, so each write to it is refused
// with kOutsideFlash.
std::vector<FlashRange> FlashRanges(uint8_t mcu) {
  switch (mcu) {
    case kMcuLPC2478: return {{0x00000000, 0x0007E000}};
    case kMcuLPC4078:
    case kMcuLPC1768: return {{0x00000000, 0x00080000}};
    case kMcuLPC4337:
    case kMcuLPC4357: return {{0x1A000000, 0x1A080000}, {0x1B000000, 0x1B080000}};
    default: return {};
  }
}

// RAM that may be loaded, ends exclusive. Unlike FlashRanges, an MCU not listed still gets one
// range, so its RAM writes can succeed.
std::vector<FlashRange> RamRanges(uint8_t mcu) {
  switch (mcu) {
    case kMcuLPC2478: return {{0x40000000, 0x40010000}};
    case kMcuLPC4078: return {{0x10000000, 0x10010000}};
    case kMcuLPC1768: return {{0x10000000, 0x10008000}};
    case kMcuLPC4337:
    case kMcuLPC4357: return {{0x10000000, 0x10008000}, {0x10080000, 0x1008A000}};
    default: return {{0x00FFD080, 0x00FFF000}};
  }
}

// The block at the start of the MCU's flash holds its vector table.
bool StartOfFlash(uint8_t mcu, uint32_t address) {
  const std::vector<FlashRange> ranges = FlashRanges(mcu);
  return !ranges.empty() && ranges.front().first == address;
}

bool Inside(const std::vector<FlashRange>& ranges, uint32_t address, size_t count) {
  for (const FlashRange& r : ranges) {
    // Comparing count with the room left, not address + count with the end, keeps a large address
    // from wrapping round. With a range ending at 0x80000, address 0x7FFF0 takes 16 bytes but not
    // 17. The block must fit in a single range, so one that runs from one bank's end into other
    // addresses is refused.
    if (address >= r.first && address <= r.end && count <= r.end - address) return true;
  }
  return false;
}

// Unit software lives above the boot loader's 16 KiB.
uint32_t SoftwareAreaStart(uint8_t mcu) { return IsLpc43(mcu) ? 0x1A004000 : 0x4000; }

// The first four bytes of the request, which open each reply built here. A shorter request must
// not get this far, as the copy would run past its end.
Bytes Header(const Bytes& request) { return Bytes(request.begin(), request.begin() + 4); }

Response Answer(Bytes reply) {
  Response r;
  r.answered = true;
  r.reply = std::move(reply);
  return r;
}

uint16_t CodeOf(const Bytes& r) { return GetBE16(r, 2); }

const uint8_t* DataAt(const Bytes& request, size_t at) { return request.data() + at; }

// A piece of the request's data is all there (the decoder took it by its
// count, but a short frame must not read past its end).
bool HasData(const Bytes& request, size_t at, size_t count) {
  // The size is compared with the offset first because the subtraction is unsigned and would wrap
  // to a huge number on a short request.
  return request.size() >= at && request.size() - at >= count;
}

// Keeps the map sorted, with no two ranges overlapping or touching, so that SettleFromFlash sums
// each written byte once even if it was programmed twice.
void AddSoftwareRange(FlashState& state, uint32_t first, uint32_t end) {
  auto& ranges = state.softwareWritten;
  // Only the range just before this point can start at or below first and still reach it. With
  // 0x4000 to 0x4100 stored, adding 0x4100 to 0x4200 finds that range, sees its end equal to
  // first, and leaves one range 0x4000 to 0x4200.
  auto it = ranges.upper_bound(first);
  if (it != ranges.begin()) {
    auto before = std::prev(it);
    if (before->second >= first) {
      first = before->first;
      end = std::max(end, before->second);
      it = ranges.erase(before);
    }
  }
  // Swallows later ranges that start inside the grown range or right at its end; end may grow with
  // each one and so reach the next.
  while (it != ranges.end() && it->first <= end) {
    end = std::max(end, it->second);
    it = ranges.erase(it);
  }
  ranges[first] = end;
}

// Rebuilds the map without the erased part. A range can leave a piece on both sides: erasing
// 0x5000 to 0x6000 from 0x4000 to 0x8000 keeps 0x4000 to 0x5000 and 0x6000 to 0x8000.
void RemoveSoftwareRange(FlashState& state, uint32_t first, uint32_t end) {
  auto& ranges = state.softwareWritten;
  std::map<uint32_t, uint32_t> kept;
  for (const auto& [from, to] : ranges) {
    if (to <= first || from >= end) {
      kept[from] = to;
      continue;
    }
    if (from < first) kept[from] = first;
    if (to > end) kept[end] = to;
  }
  ranges = std::move(kept);
}

// The flash works after whatever it was doing; the reply waits for it.
int64_t KeepBusy(FlashState& state, int64_t nowMs, int64_t busyUs) {
  state.busyUntilUs = std::max(nowMs * 1000, state.busyUntilUs) + busyUs;
  return (state.busyUntilUs + 999) / 1000;
}

// Writes flash as the programmer does: only inside the MCU's flash, after
// the write time, failing as a fault plan says.
uint8_t WriteFlash(Unit& u, RequestContext& ctx, uint32_t address, const uint8_t* bytes,
                   size_t count, Response& r) {
  SeedFlash(u);
  FlashState& state = u.programming;
  bool hardware = ctx.faults.Chance(u.faults.hardwareError);
  // Writes queue behind each other; the reply goes once this one is done.
  const int64_t busyUs = state.partTiming ? WriteUs(u.id.mcu, uint32_t(count))
                                          : int64_t(count) * state.writeUsPerByte;
  r.readyAtMs = KeepBusy(state, ctx.nowMs, busyUs);
  if (!Inside(FlashRanges(u.id.mcu), address, count)) return kOutsideFlash;
  if (hardware) return u.faults.hardwareCode;
  if (auto planned = u.faults.flashFaults.find(address); planned != u.faults.flashFaults.end()) {
    const FaultPlan::FlashFault fault = planned->second;
    u.faults.flashFaults.erase(planned);
    if (fault.erased) {
      u.flash.Erase(address, uint32_t(address + count - 1));
      if (StartOfFlash(u.id.mcu, address)) state.vectorsLost = true;
    }
    return fault.code;
  }
  u.flash.Write(address, bytes, count);
  if (StartOfFlash(u.id.mcu, address)) state.vectorsLost = false;
  uint32_t softwareStart = SoftwareAreaStart(u.id.mcu);
  uint32_t end = uint32_t(address + count);
  if (end > softwareStart) {
    AddSoftwareRange(state, std::max(address, softwareStart), end);
    state.softwareTouched = true;
  }
  return kWriteOk;
}

// A windowed acknowledgement: drawn for every one so that runs with one
// seed stay in step.
void WindowFaults(Response& r, RequestContext& ctx, const FaultPlan& plan) {
  r.duplicate = ctx.faults.Chance(plan.duplicateAck);
  r.holdBack = ctx.faults.Chance(plan.reorderAck);
  r.windowAck = true;
}

// Stores the block only if its data is complete and fits in RAM; otherwise RAM stays as it was.
// Success sets ramLoaded, which TransferToRam needs before it starts the programmer.
bool WriteRam(Unit& u, const Bytes& req, size_t countWidth) {
  uint32_t address = GetBE32(req, 4);
  size_t count = GetBE(req, 8, countWidth);
  size_t at = 8 + countWidth;
  if (!HasData(req, at, count) || !Inside(RamRanges(u.id.mcu), address, count)) return false;
  u.ram.Write(address, DataAt(req, at), count);
  u.programming.ramLoaded = true;
  return true;
}

Response RamWrite(Unit& u, const Bytes& req, size_t countWidth, RequestContext& ctx) {
  if (!WriteRam(u, req, countWidth)) return Response{};
  Bytes b = Header(req);
  // Echoes the address and the count as they came: five bytes for the plain form, six for the
  // large one.
  b.insert(b.end(), req.begin() + 4, req.begin() + 8 + long(countWidth));
  Response r = Answer(b);
  // Only the form with a one-byte count is acknowledged in a window; the large form draws no
  // faults.
  if (countWidth == 1) WindowFaults(r, ctx, u.faults);
  return r;
}

Response ExamineRam(Unit& u, const Bytes& req) {
  uint32_t address = GetBE32(req, 4);
  uint8_t count = GetBE8(req, 8);
  Bytes b = Header(req);
  PutBE32(b, address);
  PutBE8(b, count);
  Bytes data = u.ram.Read(address, count);
  b.insert(b.end(), data.begin(), data.end());
  return Answer(b);
}

Response TransferToRam(Unit& u, const Bytes& req) {
  // Nothing was loaded: there is no program to start.
  if (!u.programming.ramLoaded) return Response{};
  Response r = Answer(Header(req));
  u.mode = UnitMode::kProgrammer;
  // Pieces the boot loader collected must not be left for the programmer, whose ProgramBuffer
  // would take them as its own.
  u.programming.transferBuffer.clear();
  // The new rate is left to the step after the reply, so the answer itself still goes out at the
  // rate the request came in.
  r.after = AfterReply::kSwitchBaud;
  r.newBaud = kProgrammerStartBaud;
  return r;
}

Response LoadBuffer(Unit& u, const Bytes& req, RequestContext& ctx) {
  uint16_t offset = GetBE16(req, 4);
  uint8_t count = GetBE8(req, 6);
  if (!HasData(req, 7, count)) return Response{};
  Bytes& buffer = u.programming.transferBuffer;
  uint8_t status = 0;
  // Summed in 32 bits since offset and count can pass 65535 together: offset 65535 with one byte
  // just fits, with two it is an overrun.
  if (uint32_t(offset) + count > kTransferBufferBytes) {
    status = kBufferOverrun;
  } else {
    // Pieces may come in any order. The buffer grows to the furthest end seen and a gap is filled
    // with 0xFF, the value of erased flash: 128 bytes at offset 256 in an empty buffer make it 384
    // long, the first 256 all 0xFF.
    if (buffer.size() < size_t(offset) + count) buffer.resize(size_t(offset) + count, 0xFF);
    std::copy_n(DataAt(req, 7), count, buffer.begin() + offset);
  }
  Bytes b = Header(req);
  PutBE16(b, offset);
  PutBE8(b, status);
  Response r = Answer(b);
  WindowFaults(r, ctx, u.faults);
  return r;
}

Response WriteBuffer(Unit& u, const Bytes& req) {
  uint32_t address = GetBE32(req, 4);
  uint16_t count = GetBE16(req, 8);
  const Bytes& buffer = u.programming.transferBuffer;
  // The copy is taken from the buffer's start, so the buffer must hold at least count bytes. Its
  // contents stay in place afterwards.
  if (buffer.size() < count || !Inside(RamRanges(u.id.mcu), address, count)) return Response{};
  u.ram.Write(address, buffer.data(), count);
  u.programming.ramLoaded = true;
  Bytes b = Header(req);
  PutBE32(b, address);
  PutBE16(b, count);
  return Answer(b);
}

// ProgramFlash (count of one byte) and ProgramFlashLarge (two).
Response ProgramFlash(Unit& u, const Bytes& req, size_t countWidth, RequestContext& ctx) {
  uint32_t address = GetBE32(req, 4);
  size_t count = GetBE(req, 8, countWidth);
  size_t at = 8 + countWidth;
  if (!HasData(req, at, count)) return Response{};
  Response r;
  uint8_t result = WriteFlash(u, ctx, address, DataAt(req, at), count, r);
  Bytes b = Header(req);
  // Sends back address and count exactly as received, in the width of the request's form, then the
  // result.
  b.insert(b.end(), req.begin() + 4, req.begin() + long(at));
  PutBE8(b, result);
  r.answered = true;
  r.reply = std::move(b);
  return r;
}

Response ProgramFlashSeq(Unit& u, const Bytes& req, RequestContext& ctx) {
  uint16_t seq = GetBE16(req, 4);
  uint32_t address = GetBE32(req, 6);
  uint8_t count = GetBE8(req, 10);
  if (!HasData(req, 11, count)) return Response{};
  Response r;
  uint8_t result = WriteFlash(u, ctx, address, DataAt(req, 11), count, r);
  Bytes b = Header(req);
  // The top bit is left out of the acknowledged number: 0x8005 is answered as 0x0005.
  PutBE16(b, seq & kSeqMask);
  PutBE32(b, address);
  PutBE8(b, count);
  PutBE8(b, result);
  r.answered = true;
  r.reply = std::move(b);
  WindowFaults(r, ctx, u.faults);
  // An acknowledgement left out is covered by the next one, which
  // acknowledges everything up to its sequence number.
  if (ctx.faults.Chance(u.faults.dropAck)) r.answered = false;
  return r;
}

Response ProgramBuffer(Unit& u, const Bytes& req, RequestContext& ctx) {
  uint32_t address = GetBE32(req, 4);
  uint16_t count = GetBE16(req, 8);
  const Bytes& buffer = u.programming.transferBuffer;
  Response r;
  // With too few bytes loaded, WriteFlash is not called, so no write time is charged and flash is
  // untouched. The buffer is not emptied by programming.
  uint8_t result = buffer.size() < count ? kBufferOverrun
                                         : WriteFlash(u, ctx, address, buffer.data(), count, r);
  Bytes b = Header(req);
  PutBE32(b, address);
  PutBE16(b, count);
  PutBE8(b, result);
  r.answered = true;
  r.reply = std::move(b);
  return r;
}

Response EraseRange(Unit& u, const Bytes& req, RequestContext& ctx) {
  SeedFlash(u);
  uint32_t first = GetBE32(req, 4);
  uint32_t last = GetBE32(req, 8);
  if (last < first) return Response{};
  FlashState& state = u.programming;
  state.erases.push_back({first, last});
  u.flash.Erase(first, last);
  uint64_t end = uint64_t(last) + 1;
  RemoveSoftwareRange(state, first, uint32_t(std::min<uint64_t>(end, 0xFFFFFFFFu)));
  if (end > SoftwareAreaStart(u.id.mcu)) state.softwareTouched = true;
  Response r = Answer(Header(req));
  if (state.partTiming) r.readyAtMs = KeepBusy(state, ctx.nowMs, EraseUs(u.id.mcu, first, last));
  return r;
}

// The files of a flash file system volume (the drive of that number) are
// gone; the unit keeps no other trace of them.
Response EraseFileVolume(Unit& u, const Bytes& req) {
  if (!HasData(req, 4, 4)) return Response{};
  const uint8_t volume = GetBE8(req, 4);
  // The keys are gathered first and removed afterwards, so the loop does not change the collection
  // it walks.
  std::vector<FileKey> doomed;
  for (const auto& [key, file] : u.files.All()) {
    if (key.drive == volume) doomed.push_back(key);
  }
  for (const FileKey& key : doomed) u.files.Remove(key);
  Bytes b = Header(req);
  PutBE8(b, volume);
  PutBE8(b, 0);
  return Answer(b);
}

Response WriteFlashBackup(Unit& u, const Bytes& req, RequestContext& ctx) {
  uint32_t address = GetBE32(req, 4);
  uint8_t count = GetBE8(req, 8);
  if (!HasData(req, 9, count)) return Response{};
  Response r;
  uint8_t error = WriteFlash(u, ctx, address, DataAt(req, 9), count, r);
  Bytes b = Header(req);
  PutBE32(b, address);
  PutBE8(b, count);
  PutBE8(b, error);
  r.answered = true;
  r.reply = std::move(b);
  return r;
}

Response ReadFlashBlock(Unit& u, const Bytes& req) {
  SeedFlash(u);
  uint32_t address = GetBE32(req, 4);
  uint8_t count = GetBE8(req, 8);
  Bytes b = Header(req);
  PutBE32(b, address);
  PutBE8(b, count);
  Bytes data = u.flash.Read(address, count);
  b.insert(b.end(), data.begin(), data.end());
  return Answer(b);
}

Response ResultReply(const Bytes& req, uint8_t result) {
  Bytes b = Header(req);
  PutBE8(b, result);
  return Answer(b);
}

Response UpdateManufacturingFields(Unit& u, const Bytes& req) {
  uint8_t result = u.programming.updateResult;
  // The fields, all bytes after the header, are kept only if the scene lets the request succeed.
  // With another updateResult the old ones stay and that code is reported.
  if (result == 0) u.manufacturingFields.assign(req.begin() + 4, req.end());
  return ResultReply(req, result);
}

Response BufferSize(Unit& u, const Bytes& req) {
  bool newCode = u.id.bootRelease > 10;
  // Each boot release answers just one of the two codes: above 10 the new one, up to 10 the old
  // one. The other gets an empty response.
  if ((CodeOf(req) == kGetBufferSize) != newCode) return Response{};
  Bytes b = Header(req);
  PutBE16(b, u.id.bufferSize);
  return Answer(b);
}

Response ProgrammerBaudRate(Unit& u, const Bytes& req) {
  bool newCode = u.id.bootRelease > 10;
  if ((CodeOf(req) == kSetProgrammerBaudRate) != newCode) return Response{};
  // The programmer always reads the standard table.
  uint32_t rate = ProgrammerTableRate(GetBE8(req, 4), false);
  // A table index without a rate changes nothing and gets no acknowledgement.
  if (rate == 0) return Response{};
  Response r = Answer(Header(req));
  r.after = AfterReply::kSwitchBaud;
  r.newBaud = rate;
  return r;
}

// Without a software write or erase the unit's identity stays as it is. Otherwise the recorded
// ranges are read back in rising address order and summed, leaving out gaps between them, and the
// sums must match one manifest entry in both values.
void SettleFromFlash(Unit& u, const Scene& scene) {
  FlashState& state = u.programming;
  if (state.softwareTouched) {
    ImageSums sums;
    for (const auto& [from, to] : state.softwareWritten) {
      Bytes bytes = u.flash.Read(from, to - from);
      AddToImageSums(sums, bytes.data(), bytes.size());
    }
    const auto& manifest = scene.softwareManifest;
    // An empty manifest accepts any written software, but with nothing written the unit counts as
    // empty in either case.
    bool known = !state.softwareWritten.empty() &&
                 (manifest.empty() ||
                  std::any_of(manifest.begin(), manifest.end(), [&](const SoftwareManifestEntry& e) {
                    return e.checksum == sums.checksum && e.crc == sums.crc;
                  }));
    if (known) {
      u.id.softwareVersion = state.newSoftwareVersion;
      u.id.softwareRelease = state.newSoftwareRelease;
      u.id.buildIncrement = 0;
      u.id.checksum = sums.checksum;
      u.id.crc = sums.crc;
      // Bit 0 of bootFlags marks a unit without software; ResetUnit reads it to choose the
      // restart. The other bits are kept.
      u.id.bootFlags = uint8_t(u.id.bootFlags & ~0x01);
    } else {
      u.id.bootFlags = uint8_t(u.id.bootFlags | 0x01);
    }
  }
}

// The unit restarts from what its flash holds; without software it stays in
// its boot loader, without valid vectors the MCU starts its boot ROM.
Response ResetUnit(Unit& u, const Bytes& req, RequestContext& ctx) {
  SettleFromFlash(u, ctx.scene);
  Response r = Answer(Header(req));
  bool noSoftware = (u.id.bootFlags & 0x01) != 0;
  r.after = u.programming.vectorsLost ? AfterReply::kRestartBootRom
            : noSoftware              ? AfterReply::kRestartBootLoader
                                      : AfterReply::kRestartSoftware;
  return r;
}

// The programmer starts over at its first rate, its buffer empty; it keeps
// running.
Response ResetProgrammer(Unit& u, const Bytes& req) {
  u.programming.transferBuffer.clear();
  Response r = Answer(Header(req));
  r.after = AfterReply::kSwitchBaud;
  r.newBaud = kProgrammerStartBaud;
  return r;
}

bool ParseLong(const std::string& text, long& out) {
  char* end = nullptr;
  // Base 0 takes decimal, hex with 0x and octal with a leading 0, so "010" is 8. Trailing
  // characters as in "12x" make the parse fail.
  out = std::strtol(text.c_str(), &end, 0);
  return !text.empty() && end && *end == 0;
}

}  // namespace

// Both areas end below the start of the software area, so writing backup fields does not count as
// touching software.
FlashRange BackupArea(uint8_t mcu) {
  if (IsLpc43(mcu)) return {0x1A000400, 0x1A000600};
  return {0x300, 0x400};
}

std::vector<uint8_t> InitialBackupFields(const Unit& unit) {
  FlashRange area = BackupArea(unit.id.mcu);
  std::string tag = "BACKUP " + unit.name + " " + std::to_string(unit.id.serialNumber) + " ";
  std::vector<uint8_t> bytes(area.end - area.first);
  for (size_t i = 0; i < bytes.size(); ++i) {
    // The offset in every byte pair makes a piece written to the wrong
    // place show.
    bytes[i] = i % 2 == 0 ? uint8_t(tag[(i / 2) % tag.size()]) : uint8_t(i / 2);
  }
  return bytes;
}

// Goes straight to the flash image, not through WriteFlash, so it takes no write time, draws no
// fault and is not recorded.
void SeedFlash(Unit& unit) {
  if (unit.programming.seeded) return;
  unit.programming.seeded = true;
  std::vector<uint8_t> fields = InitialBackupFields(unit);
  unit.flash.Write(BackupArea(unit.id.mcu).first, fields.data(), fields.size());
}

// True means the code belongs here, even if the request was refused and response is empty. False
// leaves response untouched.
bool HandleBootLoaderProgramming(Unit& u, const Bytes& req, RequestContext& ctx,
                                 Response& response) {
  switch (CodeOf(req)) {
    case kWriteRam: response = RamWrite(u, req, 1, ctx); return true;
    case kWriteRamLarge: response = RamWrite(u, req, 2, ctx); return true;
    case kExamineRam: response = ExamineRam(u, req); return true;
    case kTransferToRamProgram: response = TransferToRam(u, req); return true;
    case kLoadBuffer: response = LoadBuffer(u, req, ctx); return true;
    case kWriteBuffer: response = WriteBuffer(u, req); return true;
    default: return false;
  }
}

void SettleSoftware(Unit& u, const Scene& scene) { SettleFromFlash(u, scene); }

Response HandleProgrammerRequest(Unit& u, const Bytes& req, RequestContext& ctx) {
  if (req[1] != kFnRequest || req.size() < 4) return Response{};
  switch (CodeOf(req)) {
    case kGetProgrammerVersion: {
      Bytes b = Header(req);
      PutBE8(b, kProgrammerMajor);
      PutBE8(b, kProgrammerMinor);
      return Answer(b);
    }
    case kGetBufferSize: case kGetBufferSizeOld: return BufferSize(u, req);
    case kSetProgrammerBaudRate: case kSetProgrammerBaudRateOld: return ProgrammerBaudRate(u, req);
    case kEraseRange: return EraseRange(u, req, ctx);
    case kEraseFMS: return EraseFileVolume(u, req);
    case kProgramFlash: return ProgramFlash(u, req, 1, ctx);
    case kProgramFlashLarge: return ProgramFlash(u, req, 2, ctx);
    case kProgramFlashSeq: return ProgramFlashSeq(u, req, ctx);
    case kLoadBuffer: return LoadBuffer(u, req, ctx);
    case kProgramBuffer: return ProgramBuffer(u, req, ctx);
    case kWriteFlashBackup: return WriteFlashBackup(u, req, ctx);
    case kReadFlashBlock: return ReadFlashBlock(u, req);
    case kUpdateManufacturingFields: return UpdateManufacturingFields(u, req);
    case kPreserveManufacturingFields: return ResultReply(req, u.programming.preserveResult);
    case kGetUnitReady: return ResetProgrammer(u, req);  // ResetProgrammer here
    case kReset: return ResetUnit(u, req, ctx);
    default: return Response{};
  }
}

int ParseProgrammingKey(Unit& u, const std::vector<std::string>& w, std::string& error) {
  const std::string& k = w[0];
  FlashState& state = u.programming;
  long a = 0;
  long b = 0;
  auto number = [&](size_t at, long lo, long hi, long& out) {
    if (w.size() > at && ParseLong(w[at], out) && out >= lo && out <= hi) return true;
    error = "'" + k + "' needs a number from " + std::to_string(lo) + " to " + std::to_string(hi);
    return false;
  };
  if (k == "flashwrite") {
    if (!number(1, 0, 1000, a)) return -1;
    state.writeUsPerByte = int(a);
  } else if (k == "flashtiming") {
    if (w.size() < 2 || (w[1] != "datasheet" && w[1] != "zero")) {
      error = "'flashtiming' needs datasheet or zero";
      return -1;
    }
    state.partTiming = w[1] == "datasheet";
  } else if (k == "updateresult") {
    if (!number(1, 0, 255, a)) return -1;
    state.updateResult = uint8_t(a);
  } else if (k == "preserveresult") {
    if (!number(1, 0, 255, a)) return -1;
    state.preserveResult = uint8_t(a);
  } else if (k == "newsoftware") {
    if (!number(1, 0, 9999, a) || !number(2, 0, 255, b)) return -1;
    state.newSoftwareVersion = int16_t(a);
    state.newSoftwareRelease = uint8_t(b);
  } else {
    return 0;
  }
  return 1;
}

bool LoadSoftwareManifest(const std::string& path, Scene& scene, std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = "cannot read manifest " + path;
    return false;
  }
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string name, checksum, crc;
    // Lines with fewer than three words, blank ones included, are skipped; words after the third
    // are ignored. Entries are added to those the scene already has.
    if (!(words >> name >> checksum >> crc)) continue;
    SoftwareManifestEntry e;
    e.checksum = uint32_t(std::strtoul(checksum.c_str(), nullptr, 16));
    e.crc = uint16_t(std::strtoul(crc.c_str(), nullptr, 16));
    scene.softwareManifest.push_back(e);
  }
  return true;
}

}  // namespace sim
