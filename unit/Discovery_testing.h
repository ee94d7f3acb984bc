// Units on a scripted line for the discovery and connection tests: each
// answers at its rate in what it runs now (software, boot loader, boot ROM,
// or nothing), follows rate changes and boot loader entry, and may be
// switched on after a number of requests.
#pragma once

#include <cstdint>
#include <vector>

#include <string>

#include "packet/LinkTesting.h"

struct FakeUnit {
  enum class Runs { kSoftware, kBootLoader, kBlankChip, kOff };
  Runs runs = Runs::kSoftware;
  uint8_t address = 0xF0;
  int32_t softwareRate = 19200;
  int32_t bootRate = 9600;
  uint16_t card = 648;
  uint16_t circuit = 6;
  int16_t version = 609;
  int32_t serial = 104233;
  uint8_t bootident = 0x52;
  uint8_t bootrelease = 23;
  // Switched off: comes up in its boot loader after this many requests.
  int onAfterRequests = -1;
  bool answersGotoBootLoader = true;
  int gotoBootLoaderIgnoredRestarts = 0;  // answered, but the unit stays
  std::vector<uint8_t> network;  // addresses the unit on the line lists

  int32_t Rate() const { return runs == Runs::kBootLoader ? bootRate : softwareRate; }
};

struct FakeLine {
  std::vector<FakeUnit> units;  // [0] is on the line; others on its network
  int requests = 0;
  std::vector<uint16_t> codes;  // request codes heard (0x41 for a ping)

  void Install() {
    Scripted().responder = [this](const ScriptBytes& bytes) { return Hear(bytes); };
  }

  ScriptBytes Hear(const ScriptBytes& bytes);
};

inline void FakePut16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}

inline void FakePut32(std::vector<uint8_t>& b, uint32_t v) {
  FakePut16(b, v >> 16);
  FakePut16(b, v & 0xFFFF);
}

inline ScriptBytes FakeReply(uint8_t address, uint16_t code, std::vector<uint8_t> fields = {}) {
  std::vector<uint8_t> b = {address, 0x45, uint8_t(code >> 8), uint8_t(code)};
  b.insert(b.end(), fields.begin(), fields.end());
  return WithCrc(b);
}

inline ScriptBytes SoftwareAnswer(FakeUnit& u, const FakeUnit& onLine, uint16_t code,
                                  const ScriptBytes& frame) {
  std::vector<uint8_t> f;
  switch (code) {
    case 0x1010:
      FakePut16(f, u.card);
      FakePut16(f, u.circuit);
      FakePut16(f, uint16_t(u.version));
      FakePut16(f, 0x0700);
      return FakeReply(u.address, code, f);
    case 0x1015:
      f = {24, 0, 0, 0, 0, 0, 0, 0};
      FakePut32(f, uint32_t(u.serial));
      f.resize(f.size() + 14, 0);
      return FakeReply(u.address, code, f);
    case 0x1014:
      f = {34, 0, 0, uint8_t(u.bootident & 0x0F), u.bootrelease};
      f[2] = uint8_t(u.bootident >> 4);
      FakePut16(f, u.card);
      FakePut16(f, u.circuit);
      f.insert(f.end(), {0, 0});
      FakePut16(f, uint16_t(u.version));
      f.insert(f.end(), {38, 7, 19, 3, 7, 14, 5, 59});
      FakePut32(f, 0);
      FakePut16(f, 0);
      FakePut32(f, uint32_t(u.serial));
      FakePut16(f, 0);
      f.push_back(u.address);
      return FakeReply(u.address, code, f);
    case 0x1017:
      if (&u != &onLine) return {};
      f.push_back(uint8_t(u.network.size()));
      f.insert(f.end(), u.network.begin(), u.network.end());
      return FakeReply(u.address, code, f);
    case 0x1030: {
      const int32_t rate = int32_t(frame[4]) << 24 | frame[5] << 16 | frame[6] << 8 | frame[7];
      u.softwareRate = rate;
      return FakeReply(u.address, code);
    }
    case 0x1011:
      if (!u.answersGotoBootLoader) return {};
      if (u.gotoBootLoaderIgnoredRestarts > 0) {
        --u.gotoBootLoaderIgnoredRestarts;
      } else {
        u.runs = FakeUnit::Runs::kBootLoader;
      }
      return FakeReply(u.address, code);
    default:
      return {};
  }
}

inline ScriptBytes BootLoaderAnswer(FakeUnit& u, uint16_t code) {
  std::vector<uint8_t> f;
  switch (code) {
    case 0x1012:
      return FakeReply(1, code, {u.bootident});
    case 0x1013:
      f = {0, uint8_t(u.bootident >> 4), uint8_t(u.bootident & 0x0F), u.bootrelease};
      FakePut32(f, 0x0012A4F0);
      f.push_back(0x02);
      return FakeReply(1, code, f);
    case 0x1010:
      FakePut16(f, u.card);
      FakePut16(f, u.circuit);
      FakePut16(f, uint16_t(u.version));
      FakePut16(f, 0x0700);
      return FakeReply(1, code, f);
    case 0x101F:
      return FakeReply(1, code, {0x02, 0x00});
    default:
      return {};
  }
}

inline ScriptBytes FakeLine::Hear(const ScriptBytes& bytes) {
  ++requests;
  const int32_t rate = Scripted().current.baudRate;
  FakeUnit& onLine = units[0];
  if (onLine.runs == FakeUnit::Runs::kOff && onLine.onAfterRequests >= 0 &&
      requests > onLine.onAfterRequests) {
    onLine.runs = FakeUnit::Runs::kBootLoader;
  }
  if (onLine.runs == FakeUnit::Runs::kBlankChip) {
    if (rate != 115200) return {};
    const std::string text(bytes.begin(), bytes.end());
    const std::string answer = text == "?"                  ? "Synchronized\r\n"
                               : text == "Synchronized\r\n" ? "Synchronized\r\nOK\r\n"
                                                            : "";
    return ScriptBytes(answer.begin(), answer.end());
  }
  if (bytes.size() < 4 || onLine.runs == FakeUnit::Runs::kOff || rate != onLine.Rate()) return {};
  const bool ping = bytes[1] == 0x41;
  const uint16_t code = ping ? 0x41 : uint16_t(bytes[2] << 8 | bytes[3]);
  codes.push_back(code);
  if (onLine.runs == FakeUnit::Runs::kBootLoader) {
    return bytes[0] == 1 && !ping ? BootLoaderAnswer(onLine, code) : ScriptBytes{};
  }
  for (FakeUnit& u : units) {
    if (u.address != bytes[0] || u.runs != FakeUnit::Runs::kSoftware) continue;
    if (ping) return WithCrc({u.address, 0x42});
    return SoftwareAnswer(u, onLine, code, bytes);
  }
  return {};
}
