#include "sim/UnitRequests.h"

#include <algorithm>

#include "sim/RequestCodes.h"
#include "sim/Scene.h"
#include "unitfs/FileChecksums.h"

namespace sim {

namespace {

constexpr uint32_t kStandardRates[] = {9600, 19200, 38400, 57600, 115200,
                                       230400, 460800, 921600};
constexpr uint32_t kOldTableRates[] = {9600, 19200, 38400, 57600, 115200,
                                       128000, 230400, 460800, 921600};

constexpr uint8_t kFileOk = 0;
constexpr uint8_t kFileNotFound = 1;
constexpr uint8_t kFileNotOpen = 2;
constexpr uint8_t kProxyOk = 0;
constexpr uint8_t kProxyRefused = 1;

uint16_t CodeOf(const Bytes& r) { return GetBE16(r, 2); }

// Reply header: the address the request went to, the function, the code.
Bytes Header(const Bytes& request) {
  return Bytes(request.begin(), request.begin() + 4);
}

Response Answer(Bytes reply) {
  Response r;
  r.answered = true;
  r.reply = std::move(reply);
  return r;
}

Response Silent() { return Response{}; }

bool SoftwareAtLeast(const Unit& u, int version) { return u.id.softwareVersion >= version; }

// --- Identity -------------------------------------------------------------

Response ReadUnitInfo(Unit& u, const Bytes& req) {
  Bytes b = Header(req);
  PutBE16(b, u.id.cardNumber);
  PutBE16(b, u.id.circuitCode);
  PutBE16(b, uint16_t(u.id.softwareVersion));
  if (u.id.softwareVersion < 600) {
    PutBE16(b, u.id.productCode);
  } else {
    PutBE16(b, uint32_t(u.id.buildIncrement) << 8);
  }
  return Answer(b);
}

Response ReadExtendedInfo(Unit& u, const Bytes& req) {
  Bytes b = Header(req);
  PutBE8(b, 24);
  PutBE8(b, u.id.information.empty() ? 0 : 1);
  for (int i = 0; i < 3; ++i) PutBE16(b, 0);
  PutBE32(b, uint32_t(u.id.serialNumber));
  for (int i = 0; i < 7; ++i) PutBE8(b, 0);
  for (uint8_t t : u.id.buildTime) PutBE8(b, t);
  PutBE8(b, uint32_t(u.id.information.size()));
  return Answer(b);
}

Response ReadInformationText(Unit& u, const Bytes& req) {
  Bytes b = Header(req);
  b.insert(b.end(), u.id.information.begin(), u.id.information.end());
  return Answer(b);
}

Response ReadAdvancedInfo(Unit& u, const Bytes& req) {
  const UnitIdentity& id = u.id;
  Bytes b = Header(req);
  PutBE8(b, id.advancedLength);
  PutBE8(b, 0);
  PutBE8(b, id.mcu);
  PutBE8(b, id.bootVersion);
  PutBE8(b, id.bootRelease);
  PutBE16(b, id.cardNumber);
  PutBE16(b, id.circuitCode);
  PutBE8(b, id.variantLetter);
  PutBE8(b, id.variantNumber);
  PutBE16(b, uint16_t(id.softwareVersion));
  PutBE8(b, id.softwareRelease);
  PutBE8(b, id.buildIncrement);
  for (uint8_t t : id.buildTime) PutBE8(b, t);
  PutBE32(b, id.checksum);
  PutBE16(b, id.crc);
  PutBE32(b, uint32_t(id.serialNumber));
  PutBE16(b, id.productCode);
  for (int i = 33; i < id.advancedLength; ++i) {
    uint8_t extra = 0;
    if (i == 33) extra = id.modbusAddress;
    if (i == 34) extra = id.unitFlags;
    PutBE8(b, extra);
  }
  return Answer(b);
}

Response ListRemoteUnits(Unit& u, const Bytes& req, RequestContext& ctx) {
  if (u.networkOf >= 0) return Silent();
  Bytes b = Header(req);
  PutBE8(b, uint32_t(u.network.size()));
  for (int m : u.network) PutBE8(b, ctx.scene.units[size_t(m)].address);
  return Answer(b);
}

Response GetDebugLogs(Unit& u, const Bytes& req) {
  Bytes b = Header(req);
  PutBE8(b, uint32_t(u.debugLogs.size()));
  for (uint16_t f : u.debugLogs) PutBE16(b, f);
  return Answer(b);
}

Response GetUnitReady(Unit& u, const Bytes& req, RequestContext& ctx) {
  Bytes b = Header(req);
  PutBE8(b, ctx.nowMs - u.startedAtMs >= u.startupMs ? 1 : 0);
  return Answer(b);
}

Response IsVComPort(Unit& u, const Bytes& req) {
  Bytes b = Header(req);
  PutBE8(b, u.id.virtualComPort ? 1 : 0);
  return Answer(b);
}

Response CheckManufacturingFields(Unit& u, const Bytes& req) {
  Bytes given(req.begin() + 4, req.end());
  Bytes b = Header(req);
  PutBE8(b, given == u.manufacturingFields ? 0 : 1);
  return Answer(b);
}

// --- Rates and restarts ----------------------------------------------------

Response SetUnitBaudRate(Unit&, const Bytes& req) {
  uint32_t rate = GetBE32(req, 4);
  if (!IsUnitBaudRate(rate)) return Silent();
  Response r = Answer(Header(req));
  r.after = AfterReply::kSwitchBaud;
  r.newBaud = rate;
  return r;
}

Response Restart(const Bytes& req, AfterReply after) {
  Response r = Answer(Header(req));
  r.after = after;
  return r;
}

// --- Boot loader -------------------------------------------------------------

Response ReadBootLoaderVersion(Unit& u, const Bytes& req) {
  Bytes b = Header(req);
  PutBE8(b, uint32_t((u.id.mcu << 4) | (u.id.bootVersion & 0x0F)));
  return Answer(b);
}

Response ReadBootLoaderRelease(Unit& u, const Bytes& req) {
  Bytes b = Header(req);
  PutBE8(b, GetBE8(req, 4));
  PutBE8(b, u.id.mcu);
  PutBE8(b, u.id.bootVersion);
  PutBE8(b, u.id.bootRelease);
  PutBE32(b, u.id.checksum);
  PutBE8(b, u.id.bootFlags);
  return Answer(b);
}

Response GetBufferSize(Unit& u, const Bytes& req) {
  bool newCode = u.id.bootRelease > 10;
  if ((CodeOf(req) == kGetBufferSize) != newCode) return Silent();
  Bytes b = Header(req);
  PutBE16(b, u.id.bufferSize);
  return Answer(b);
}

Response SetProgrammerBaudRate(Unit& u, const Bytes& req) {
  bool newCode = u.id.bootRelease > 10;
  if ((CodeOf(req) == kSetProgrammerBaudRate) != newCode) return Silent();
  uint32_t rate = ProgrammerTableRate(GetBE8(req, 4), u.id.bootRelease < 15);
  if (rate == 0) return Silent();
  Response r = Answer(Header(req));
  r.after = AfterReply::kSwitchBaud;
  r.newBaud = rate;
  return r;
}

Response ResetFromBootLoader(Unit& u, const Bytes& req) {
  bool noSoftware = (u.id.bootFlags & 0x01) != 0;
  return Restart(req, noSoftware ? AfterReply::kRestartBootLoader : AfterReply::kRestartSoftware);
}

// --- File services ---------------------------------------------------------

FileKey KeyOf(const Bytes& req, size_t at) { return {GetBE8(req, at), GetBE16(req, at + 1)}; }

Bytes FileHeader(const Bytes& req) {
  Bytes b(req.begin(), req.begin() + 7);  // address, function, code, drive, file
  return b;
}

Response OpenFile(Unit& u, const Bytes& req) {
  FileKey key = KeyOf(req, 4);
  Bytes b = FileHeader(req);
  if (!u.files.Exists(key)) {
    PutBE8(b, kFileNotFound);
    return Answer(b);
  }
  u.file = OpenFileState{};
  u.file.open = true;
  u.file.key = key;
  PutBE8(b, kFileOk);
  return Answer(b);
}

Response CreateFile(Unit& u, const Bytes& req) {
  u.file = OpenFileState{};
  u.file.open = true;
  u.file.writing = true;
  u.file.key = KeyOf(req, 4);
  Bytes b = FileHeader(req);
  PutBE8(b, kFileOk);
  return Answer(b);
}

Response CloseFile(Unit& u, const Bytes& req) {
  FileKey key = KeyOf(req, 4);
  Bytes b = FileHeader(req);
  if (!u.file.open || !(u.file.key == key)) {
    PutBE8(b, kFileNotOpen);
    return Answer(b);
  }
  if (u.file.writing) {
    // A created file is a new file: it keeps only the properties put while
    // it was being written, never those of the file it replaces.
    UnitFile& f = u.files.Create(key);
    f.data = std::move(u.file.pending);
    f.properties = std::move(u.file.pendingProperties);
  }
  u.file = OpenFileState{};
  PutBE8(b, kFileOk);
  return Answer(b);
}

Response ReadFileBlock(Unit& u, const Bytes& req) {
  FileKey key = KeyOf(req, 4);
  uint32_t offset = GetBE32(req, 7);
  uint8_t asked = GetBE8(req, 11);
  const UnitFile* f = u.files.Find(key);
  Bytes b(req.begin(), req.begin() + 11);
  size_t size = f ? f->data.size() : 0;
  size_t n = offset < size ? std::min<size_t>(asked, size - offset) : 0;
  PutBE8(b, uint32_t(n));
  if (n) b.insert(b.end(), f->data.begin() + long(offset), f->data.begin() + long(offset + n));
  return Answer(b);
}

Response PutFilePropertiesRemote(Unit& u, const Bytes& req) {
  FileKey key = KeyOf(req, 4);
  uint8_t length = GetBE8(req, 7);
  Bytes props(req.begin() + 8, req.begin() + 8 + length);
  Bytes b = FileHeader(req);
  if (u.file.open && u.file.writing && u.file.key == key) {
    u.file.pendingProperties = std::move(props);
    PutBE8(b, kFileOk);
    return Answer(b);
  }
  UnitFile* f = u.files.Find(key);
  if (!f) {
    PutBE8(b, kFileNotFound);
    return Answer(b);
  }
  f->properties = std::move(props);
  PutBE8(b, kFileOk);
  return Answer(b);
}

Response GetFileAttributes(Unit& u, const Bytes& req) {
  FileKey key = KeyOf(req, 4);
  const UnitFile* f = u.files.Find(key);
  Bytes b = FileHeader(req);
  if (!f) {
    PutBE8(b, kFileNotFound);
    for (int i = 0; i < 5; ++i) PutBE32(b, 0);
    PutBE8(b, 0);
    return Answer(b);
  }
  FileChecksumSet sums = FileChecksums(f->data.data(), f->data.size());
  PutBE8(b, kFileOk);
  PutBE32(b, uint32_t(f->data.size()));
  for (uint32_t s : {sums.c1, sums.c2, sums.c3, sums.c4}) PutBE32(b, s);
  size_t length = std::min<size_t>(f->properties.size(), 255);
  PutBE8(b, uint32_t(length));
  b.insert(b.end(), f->properties.begin(), f->properties.begin() + long(length));
  return Answer(b);
}

// --- File window -------------------------------------------------------------

// Offsets within a window frame, by form: G has no extra byte, H has one.
struct WindowLayout {
  size_t sub, drive, file, offset, count, data;
};
constexpr WindowLayout kG{2, 3, 4, 6, 10, 11};
constexpr WindowLayout kH{3, 4, 5, 7, 11, 12};

Response WindowRead(Unit& u, const Bytes& req, const WindowLayout& at) {
  FileKey key{GetBE8(req, at.drive), GetBE16(req, at.file)};
  uint32_t offset = GetBE32(req, at.offset);
  uint8_t asked = std::min<uint8_t>(GetBE8(req, at.count), 128);
  const UnitFile* f = nullptr;
  if (u.file.open && !u.file.writing && u.file.key == key) f = u.files.Find(key);
  size_t size = f ? f->data.size() : 0;

  Bytes b;
  PutBE8(b, req[0]);
  if (u.hFormReads) {
    PutBE8(b, kFnWindowExt);
    PutBE8(b, 0x04);
  } else {
    PutBE8(b, kFnWindow);
  }
  PutBE8(b, kWinReadResponse);
  PutBE8(b, key.drive);
  PutBE16(b, key.number);
  PutBE32(b, offset);
  if (!f || offset >= size) {
    PutBE8(b, kWinEndOfData);
  } else {
    size_t n = std::min<size_t>(asked, size - offset);
    PutBE8(b, uint32_t(n));
    b.insert(b.end(), f->data.begin() + long(offset), f->data.begin() + long(offset + n));
  }
  Response r = Answer(b);
  r.lengthFramed = true;
  return r;
}

Bytes WriteAck(const Bytes& req, const WindowLayout& at, uint8_t code, uint32_t offset,
               uint8_t count, uint8_t result) {
  Bytes b;
  PutBE8(b, req[0]);
  PutBE8(b, kFnWindow);
  PutBE8(b, code);
  PutBE8(b, GetBE8(req, at.drive));
  PutBE16(b, GetBE16(req, at.file));
  PutBE32(b, offset);
  PutBE8(b, count);
  PutBE8(b, result);
  return b;
}

Response WindowWrite(Unit& u, const Bytes& req, const WindowLayout& at, RequestContext& ctx) {
  FileKey key{GetBE8(req, at.drive), GetBE16(req, at.file)};
  uint32_t offset = GetBE32(req, at.offset);
  uint8_t count = GetBE8(req, at.count);
  const FaultPlan& plan = u.faults;
  // Drawn for every write, so that runs with one seed stay in step.
  bool nack = ctx.faults.Chance(plan.nackWrite);
  bool hardware = ctx.faults.Chance(plan.hardwareError);
  bool duplicate = ctx.faults.Chance(plan.duplicateAck);
  bool holdBack = ctx.faults.Chance(plan.reorderAck);

  OpenFileState& f = u.file;
  Response r;
  r.answered = true;
  r.lengthFramed = true;
  r.duplicate = duplicate;
  r.holdBack = holdBack;
  bool forThisFile = f.open && f.writing && f.key == key && count <= 128;
  if (!forThisFile || nack || offset > f.nextWriteOffset) {
    // Not open, refused, or a piece missing in front of it.
    r.reply = WriteAck(req, at, kWinNack, offset, count, 0);
    return r;
  }
  if (hardware) {
    r.reply = WriteAck(req, at, kWinAck, offset, count, plan.hardwareCode);
    return r;
  }
  if (offset < f.nextWriteOffset) {
    // A piece sent again: everything up to the last stored piece is here.
    r.reply = WriteAck(req, at, kWinAck, f.lastAckOffset, count, 0);
    return r;
  }
  f.pending.insert(f.pending.end(), req.begin() + long(at.data), req.begin() + long(at.data + count));
  f.nextWriteOffset = offset + count;
  f.lastAckOffset = offset;
  f.anyWritten = true;
  r.reply = WriteAck(req, at, kWinAck, offset, count, 0);
  return r;
}

Response WindowFrame(Unit& u, const Bytes& req, RequestContext& ctx) {
  bool extended = req[1] == kFnWindowExt;
  if (extended && (req.size() < 4 || (req[2] & 0x0F) != 0x04)) return Silent();
  const WindowLayout& at = extended ? kH : kG;
  uint8_t sub = GetBE8(req, at.sub);
  if (sub == kWinReadRequest) return WindowRead(u, req, at);
  if (sub == kWinWrite) return WindowWrite(u, req, at, ctx);
  return Silent();
}

// --- Test jig proxy ---------------------------------------------------------

ProxyPort* FindPort(Unit& jig, int number) {
  for (ProxyPort& p : jig.proxyPorts) {
    if (p.number == number) return &p;
  }
  return nullptr;
}

Response OpenOrCloseProxy(Unit& u, const Bytes& req, bool open) {
  u.proxyOpen = open;
  Bytes b = Header(req);
  PutBE8(b, kProxyOk);
  return Answer(b);
}

Response ChangeQuillonProxyBaudRate(Unit& u, const Bytes& req) {
  uint8_t port = GetBE8(req, 4);
  uint32_t rate = GetBE32(req, 5);
  ProxyPort* p = FindPort(u, port);
  bool ok = p && u.proxyOpen && IsUnitBaudRate(rate);
  if (ok) p->baud = rate;
  Bytes b = Header(req);
  PutBE8(b, port);
  PutBE32(b, rate);
  PutBE8(b, ok ? kProxyOk : kProxyRefused);
  return Answer(b);
}

Response SearchQuillonProxy(Unit& u, const Bytes& req, RequestContext& ctx) {
  Bytes b = Header(req);
  ProxyPort* found = nullptr;
  if (u.proxyOpen) {
    std::vector<ProxyPort*> ports;
    for (ProxyPort& p : u.proxyPorts) ports.push_back(&p);
    std::sort(ports.begin(), ports.end(),
              [](const ProxyPort* a, const ProxyPort* c) { return a->number < c->number; });
    for (ProxyPort* p : ports) {
      const Unit& behind = ctx.scene.units[size_t(p->unit)];
      if (behind.mode == UnitMode::kSoftware || behind.mode == UnitMode::kBootLoader) {
        found = p;
        break;
      }
    }
  }
  if (!found) {
    PutBE8(b, kProxyRefused);
    PutBE8(b, 0);
    PutBE32(b, 0);
    PutBE8(b, 0);
    PutBE8(b, 0);
    return Answer(b);
  }
  const Unit& behind = ctx.scene.units[size_t(found->unit)];
  found->baud = behind.baud;  // the jig forwards at the rate it found the unit at
  PutBE8(b, kProxyOk);
  PutBE8(b, uint32_t(found->number));
  PutBE32(b, behind.baud);
  PutBE8(b, behind.AnswerAddress());
  PutBE8(b, behind.mode == UnitMode::kBootLoader ? 1 : 0);
  return Answer(b);
}

// --- Dispatch by mode ---------------------------------------------------------

Response SoftwareRequest(Unit& u, const Bytes& req, RequestContext& ctx) {
  if (req[1] == kFnWindow || req[1] == kFnWindowExt) return WindowFrame(u, req, ctx);
  if (req[1] != kFnRequest || req.size() < 4) return Silent();
  bool jig = !u.proxyPorts.empty();
  switch (CodeOf(req)) {
    case kReadUnitInfo: return ReadUnitInfo(u, req);
    case kGotoBootLoader: return Restart(req, AfterReply::kRestartBootLoader);
    case kReadExtendedInfo:
      return SoftwareAtLeast(u, 220) ? ReadExtendedInfo(u, req) : Silent();
    case kReadInformationText:
      return SoftwareAtLeast(u, 220) ? ReadInformationText(u, req) : Silent();
    case kReadAdvancedInfo:
      return SoftwareAtLeast(u, 600) ? ReadAdvancedInfo(u, req) : Silent();
    case kListRemoteUnits:
      return SoftwareAtLeast(u, 600) ? ListRemoteUnits(u, req, ctx) : Silent();
    case kResetSystem: return Restart(req, AfterReply::kRestartNetwork);
    case kCheckManufacturingFields: return CheckManufacturingFields(u, req);
    case kIsVComPort: return SoftwareAtLeast(u, 606) ? IsVComPort(u, req) : Silent();
    case kSetUnitBaudRate: return SetUnitBaudRate(u, req);
    case kReset: return Restart(req, AfterReply::kRestartSoftware);
    case kGetUnitReady: return SoftwareAtLeast(u, 600) ? GetUnitReady(u, req, ctx) : Silent();
    case kGetDebugLogs: return SoftwareAtLeast(u, 600) ? GetDebugLogs(u, req) : Silent();
    case kOpenFile: return OpenFile(u, req);
    case kCreateFile: return CreateFile(u, req);
    case kCloseFile: return CloseFile(u, req);
    case kReadFileBlock: return ReadFileBlock(u, req);
    case kPutFilePropertiesRemote: return PutFilePropertiesRemote(u, req);
    case kGetFileAttributes: return GetFileAttributes(u, req);
    case kOpenQuillonProxy: return jig ? OpenOrCloseProxy(u, req, true) : Silent();
    case kCloseQuillonProxy: return jig ? OpenOrCloseProxy(u, req, false) : Silent();
    case kChangeQuillonProxyBaudRate: return jig ? ChangeQuillonProxyBaudRate(u, req) : Silent();
    case kSearchQuillonProxy: return jig ? SearchQuillonProxy(u, req, ctx) : Silent();
    default: return Silent();
  }
}

Response BootLoaderRequest(Unit& u, const Bytes& req) {
  if (req[1] != kFnRequest || req.size() < 4) return Silent();
  switch (CodeOf(req)) {
    case kReadBootLoaderVersion: return ReadBootLoaderVersion(u, req);
    case kReadBootLoaderRelease: return ReadBootLoaderRelease(u, req);
    case kReadUnitInfo: return ReadUnitInfo(u, req);
    case kGetBufferSize: case kGetBufferSizeOld: return GetBufferSize(u, req);
    case kSetProgrammerBaudRate: case kSetProgrammerBaudRateOld:
      return SetProgrammerBaudRate(u, req);
    case kReset: return ResetFromBootLoader(u, req);
    default: return Silent();
  }
}

// The flash programmer's requests join here with the programming work; so
// far it only restarts the unit.
Response ProgrammerRequest(Unit& u, const Bytes& req) {
  if (req[1] != kFnRequest || req.size() < 4) return Silent();
  switch (CodeOf(req)) {
    case kReset: return ResetFromBootLoader(u, req);
    default: return Silent();
  }
}

}  // namespace

bool IsUnitBaudRate(uint32_t rate) {
  for (uint32_t r : kOldTableRates) {
    if (r == rate) return true;
  }
  return false;
}

uint32_t ProgrammerTableRate(uint8_t position, bool oldTable) {
  if (oldTable) {
    return position >= 1 && position <= 9 ? kOldTableRates[position - 1] : 0;
  }
  return position >= 1 && position <= 8 ? kStandardRates[position - 1] : 0;
}

Response HandleRequest(Unit& u, const Bytes& req, RequestContext& ctx) {
  if (req.size() < 2) return Silent();
  if (req[1] == kFnPing) {
    if (u.mode != UnitMode::kSoftware) return Silent();
    return Answer(Bytes{req[0], kFnPingReply});
  }
  switch (u.mode) {
    case UnitMode::kSoftware: return SoftwareRequest(u, req, ctx);
    case UnitMode::kBootLoader: return BootLoaderRequest(u, req);
    case UnitMode::kProgrammer: return ProgrammerRequest(u, req);
    default: return Silent();
  }
}

}  // namespace sim
