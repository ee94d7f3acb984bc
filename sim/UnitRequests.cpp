/*
 * Answers one request for a simulated unit, choosing the handlers by the unit's mode.
 * HandleRequest deals with pings, then offers the request to the file service, and only then
 * passes it to the unit software, boot loader or programmer branch. The handlers here build a
 * reply from the request's first four bytes plus the unit's data, or stay silent where the unit
 * gives no answer. Restarts and changes of the unit's own rate are not carried out here: the
 * Response carries them in its after and newBaud fields.
 */
#include "sim/UnitRequests.h"

#include <algorithm>

#include "sim/FileService.h"
#include "sim/FlashProgrammer.h"
#include "sim/RequestCodes.h"
#include "sim/Scene.h"

namespace sim {

namespace {

constexpr uint32_t kStandardRates[] = {9600, 19200, 38400, 57600, 115200,
                                       230400, 460800, 921600};
// The standard rates with 128000 added at position 6, which moves every later rate up by one
// position.
constexpr uint32_t kOldTableRates[] = {9600, 19200, 38400, 57600, 115200,
                                       128000, 230400, 460800, 921600};

constexpr uint8_t kProxyOk = 0;
constexpr uint8_t kProxyRefused = 1;

// The code sits in bytes 2 and 3, so a request needs at least four bytes; both dispatchers check
// that before calling this or any handler that uses Header.
uint16_t CodeOf(const Bytes& r) { return GetBE16(r, 2); }

// Reply header: the address the request went to, the function, the code.
Bytes Header(const Bytes& request) {
  return Bytes(request.begin(), request.begin() + 4);
}

Response Answer(Bytes reply) { return ReplyWith(std::move(reply)); }

Response Silent() { return Response{}; }

bool SoftwareAtLeast(const Unit& u, int version) { return u.id.softwareVersion >= version; }

// --- Identity -------------------------------------------------------------

Response ReadUnitInfo(Unit& u, const Bytes& req) {
  Bytes b = Header(req);
  PutBE16(b, u.id.cardNumber);
  PutBE16(b, u.id.circuitCode);
  PutBE16(b, uint16_t(u.id.softwareVersion));
  // The last field depends on the version: below 600 it holds the product code, from 600 on the
  // build increment in its high byte, so increment 3 goes out as 0x0300.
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
  // The fixed fields above fill offsets 0 to 32, counting the length byte itself as 0. The default
  // length of 35 therefore adds offsets 33 and 34, a length of 33 adds neither, and a longer one
  // is padded with zeros.
  for (int i = 33; i < id.advancedLength; ++i) {
    uint8_t extra = 0;
    if (i == 33) extra = id.modbusAddress;
    if (i == 34) extra = id.unitFlags;
    PutBE8(b, extra);
  }
  return Answer(b);
}

Response ListRemoteUnits(Unit& u, const Bytes& req, RequestContext& ctx) {
  // A unit that itself sits on another unit's network gives no list, not even an empty one.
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
  // Ready is worked out from elapsed time at each request, so nothing has to be updated when
  // startup ends. With startupMs 2000, a unit started at 5000 reports 1 from 7000 on.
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
  // 0 means a match. The whole vectors are compared, so a request with too few or too many bytes
  // also gives 1.
  PutBE8(b, given == u.manufacturingFields ? 0 : 1);
  return Answer(b);
}

// --- Rates and restarts ----------------------------------------------------

Response SetUnitBaudRate(Unit&, const Bytes& req) {
  uint32_t rate = GetBE32(req, 4);
  // An unsupported rate gets no reply at all, and the unit stays at its current rate.
  if (!IsUnitBaudRate(rate)) return Silent();
  Response r = Answer(Header(req));
  // u.baud is left alone here; the new rate travels with the reply so that the switch can follow
  // it.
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
  // Two values share one byte: mcu 5 and boot version 3 give 0x53.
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
  // The dispatcher lets both codes through, and this drops the one that does not fit the release:
  // 10 and below answer only the old code, 11 and above only the new one.
  if ((CodeOf(req) == kGetBufferSize) != newCode) return Silent();
  Bytes b = Header(req);
  PutBE16(b, u.id.bufferSize);
  return Answer(b);
}

Response SetProgrammerBaudRate(Unit& u, const Bytes& req) {
  bool newCode = u.id.bootRelease > 10;
  if ((CodeOf(req) == kSetProgrammerBaudRate) != newCode) return Silent();
  // The table changes at a different release than the code does: 11 to 14 take the new code but
  // still use the old table. Position 6 means 128000 for release 14 and 230400 for release 15.
  uint32_t rate = ProgrammerTableRate(GetBE8(req, 4), u.id.bootRelease < 15);
  if (rate == 0) return Silent();
  Response r = Answer(Header(req));
  r.after = AfterReply::kSwitchBaud;
  r.newBaud = rate;
  return r;
}

Response ResetFromBootLoader(Unit& u, const Bytes& req) {
  // With bit 0 set there is no software to start, so the reset comes back into the boot loader.
  bool noSoftware = (u.id.bootFlags & 0x01) != 0;
  return Restart(req, noSoftware ? AfterReply::kRestartBootLoader : AfterReply::kRestartSoftware);
}

// --- Test jig proxy ---------------------------------------------------------

ProxyPort* FindPort(Unit& jig, int number) {
  for (ProxyPort& p : jig.proxyPorts) {
    if (p.number == number) return &p;
  }
  return nullptr;
}

Response OpenOrCloseProxy(Unit& u, const Bytes& req, bool open) {
  // Opening an open proxy or closing a closed one succeeds too, and the ports keep their rates.
  u.proxyOpen = open;
  Bytes b = Header(req);
  PutBE8(b, kProxyOk);
  return Answer(b);
}

Response ChangeQuillonProxyBaudRate(Unit& u, const Bytes& req) {
  uint8_t port = GetBE8(req, 4);
  uint32_t rate = GetBE32(req, 5);
  ProxyPort* p = FindPort(u, port);
  // The port must exist, the proxy must be open and the rate must be supported. A refusal changes
  // nothing but still echoes port and rate.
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
    // Sorting pointers makes the lowest port number win while proxyPorts keeps its own order, and
    // lets the chosen port's rate be updated below.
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
  // The refusal is padded with zeros to the same length as a successful reply.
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
  if (req[1] != kFnRequest || req.size() < 4) return Silent();
  // Having proxy ports is what makes a unit a jig; without them the proxy codes are met with
  // silence, as unknown codes are.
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
    case kOpenQuillonProxy: return jig ? OpenOrCloseProxy(u, req, true) : Silent();
    case kCloseQuillonProxy: return jig ? OpenOrCloseProxy(u, req, false) : Silent();
    case kChangeQuillonProxyBaudRate: return jig ? ChangeQuillonProxyBaudRate(u, req) : Silent();
    case kSearchQuillonProxy: return jig ? SearchQuillonProxy(u, req, ctx) : Silent();
    default: return Silent();
  }
}

Response BootLoaderRequest(Unit& u, const Bytes& req, RequestContext& ctx) {
  if (req[1] != kFnRequest || req.size() < 4) return Silent();
  Response loading;
  // The programming handler gets the first look; the codes below are reached only when it does not
  // claim the request.
  if (HandleBootLoaderProgramming(u, req, ctx, loading)) return loading;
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

}  // namespace

Response ReplyWith(Bytes reply) {
  Response r;
  r.answered = true;
  r.reply = std::move(reply);
  return r;
}

bool IsUnitBaudRate(uint32_t rate) {
  // The old table contains every standard rate, so checking it alone covers both.
  for (uint32_t r : kOldTableRates) {
    if (r == rate) return true;
  }
  return false;
}

uint32_t ProgrammerTableRate(uint8_t position, bool oldTable) {
  if (oldTable) {
    // Positions count from 1; 0 or anything past the end of the table gives 0, which the caller
    // takes as no such rate.
    return position >= 1 && position <= 9 ? kOldTableRates[position - 1] : 0;
  }
  return position >= 1 && position <= 8 ? kStandardRates[position - 1] : 0;
}

Response HandleRequest(Unit& u, const Bytes& req, RequestContext& ctx) {
  if (req.size() < 2) return Silent();
  // A ping has no code, so two bytes are enough, and it is handled before anything that reads
  // further. Only running unit software answers it.
  if (req[1] == kFnPing) {
    if (u.mode != UnitMode::kSoftware) return Silent();
    return Answer(Bytes{req[0], kFnPingReply});
  }
  Response files;
  // Asked before the mode is looked at; once it claims a request, its response is final.
  if (HandleFileService(u, req, ctx, files)) return files;
  switch (u.mode) {
    case UnitMode::kSoftware: return SoftwareRequest(u, req, ctx);
    case UnitMode::kBootLoader: return BootLoaderRequest(u, req, ctx);
    case UnitMode::kProgrammer: return HandleProgrammerRequest(u, req, ctx);
    // Units that are off, and blank chips, end up here.
    default: return Silent();
  }
}

}  // namespace sim
