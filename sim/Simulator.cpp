#include "sim/Simulator.h"

#include "sim/FlashProgrammer.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "packet/Crc16.h"
#include "sim/BootRomIsp.h"
#include "sim/RequestCodes.h"
#include "sim/UpdateFiles.h"

namespace sim {

namespace {

constexpr uint32_t kBootRomBaud = 115200;
constexpr uint8_t kSyncRequest = '?';
const char kSyncWord[] = "Synchronized\r\n";

void AppendCrc(Bytes& b, size_t from) {
  uint16_t crc = Crc16Modbus(b.data() + from, b.size() - from);
  b.push_back(uint8_t(crc));
  b.push_back(uint8_t(crc >> 8));
}

}  // namespace

Bytes FrameReply(const Bytes& reply, bool lengthHeader) {
  Bytes b;
  if (lengthHeader) {
    b.push_back(kLengthHeader);
    // The count takes in the two CRC bytes but not the header, so a 12-byte reply is announced as
    // 14. It is one byte wide, which holds for replies up to 253 bytes.
    b.push_back(uint8_t(reply.size() + 2));
  }
  size_t from = b.size();
  b.insert(b.end(), reply.begin(), reply.end());
  AppendCrc(b, from);
  return b;
}

std::string FormatRecord(const RequestRecord& r) {
  char line[160];
  std::string address = r.address < 0 ? "--" : "";
  if (r.address >= 0) {
    char a[12];
    std::snprintf(a, sizeof a, "%02X", r.address);
    address = a;
  }
  std::string code = "-";
  if (r.code >= 0) {
    char c[12];
    std::snprintf(c, sizeof c, "%04X", r.code);
    code = c;
  }
  std::snprintf(line, sizeof line, "%lld %u %d %s %02X %s %zu", static_cast<long long>(r.ms),
                r.baud, r.stopBits, address.c_str(), r.function, code.c_str(), r.length);
  std::string out = line;
  if (r.viaJig >= 0) {
    std::snprintf(line, sizeof line, " via=%02X:%d", r.viaJig, r.viaPort);
    out += line;
  }
  if (r.ignored) out += " ignored";
  if (r.lost) out += " lost";
  if (!r.unit.empty()) out += " unit=" + r.unit;
  return out;
}

Simulator::Simulator(Scene scene, uint32_t seed)
    : scene_(std::move(scene)), faults_(seed) {
  // scene has been moved from by now, so the count must come from scene_.
  size_t n = scene_.units.size();
  decoders_.resize(n);
  lastByteMs_.assign(n, 0);
  held_.resize(n);
}

// Also switches a unit off, with kOff as the mode. u must be an element of scene_.units, not a
// copy, because its decoder is found by its position there.
void Simulator::PowerOn(Unit& u, UnitMode mode, int64_t nowMs) {
  if (mode == UnitMode::kSoftware || mode == UnitMode::kBootLoader) ApplyUpdateFiles(u);
  u.mode = mode;
  u.restartAtMs.reset();
  u.startedAtMs = nowMs;
  u.baud = mode == UnitMode::kSoftware ? u.softwareBaud
           : mode == UnitMode::kBlankChip ? kBootRomBaud
                                          : u.bootBaud;
  u.file = OpenFileState{};
  u.proxyOpen = false;
  u.ispSynchronized = false;
  u.ispText.clear();
  u.isp = IspState{};
  // A jig takes over the present rates of the units behind it, which drops a port rate set
  // earlier.
  for (ProxyPort& p : u.proxyPorts) p.baud = scene_.units[size_t(p.unit)].baud;
  decoders_[size_t(&u - scene_.units.data())].Reset();
}

void Simulator::PowerCycle(int64_t nowMs) {
  constexpr int kOffMs = 500;
  for (Unit& u : scene_.units) {
    if (u.mode == UnitMode::kBlankChip) continue;
    SettleSoftware(u, scene_);
    PowerOn(u, UnitMode::kOff, nowMs);
    u.restartAtMs = nowMs + kOffMs;
    u.restartInto = u.programming.vectorsLost ? UnitMode::kBlankChip : UnitMode::kBootLoader;
  }
  held_.assign(held_.size(), HeldReply{});
}

void Simulator::Start(int64_t nowMs) {
  startMs_ = nowMs;
  for (Unit& u : scene_.units) {
    if (u.startMode == UnitMode::kOff) {
      PowerOn(u, UnitMode::kOff, nowMs);
      u.baud = u.bootBaud;
      // A negative delay sets no timer, so the unit stays off until a PowerCycle.
      if (u.powerOnAfterMs >= 0) {
        u.restartAtMs = nowMs + u.powerOnAfterMs;
        u.restartInto = UnitMode::kBootLoader;
      }
    } else {
      PowerOn(u, u.startMode, nowMs);
    }
  }
  // A jig's ports start at the rates of the units behind them.
  for (Unit& u : scene_.units) {
    for (ProxyPort& p : u.proxyPorts) p.baud = scene_.units[size_t(p.unit)].baud;
  }
}

void Simulator::Record(const RequestRecord& r) {
  if (recordSink_) recordSink_(r);
}

void Simulator::Receive(const uint8_t* bytes, size_t count, LineSettings line, int64_t nowMs) {
  for (size_t i = 0; i < scene_.units.size(); ++i) {
    Unit& u = scene_.units[i];
    // Units in a network or behind a jig are reached through the unit in front of them.
    if (!OnLine(u)) continue;
    FrameDecoder& decoder = decoders_[i];
    if (nowMs - lastByteMs_[i] > kSilenceResetMs) {
      decoder.Reset();
      // A command line of the synchronised ROM waits for its end.
      if (!u.ispSynchronized) u.ispText.clear();
    }
    // Noted even for bytes at a rate the unit cannot hear: what counts is silence on the line.
    lastByteMs_[i] = nowMs;
    if (u.mode == UnitMode::kBlankChip) {
      ReceiveBootRom(u, bytes, count, line, nowMs);
      continue;
    }
    if (!Hears(u, line)) {
      // At another rate the UART sees only garbage: no frame survives it.
      decoder.Reset();
      continue;
    }
    for (size_t k = 0; k < count; ++k) {
      if (decoder.Push(bytes[k]) == FrameDecoder::Status::kFrame) {
        // Copied, because serving the request can reset this decoder.
        Frame frame = decoder.frame();
        HandleLineFrame(int(i), frame, line, nowMs);
        // The request may have restarted the unit or changed its rate. The rest of these bytes
        // were sent at the old rate, so the unit loses them.
        if (!scene_.units[i].Listening() || line.baud != scene_.units[i].baud) break;
      }
    }
  }
}

// Takes the smallest count over the units on the line. Its tests for silence and for hearing must
// stay the same as those in Receive, or bytes would be grouped past the one that makes a unit act.
size_t Simulator::BytesBeforeAction(int64_t byMs, const uint8_t* next, size_t count,
                                    LineSettings line) const {
  size_t fewest = SIZE_MAX;
  for (size_t i = 0; i < scene_.units.size(); ++i) {
    const Unit& u = scene_.units[i];
    if (!OnLine(u)) continue;
    // The boot ROM takes its text byte by byte.
    if (u.mode == UnitMode::kBlankChip) return 1;
    const FrameDecoder& decoder = decoders_[i];
    // A half frame may be given up after a silence: when that could happen,
    // the moment the next byte comes decides it.
    if (!decoder.Idle() && byMs - lastByteMs_[i] > kSilenceResetMs) return 1;
    if (Hears(u, line)) fewest = std::min(fewest, decoder.BytesBeforeOutcome(next, count));
  }
  return fewest;
}

// A byte is taken in one of three ways, tried in this order: data a command is waiting for, a
// character of a command line, or the handshake. Data comes first so that a "?" or a line end
// inside it is not read as text.
void Simulator::ReceiveBootRom(Unit& u, const uint8_t* bytes, size_t count, LineSettings line,
                               int64_t nowMs) {
  if (line.baud != kBootRomBaud) {
    // Only the unfinished text goes; the handshake state stays as it was.
    u.ispText.clear();
    return;
  }
  // The address stays -1, which marks boot ROM text. ReceiveIspCommandByte gets a copy, so what it
  // fills in does not come back to this loop.
  RequestRecord rec;
  rec.ms = nowMs - startMs_;
  rec.baud = line.baud;
  rec.stopBits = line.stopBits;
  rec.unit = u.name;
  for (size_t k = 0; k < count; ++k) {
    if (u.ispSynchronized && u.isp.dataLeft > 0) {
      TakeIspData(u, bytes[k]);
      continue;
    }
    if (u.ispSynchronized && !(bytes[k] == kSyncRequest && u.ispText.empty())) {
      ReceiveIspCommandByte(u, bytes[k], rec, nowMs);
      continue;
    }
    if (bytes[k] == kSyncRequest) {
      // Also a "?" at the start of a command line: the boot tool has reset
      // the chip into its boot ROM and starts the handshake again.
      u.ispSynchronized = false;
      u.isp = IspState{};
      // The ROM locks its baud rate on to a "?" whatever came before it:
      // frames sent at this rate for other probes must not hide it.
      rec.function = '?';
      rec.length = 1;
      Record(rec);
      // sizeof counts the closing null, so 14 of the 15 bytes are sent.
      Queue({nowMs, line.baud, Bytes(kSyncWord, kSyncWord + sizeof kSyncWord - 1)});
      u.ispText.clear();
      continue;
    }
    u.ispText += char(bytes[k]);
    if (u.ispText.size() >= 2 && u.ispText.compare(u.ispText.size() - 2, 2, "\r\n") == 0) {
      // A line other than the word is dropped without an answer.
      if (u.ispText == kSyncWord) {
        rec.function = 'S';
        rec.length = u.ispText.size();
        Record(rec);
        std::string answer = std::string(kSyncWord) + "OK\r\n";
        Queue({nowMs, line.baud, Bytes(answer.begin(), answer.end())});
        u.ispSynchronized = true;
      }
      u.ispText.clear();
    } else if (u.ispText.size() > 64) {
      // Keeps text without a line end from growing: the 65th character throws all of it away.
      u.ispText.clear();
    }
  }
}

void Simulator::ReceiveIspCommandByte(Unit& u, uint8_t byte, RequestRecord rec, int64_t nowMs) {
  if (u.isp.echo) Queue({nowMs, rec.baud, Bytes{byte}});
  if (byte == '\r') return;  // a command ends at the LF after its CR
  if (byte != '\n') {
    if (u.ispText.size() < 64) u.ispText += char(byte);
    return;
  }
  const std::string command = u.ispText;
  u.ispText.clear();
  rec.function = command.empty() ? 0 : uint8_t(command[0]);
  rec.length = command.size();
  Record(rec);
  const IspAnswer answer = HandleIspCommand(u, command);
  Queue({nowMs, rec.baud, Bytes(answer.text.begin(), answer.text.end())});
  if (answer.startBootLoader) {
    // The boot loader it was given starts, and finds no unit software.
    u.id.bootFlags |= 0x01;
    u.programming.vectorsLost = false;
    u.mode = UnitMode::kOff;
    u.restartInto = UnitMode::kBootLoader;
    u.restartAtMs = nowMs + u.bootEntryMs;
  }
}

// Finds the unit a frame is meant for. A proxy request is for a jig and is not offered to the
// network. A frame nobody answers to leaves neither a record nor a reply.
void Simulator::HandleLineFrame(int lineUnit, const Frame& frame, LineSettings line,
                                int64_t nowMs) {
  Unit& lu = scene_.units[size_t(lineUnit)];
  const Bytes& b = frame.bytes;
  if (b.size() < 2) return;
  if (b.size() >= 5 && b[1] == kFnWindow && b[2] == kProxyRequestMark) {
    if (lu.AnswersAt(b[0])) ForwardThroughJig(lineUnit, frame, line, nowMs);
    return;
  }
  int target = -1;
  if (lu.AnswersAt(b[0])) {
    target = lineUnit;  // the unit itself comes before its network
  } else if (lu.mode == UnitMode::kSoftware) {
    for (int m : lu.network) {
      const Unit& member = scene_.units[size_t(m)];
      if (member.mode == UnitMode::kSoftware && member.AnswersAt(b[0])) {
        target = m;
        break;
      }
    }
  }
  if (target < 0) return;
  RequestRecord rec;
  rec.baud = line.baud;
  rec.stopBits = line.stopBits;
  // A member's reply also leaves at the rate of the unit on the line, as the PC hears only that
  // one.
  Serve(target, b, rec, lu.baud, [](const Bytes& reply) { return reply; }, nowMs);
}

void Simulator::ForwardThroughJig(int jigIndex, const Frame& frame, LineSettings line,
                                  int64_t nowMs) {
  Unit& jig = scene_.units[size_t(jigIndex)];
  if (jig.mode != UnitMode::kSoftware || !jig.proxyOpen) return;
  const Bytes& b = frame.bytes;
  int portNumber = b[3];
  ProxyPort* port = nullptr;
  for (ProxyPort& p : jig.proxyPorts) {
    if (p.number == portNumber) port = &p;
  }
  if (!port) return;
  Unit& behind = scene_.units[size_t(port->unit)];
  // The bytes in front are address, function, mark, port number and one more that is not looked at
  // here.
  Bytes inner(b.begin() + 5, b.end());
  // The unit behind the port hears the jig only at its own rate.
  if (inner.size() < 2 || !behind.Listening() || port->baud != behind.baud) return;
  if (!behind.AnswersAt(inner[0])) return;
  RequestRecord rec;
  // The rate on the jig's port, which can differ from the PC's line rate.
  rec.baud = port->baud;
  rec.stopBits = line.stopBits;
  rec.viaJig = b[0];
  rec.viaPort = portNumber;
  uint8_t jigAddress = b[0];
  uint8_t portByte = uint8_t(portNumber);
  auto wrap = [jigAddress, portByte](const Bytes& reply) {
    Bytes w{jigAddress, kFnWindow, kProxyReplyMark, portByte, uint8_t(reply.size())};
    w.insert(w.end(), reply.begin(), reply.end());
    return w;
  };
  Serve(port->unit, inner, rec, jig.baud, wrap, nowMs);
}

void Simulator::Serve(int unitIndex, const Bytes& request, RequestRecord rec, uint32_t sendBaud,
                      const std::function<Bytes(const Bytes&)>& wrap, int64_t nowMs) {
  Unit& u = scene_.units[size_t(unitIndex)];
  rec.ms = nowMs - startMs_;
  rec.address = request[0];
  rec.function = request[1];
  rec.length = request.size();
  rec.unit = u.name;
  uint16_t faultCode = 0;
  if (request[1] == kFnRequest && request.size() >= 4) {
    rec.code = (request[2] << 8) | request[3];
    faultCode = uint16_t(rec.code);
  } else if (request[1] == kFnWindow && request.size() >= 3) {
    rec.code = request[2];
  } else if (request[1] == kFnWindowExt && request.size() >= 4) {
    rec.code = request[3];
  } else if (request[1] == kFnPing) {
    faultCode = kFnPing;
  }
  bool windowRead = (request[1] == kFnWindow || request[1] == kFnWindowExt) &&
                    rec.code == kWinReadRequest;
  if (FaultInjector::Silenced(u.faults, windowRead) ||
      (faultCode && faults_.Ignore(u.faults, faultCode))) {
    rec.ignored = true;
    Record(rec);
    return;
  }
  RequestContext ctx{scene_, faults_, nowMs, unitIndex};
  Response r = HandleRequest(u, request, ctx);
  rec.lost = r.answered && faultCode && faults_.LoseReply(u.faults, faultCode);
  Record(rec);
  if (!r.answered) return;
  FaultInjector::CountAnswered(u.faults, windowRead);

  bool proxied = rec.viaJig >= 0;
  Bytes framed = FrameReply(wrap(r.reply), r.lengthFramed || proxied);
  ReplyFate fate = faults_.Apply(u.faults, framed);
  if (rec.lost) fate.drop = true;
  if (!fate.drop) {
    Bytes out = fate.stale;
    out.insert(out.end(), framed.begin(), framed.end());
    // A unit busy with its flash answers nothing until it is done.
    const int64_t freeMs = (u.programming.busyUntilUs + 999) / 1000;
    OutputChunk chunk{std::max({nowMs, r.readyAtMs, freeMs}) + fate.delayMs, sendBaud, out};
    HeldReply& held = held_[size_t(unitIndex)];
    if (r.holdBack && !held.held) {
      held.held = true;
      held.releaseMs = nowMs + kHoldBackMs;
      held.chunk = chunk;
    } else {
      Queue(chunk);
      if (r.duplicate) Queue(chunk);
      if (held.held && (r.lengthFramed || r.windowAck)) {
        Queue(held.chunk);
        held.held = false;
      }
    }
  }
  ApplyAfter(unitIndex, r, nowMs);
}

void Simulator::ApplyAfter(int unitIndex, const Response& r, int64_t nowMs) {
  Unit& u = scene_.units[size_t(unitIndex)];
  auto restart = [&](Unit& unit, UnitMode into, int delayMs) {
    unit.mode = UnitMode::kOff;
    unit.restartInto = into;
    unit.restartAtMs = nowMs + delayMs;
    unit.file = OpenFileState{};
    // Hung: only switching it off and on brings it back.
    if (into == UnitMode::kSoftware && FaultInjector::HangsRestart(unit.faults)) {
      unit.restartAtMs.reset();
    }
  };
  switch (r.after) {
    case AfterReply::kNone:
      break;
    case AfterReply::kSwitchBaud:
      u.baud = r.newBaud;
      decoders_[size_t(unitIndex)].Reset();
      break;
    case AfterReply::kRestartSoftware:
      restart(u, UnitMode::kSoftware, u.restartMs);
      break;
    case AfterReply::kRestartBootLoader:
      restart(u, UnitMode::kBootLoader, u.bootEntryMs);
      break;
    case AfterReply::kRestartBootRom:
      // The MCU's own ROM, with nothing to start first.
      restart(u, UnitMode::kBlankChip, 0);
      break;
    case AfterReply::kRestartNetwork: {
      int root = unitIndex;
      while (scene_.units[size_t(root)].networkOf >= 0) root = scene_.units[size_t(root)].networkOf;
      Unit& top = scene_.units[size_t(root)];
      restart(top, UnitMode::kSoftware, top.restartMs);
      for (int m : top.network) {
        Unit& member = scene_.units[size_t(m)];
        restart(member, UnitMode::kSoftware, member.restartMs);
      }
      break;
    }
  }
}

// Keeps output_ sorted by due time, on which NextDueMs and TakeDue rely. Behind a chunk due at
// 1060, one due at 1010 is moved to 1060.
void Simulator::Queue(OutputChunk chunk) {
  // A unit answers in order: nothing overtakes a reply still waiting.
  if (!output_.empty()) chunk.dueMs = std::max(chunk.dueMs, output_.back().dueMs);
  output_.push_back(std::move(chunk));
}

void Simulator::Tick(int64_t nowMs) {
  for (size_t i = 0; i < scene_.units.size(); ++i) {
    Unit& u = scene_.units[i];
    if (u.restartAtMs && *u.restartAtMs <= nowMs) PowerOn(u, u.restartInto, nowMs);
    HeldReply& held = held_[i];
    if (held.held && held.releaseMs <= nowMs) {
      held.held = false;
      // The old due time has passed; the chunk now counts as sent at its release.
      held.chunk.dueMs = nowMs;
      Queue(held.chunk);
    }
  }
}

int64_t Simulator::NextDueMs() const {
  int64_t next = -1;
  auto consider = [&next](int64_t t) {
    if (next < 0 || t < next) next = t;
  };
  if (!output_.empty()) consider(output_.front().dueMs);
  for (size_t i = 0; i < scene_.units.size(); ++i) {
    if (scene_.units[i].restartAtMs) consider(*scene_.units[i].restartAtMs);
    if (held_[i].held) consider(held_[i].releaseMs);
  }
  return next;
}

// Stops at the first chunk not yet due, and erases the moved-out ones so that they are not handed
// out twice.
std::vector<OutputChunk> Simulator::TakeDue(int64_t nowMs) {
  std::vector<OutputChunk> due;
  size_t n = 0;
  while (n < output_.size() && output_[n].dueMs <= nowMs) ++n;
  due.assign(std::make_move_iterator(output_.begin()),
             std::make_move_iterator(output_.begin() + long(n)));
  output_.erase(output_.begin(), output_.begin() + long(n));
  return due;
}

}  // namespace sim
