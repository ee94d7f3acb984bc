#include "sim/Simulator.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "packet/Crc16.h"
#include "sim/BigEndian.h"
#include "sim/Scene.h"
#include "unitfs/FileChecksums.h"

namespace sim {
namespace {

// Drives the simulator in-process with a clock of its own.
class Bench {
 public:
  // Scene text that does not parse fails the test but does not stop it. The sink is set before
  // Start, so records holds the requests from the first one on.
  explicit Bench(const std::string& sceneText, uint32_t seed = 1) {
    Scene scene;
    std::string error;
    ok_ = ParseScene(sceneText, scene, error);
    EXPECT_TRUE(ok_) << error;
    sim_ = std::make_unique<Simulator>(std::move(scene), seed);
    sim_->OnRecord([this](const RequestRecord& r) { records.push_back(r); });
    sim_->Start(now_);
  }

  // Sends a request (CRC added, length header when asked) and returns the
  // reply bytes that come out within a few milliseconds.
  Bytes Ask(Bytes request, uint32_t baud = 19200, bool lengthHeader = false) {
    Bytes wire = FrameReply(request, lengthHeader);
    // The whole request arrives in one call with a single time stamp, at two stop bits.
    sim_->Receive(wire.data(), wire.size(), {baud, 2}, now_);
    return Drain(baud);
  }
  // Sends bytes as they are, with no CRC or framing added.
  Bytes AskRaw(const Bytes& wire, uint32_t baud) {
    sim_->Receive(wire.data(), wire.size(), {baud, 2}, now_);
    return Drain(baud);
  }
  // Text to the boot ROM, and the text it answers.
  std::string AskText(const std::string& text, uint32_t baud = 115200) {
    Bytes answer = AskRaw(Bytes(text.begin(), text.end()), baud);
    return std::string(answer.begin(), answer.end());
  }
  // Ticks every millisecond and throws away chunks sent at another rate than baud. Then it jumps
  // 31 ms without ticking, so that the silence clears a half frame before the next request. An Ask
  // at 1000 ticks through 1005 and leaves the clock at 1037. A timer that falls due in the jump
  // fires only at the next Drain, after the next request has been received.
  Bytes Drain(uint32_t baud = 19200, int64_t forMs = 5) {
    Bytes out;
    for (int64_t end = now_ + forMs; now_ <= end; ++now_) {
      sim_->Tick(now_);
      for (OutputChunk& c : sim_->TakeDue(now_)) {
        if (c.baud == baud) out.insert(out.end(), c.bytes.begin(), c.bytes.end());
      }
    }
    now_ += Simulator::kSilenceResetMs + 1;
    return out;
  }
  // No unit sends at rate 0, so replies that come out during the wait are thrown away.
  void Wait(int64_t ms) { Drain(0, ms); }
  void PowerCycle() { sim_->PowerCycle(now_); }
  // Gives the live unit, so a test can change it as well as look at it. The name must be in the
  // scene.
  Unit& unit(const std::string& name) { return sim_->scene().units[size_t(sim_->scene().Find(name))]; }

  std::vector<RequestRecord> records;

 private:
  bool ok_ = false;
  int64_t now_ = 1000;
  std::unique_ptr<Simulator> sim_;
};

// The text ends with a line end, so tests can add lines directly. Lines added before another unit
// line belong to rt5, and a repeated setting replaces the one here.
const char kUnit[] = R"(
unit rt5
  card 648
  circuit 5
  software 609 38 7
  serial 104233
  modbus 5
  unitflags 0x41
  address 0xF0
  startup 300
  restart 200
  bootentry 40
  bootbaud 9600
)";

// Takes off the length header, if there is one, and the CRC. The CRC over a body with its own CRC
// behind it comes to 0, which is what is checked. An empty reply fails the check and comes back
// empty.
Bytes Unframe(const Bytes& wire) {
  Bytes b = wire;
  if (!b.empty() && b[0] == 0xF1) b.erase(b.begin(), b.begin() + 2);
  EXPECT_TRUE(b.size() >= 3 && Crc16Modbus(b.data(), b.size()) == 0);
  if (b.size() >= 2) b.resize(b.size() - 2);
  return b;
}

// The server hands the PC's bytes over in groups that end where this says:
// at the last byte of a frame the unit hears, and a reply comes only then.
TEST(SimulatorTest, BytesBeforeActionEndsAtTheLastByteOfAFrameTheUnitHears) {
  Scene scene;
  std::string error;
  ASSERT_TRUE(ParseScene(kUnit, scene, error)) << error;
  Simulator sim(std::move(scene), 1);
  sim.Start(1000);
  Bytes wire = FrameReply({0xF0, 0x45, 0x10, 0x10}, false);  // 6 bytes
  const Bytes ping = FrameReply({0xF0, 0x41}, false);
  wire.insert(wire.end(), ping.begin(), ping.end());
  const LineSettings at19200{19200, 2};
  // The request is four bytes and a CRC of two, so its sixth byte makes the unit act; the ping
  // behind it does not matter yet.
  EXPECT_EQ(sim.BytesBeforeAction(1000, wire.data(), wire.size(), at19200), 6u);
  EXPECT_EQ(sim.BytesBeforeAction(1000, wire.data(), 5, at19200), SIZE_MAX);
  // At another rate the unit makes no frames of them.
  EXPECT_EQ(sim.BytesBeforeAction(1000, wire.data(), wire.size(), {9600, 2}), SIZE_MAX);

  sim.Receive(wire.data(), 4, at19200, 1001);
  // Four of the six bytes are in the decoder, so two are left to the end of the frame.
  EXPECT_EQ(sim.BytesBeforeAction(1002, wire.data() + 4, wire.size() - 4, at19200), 2u);
  // After a silence the half frame may be given up: the next byte decides.
  EXPECT_EQ(sim.BytesBeforeAction(1001 + Simulator::kSilenceResetMs + 1, wire.data() + 4,
                                  wire.size() - 4, at19200),
            1u);
  sim.Receive(wire.data() + 4, 1, at19200, 1002);
  // Asking for time 2000 would bring out a reply queued for later too, so this shows that five
  // bytes caused none.
  EXPECT_TRUE(sim.TakeDue(2000).empty());
  sim.Receive(wire.data() + 5, 1, at19200, 1003);
  EXPECT_FALSE(sim.TakeDue(2000).empty());
  // What is left is the ping: two bytes and its CRC.
  EXPECT_EQ(sim.BytesBeforeAction(1003, wire.data() + 6, wire.size() - 6, at19200), 4u);

  // The boot ROM answers text as it comes, byte by byte.
  Scene chip;
  ASSERT_TRUE(ParseScene("unit chip\n  card 647\n  circuit 6\n  mode blank\n", chip, error))
      << error;
  Simulator rom(std::move(chip), 1);
  rom.Start(1000);
  const std::string sync = "Synchronized\r\n";
  EXPECT_EQ(rom.BytesBeforeAction(1000, reinterpret_cast<const uint8_t*>(sync.data()),
                                  sync.size(), {115200, 1}),
            1u);
}

// The length n counts itself and what follows, after four bytes of address, function and code, so
// the reply has n + 4 bytes. With 33 it ends at index 36, 34 adds the Modbus address at 37, and 35
// adds the flags at 38.
TEST(SimulatorTest, AdvancedInfoCarriesModbusAddressAndFlagsByItsLength) {
  struct Case {
    int n;
    size_t replyLength;
    uint8_t modbus, flags;
  } cases[] = {{33, 37, 0, 0}, {34, 38, 5, 0}, {35, 39, 5, 0x41}, {36, 40, 5, 0x41}};
  for (const Case& c : cases) {
    Bench bench(std::string(kUnit) + "  advancedlength " + std::to_string(c.n) + "\n");
    Bytes r = Unframe(bench.Ask({0xF0, 0x45, 0x10, 0x14}));
    ASSERT_EQ(r.size(), c.replyLength) << c.n;
    EXPECT_EQ(r[4], c.n);
    EXPECT_EQ(GetBE16(r, 9), 648);                  // card
    EXPECT_EQ(GetBE32(r, 31), 104233u);             // serial number
    // A byte beyond the end of the reply counts as 0, as the table has it.
    EXPECT_EQ(r.size() > 37 ? r[37] : 0, c.modbus);
    EXPECT_EQ(r.size() > 38 ? r[38] : 0, c.flags);
  }
}

TEST(SimulatorTest, OldSoftwareReportsItsProductCodeAndKnowsNoAdvancedInfo) {
  // The second software line replaces version 609 of kUnit.
  Bench bench(std::string(kUnit) + "  software 510 2\n  product 61\n");
  // After the code come four 16-bit numbers: 0x0288 is card 648, then circuit 5, 0x01FE is
  // software 510 and 0x3D is product 61.
  EXPECT_EQ(Unframe(bench.Ask({0xF0, 0x45, 0x10, 0x10})),
            (Bytes{0xF0, 0x45, 0x10, 0x10, 0x02, 0x88, 0x00, 0x05, 0x01, 0xFE, 0x00, 0x3D}));
  EXPECT_TRUE(bench.Ask({0xF0, 0x45, 0x10, 0x14}).empty());
}

// The request arrives at 1000 and bootentry is 40, so the boot loader is due at 1040. The second
// request comes at 1037, while the unit is still off, and is lost.
TEST(SimulatorTest, GotoBootLoaderRestartsAtAddressOneAtTheBootRate) {
  Bench bench(kUnit);
  EXPECT_EQ(Unframe(bench.Ask({0xF0, 0x45, 0x10, 0x11})), (Bytes{0xF0, 0x45, 0x10, 0x11}));
  EXPECT_TRUE(bench.Ask({0x01, 0x45, 0x10, 0x12}, 9600).empty());  // still restarting
  bench.Wait(50);
  EXPECT_EQ(Unframe(bench.Ask({0x01, 0x45, 0x10, 0x12}, 9600)),
            (Bytes{0x01, 0x45, 0x10, 0x12, 0x53}));
  // The software's address and rate get no answer while the boot loader runs.
  EXPECT_TRUE(bench.Ask({0xF0, 0x41}).empty());
  // Reset in the boot loader brings the software back at its own rate.
  EXPECT_FALSE(bench.Ask({0x01, 0x45, 0x10, 0x32}, 9600).empty());
  // Longer than the 200 ms restart time, so the software is up again within the wait.
  bench.Wait(250);
  EXPECT_FALSE(bench.Ask({0xF0, 0x41}).empty());
}

// The reset arrives at 1406 and restart is 200, so rt5 is up again at 1606. It is asked at 1685,
// only 79 ms into its start-up time of 300, and must still say 0.
TEST(SimulatorTest, GetUnitReadyAfterStartUpTimeAndResetSystemRestartsTheNetwork) {
  Bench bench(std::string(kUnit) + "unit rr5\n  network rt5\n  card 649\n  address 7\n");
  EXPECT_EQ(Unframe(bench.Ask({0xF0, 0x45, 0x10, 0x33})).back(), 0);
  bench.Wait(300);
  EXPECT_EQ(Unframe(bench.Ask({0xF0, 0x45, 0x10, 0x33})).back(), 1);
  EXPECT_FALSE(bench.Ask({0xF0, 0x45, 0x10, 0x18}).empty());
  // The remote unit goes off together with the unit that took the request.
  EXPECT_EQ(bench.unit("rr5").mode, UnitMode::kOff);
  bench.Wait(210);
  EXPECT_EQ(Unframe(bench.Ask({0xF0, 0x45, 0x10, 0x33})).back(), 0);  // starting again
  EXPECT_TRUE(bench.Ask({0x07, 0x41}).empty());  // the remote unit takes longer
  bench.Wait(300);
  EXPECT_FALSE(bench.Ask({0x07, 0x41}).empty());
}

// With poweron 500 the unit is due at 1500. The first request at 1000 finds it off, and the wait
// ticks past 1500.
TEST(SimulatorTest, PowerCycledUnitComesUpInItsBootLoader) {
  Bench bench(std::string(kUnit) + "  mode off\n  poweron 500\n");
  EXPECT_TRUE(bench.Ask({0x01, 0x45, 0x10, 0x12}, 9600).empty());
  bench.Wait(500);
  EXPECT_FALSE(bench.Ask({0x01, 0x45, 0x10, 0x12}, 9600).empty());
}

// A hung restart answers the Reset and leaves the unit silent until it is
// switched off and on; the restart after the counted ones comes back.
TEST(SimulatorTest, HungRestartWaitsForThePowerSwitch) {
  Bench bench(std::string(kUnit) + "  restart 200\n  fault hangrestart 1\n");
  EXPECT_FALSE(bench.Ask({0xF0, 0x45, 0x10, 0x32}).empty());  // Reset answered
  bench.Wait(2000);
  EXPECT_TRUE(bench.Ask({0xF0, 0x41}).empty());
  EXPECT_TRUE(bench.Ask({0x01, 0x45, 0x10, 0x12}, 9600).empty());
  bench.PowerCycle();
  bench.Wait(500);
  EXPECT_FALSE(bench.Ask({0x01, 0x45, 0x10, 0x12}, 9600).empty());
  // Back in the software, the next restart is a plain one.
  EXPECT_FALSE(bench.Ask({0x01, 0x45, 0x10, 0x32}, 9600).empty());
  bench.Wait(250);
  EXPECT_FALSE(bench.Ask({0xF0, 0x41}).empty());
}

// The unit was running its software, but a power cycle leads to the boot loader, not back to where
// it was.
TEST(SimulatorTest, SwitchedOffAndOnTheSoftwareUnitComesUpInItsBootLoader) {
  Bench bench(kUnit);
  ASSERT_FALSE(bench.Ask({0xF0, 0x41}).empty());
  bench.PowerCycle();
  EXPECT_TRUE(bench.Ask({0xF0, 0x41}).empty());
  EXPECT_TRUE(bench.Ask({0x01, 0x45, 0x10, 0x12}, 9600).empty());  // still off
  // The power stays off for 500 ms, counted from the PowerCycle call.
  bench.Wait(500);
  EXPECT_FALSE(bench.Ask({0x01, 0x45, 0x10, 0x12}, 9600).empty());
  EXPECT_TRUE(bench.Ask({0xF0, 0x41}).empty());
}

// A refused write into the first flash block that the programmer had
// erased leaves no vectors: every restart then starts the boot ROM, until a
// write there succeeds.
TEST(SimulatorTest, NoValidVectorsRestartTheUnitIntoItsBootRom) {
  Bench bench(std::string(kUnit) + "  fault flashfault 0 0x12 erased\n");
  Unit& unit = bench.unit("rt5");
  unit.mode = UnitMode::kProgrammer;
  const Bytes program = {0x01, 0x45, 0x10, 0x40, 0x00, 0x00, 0x00, 0x00, 0x02, 0xAA, 0xBB};
  EXPECT_EQ(Unframe(bench.Ask(program)).back(), 0x12);
  EXPECT_EQ(unit.flash.Read(0x0, 2), Bytes({0xFF, 0xFF}));
  EXPECT_FALSE(bench.Ask({0x01, 0x45, 0x10, 0x32}).empty());  // Reset answered
  bench.Wait(100);
  EXPECT_EQ(unit.mode, UnitMode::kBlankChip);
  EXPECT_EQ(bench.AskText("?"), "Synchronized\r\n");
  bench.PowerCycle();  // the boot ROM stays
  EXPECT_EQ(unit.mode, UnitMode::kBlankChip);

  // The boot tool writes a boot loader; its programmer writes the block.
  unit.mode = UnitMode::kProgrammer;
  EXPECT_EQ(Unframe(bench.Ask(program, 115200)).back(), 0);
  bench.PowerCycle();
  bench.Wait(500);
  EXPECT_EQ(unit.mode, UnitMode::kBootLoader);
}

// Window write frame, G form.
Bytes Write(uint32_t offset, const Bytes& data) {
  // Address, function, write code, then the file as one byte 0x01 and the number 0x0120. The
  // offset takes four bytes and the data size one, so a piece can have at most 255 bytes.
  Bytes b{0xF0, 0x47, 0x32, 0x01, 0x01, 0x20};
  PutBE32(b, offset);
  PutBE8(b, uint32_t(data.size()));
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

struct Ack {
  uint8_t code;
  uint32_t offset;
  uint8_t result;
};

// An acknowledgement takes 16 bytes on the wire: a header of 2, a body of 12 and a CRC of 2. The
// offset is at 6 and the result at 11 in the body. A remainder shorter than 16 bytes is left out.
std::vector<Ack> Acks(const Bytes& wire) {
  std::vector<Ack> acks;
  for (size_t at = 0; at + 16 <= wire.size(); at += 16) {
    Bytes one(wire.begin() + long(at), wire.begin() + long(at + 16));
    Bytes b = Unframe(one);
    acks.push_back({b[2], GetBE32(b, 6), b[11]});
  }
  return acks;
}

// Writes 128 bytes and then 3, with a gap and a repeat in between that must leave no trace. Code
// 0x33 acknowledges a piece and 0x34 refuses it, so the closed file must have 131 bytes.
TEST(SimulatorTest, WindowedWritesAreAcknowledgedAndStored) {
  Bench bench(kUnit);
  EXPECT_EQ(Unframe(bench.Ask({0xF0, 0x45, 0x10, 0x29, 0x01, 0x01, 0x20})).back(), 0);
  Bytes piece(128, 0xAB);
  std::vector<Ack> a = Acks(bench.Ask(Write(0, piece), 19200, true));
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].code, 0x33);
  // A piece missing in front: refused.
  a = Acks(bench.Ask(Write(256, piece), 19200, true));
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].code, 0x34);
  // The first piece again: acknowledged up to what is stored.
  a = Acks(bench.Ask(Write(0, piece), 19200, true));
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].code, 0x33);
  EXPECT_EQ(a[0].offset, 0u);
  a = Acks(bench.Ask(Write(128, Bytes{1, 2, 3}), 19200, true));
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].offset, 128u);
  // The 3 is the number of property bytes that follow. They are put before the close and must come
  // back with the attributes.
  Bytes props{0xF0, 0x45, 0x10, 0x2B, 0x01, 0x01, 0x20, 3, 0x01, 0x31, 0x12};
  EXPECT_EQ(Unframe(bench.Ask(props)).back(), 0);
  EXPECT_EQ(Unframe(bench.Ask({0xF0, 0x45, 0x10, 0x2C, 0x01, 0x01, 0x20})).back(), 0);

  Bytes attr = Unframe(bench.Ask({0xF0, 0x45, 0x10, 0x2F, 0x01, 0x01, 0x20, 0, 0, 0, 131}));
  Bytes stored(piece);
  stored.insert(stored.end(), {1, 2, 3});
  FileChecksumSet sums = FileChecksums(stored.data(), stored.size());
  // The fixed part is 29 bytes: the result at 7, the size at 8, four checksums from 12 and the
  // property count at 28. The three property bytes follow.
  ASSERT_EQ(attr.size(), 29u + 3u);
  EXPECT_EQ(attr[7], 0);
  EXPECT_EQ(GetBE32(attr, 8), 131u);
  const uint32_t expected[] = {sums.c1, sums.c2, sums.c3, sums.c4};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(GetBE32(attr, 12 + 4 * i), expected[i]);
  EXPECT_EQ(attr[28], 3);
  EXPECT_EQ(Bytes(attr.begin() + 29, attr.end()), (Bytes{0x01, 0x31, 0x12}));
  const UnitFile* file = bench.unit("rt5").files.Find({1, 0x120});
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->data, stored);
}

// Sends two writes under each fault. After nackwrite nothing is stored, so the second write is at
// 0 again; with the other faults it goes on at 128.
TEST(SimulatorTest, WindowAcknowledgementFaults) {
  struct Case {
    const char* fault;
    std::vector<uint8_t> codes;   // acknowledgement codes seen for two writes
    std::vector<uint32_t> offsets;
  } cases[] = {
      {"nackwrite 1", {0x34, 0x34}, {0, 0}},
      // The failed piece is not stored, so the next one finds a gap.
      {"hwerror 1 0x12", {0x33, 0x34}, {0, 128}},
      {"dupack 1", {0x33, 0x33, 0x33, 0x33}, {0, 0, 128, 128}},
  };
  for (const Case& c : cases) {
    Bench bench(std::string(kUnit) + "  fault " + c.fault + "\n");
    bench.Ask({0xF0, 0x45, 0x10, 0x29, 0x01, 0x01, 0x20});
    Bytes wire = bench.Ask(Write(0, Bytes(128, 1)), 19200, true);
    // Second write goes in before anything more is drained.
    Bytes more = bench.Ask(Write(std::string(c.fault).rfind("nack", 0) == 0 ? 0 : 128,
                                 Bytes(128, 2)), 19200, true);
    wire.insert(wire.end(), more.begin(), more.end());
    std::vector<Ack> acks = Acks(wire);
    ASSERT_EQ(acks.size(), c.codes.size()) << c.fault;
    for (size_t i = 0; i < acks.size(); ++i) {
      EXPECT_EQ(acks[i].code, c.codes[i]) << c.fault;
      EXPECT_EQ(acks[i].offset, c.offsets[i]) << c.fault;
    }
    // The failure shows in the result byte, while the acknowledgement code is still 0x33.
    if (std::string(c.fault).rfind("hwerror", 0) == 0) {
      EXPECT_EQ(acks[0].result, 0x12);
    }
  }
}

TEST(SimulatorTest, HeldBackAcknowledgementComesBehindTheNextOrAfterAWhile) {
  Bench bench(std::string(kUnit) + "  fault reorderack 1\n");
  bench.Ask({0xF0, 0x45, 0x10, 0x29, 0x01, 0x01, 0x20});
  Bytes first = bench.Ask(Write(0, Bytes(128, 1)), 19200, true);
  EXPECT_TRUE(first.empty());
  // The first acknowledgement is held from 1037 and may go at 1067. This write is received at 1074
  // but before the next Tick, so the first one is still held and is queued behind the new one,
  // though it is marked to be held too.
  std::vector<Ack> acks = Acks(bench.Ask(Write(128, Bytes(128, 2)), 19200, true));
  ASSERT_EQ(acks.size(), 2u);
  EXPECT_EQ(acks[0].offset, 128u);
  EXPECT_EQ(acks[1].offset, 0u);
  // The last one, with nothing behind it, is not held for ever.
  EXPECT_TRUE(bench.Ask(Write(256, Bytes(4, 3)), 19200, true).empty());
  // Draining for the hold time makes sure that the release moment is ticked.
  acks = Acks(bench.Drain(19200, Simulator::kHoldBackMs));
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_EQ(acks[0].offset, 256u);
}

// Window read request, G form, for the crash log.
Bytes ReadRequest(uint32_t offset) {
  Bytes b{0xF0, 0x47, 0x30, 0x01, 0x01, 0x0F};
  PutBE32(b, offset);
  // Asks for 128 bytes, the piece size that ReadOffsets counts on.
  PutBE8(b, 128);
  return b;
}

// The offsets of full read responses (128 bytes each) in the order they
// came off the line.
std::vector<uint32_t> ReadOffsets(const Bytes& wire) {
  // Length header, response head, data and CRC: 143 bytes.
  constexpr size_t kFrame = 2 + 11 + 128 + 2;
  std::vector<uint32_t> offsets;
  for (size_t at = 0; at + kFrame <= wire.size(); at += kFrame) {
    Bytes b = Unframe(Bytes(wire.begin() + long(at), wire.begin() + long(at + kFrame)));
    offsets.push_back(GetBE32(b, 6));
  }
  // A shorter response, such as the last piece of a file, would leave a remainder and fail here.
  EXPECT_EQ(wire.size() % kFrame, 0u);
  return offsets;
}

// The crash log has 600 bytes, so the reads at 0 and 128 both come back full, as ReadOffsets
// needs. The two reads are sent one after the other, and a response held from the first shows up
// behind the second.
TEST(SimulatorTest, ReadResponseFaults) {
  struct Case {
    const char* fault;
    std::vector<uint32_t> afterFirst;   // responses seen after the read of 0
    std::vector<uint32_t> afterSecond;  // and after the read of 128
  } cases[] = {
      {"dupread 0", {0}, {128}},
      {"dupread 1", {0, 0}, {128, 128}},
      // Held back behind the next reply; the last one comes after a while.
      {"reorderread 1", {}, {128, 0}},
  };
  for (const Case& c : cases) {
    Bench bench(std::string(kUnit) + "  crashlog pattern 600\n  fault " + c.fault + "\n");
    bench.Ask({0xF0, 0x45, 0x10, 0x26, 0x01, 0x01, 0x0F});
    EXPECT_EQ(ReadOffsets(bench.Ask(ReadRequest(0), 19200, true)), c.afterFirst) << c.fault;
    EXPECT_EQ(ReadOffsets(bench.Ask(ReadRequest(128), 19200, true)), c.afterSecond) << c.fault;
  }
  // With no second read, the held response must come out by itself once the hold time is over.
  Bench bench(std::string(kUnit) + "  crashlog pattern 600\n  fault reorderread 1\n");
  bench.Ask({0xF0, 0x45, 0x10, 0x26, 0x01, 0x01, 0x0F});
  EXPECT_TRUE(bench.Ask(ReadRequest(0), 19200, true).empty());
  EXPECT_EQ(ReadOffsets(bench.Drain(19200, Simulator::kHoldBackMs)), std::vector<uint32_t>{0});
}

// Sends the same six requests under each fault. With a count of 3 the open and two reads use it
// up. With "2 reads" the open does not count, so the read at 256 is the first to go unanswered.
TEST(SimulatorTest, UnitFallsSilentAfterItsCountOfAnswers) {
  struct Case {
    const char* fault;
    std::vector<bool> answered;  // for open, read 0, read 128, read 256, close, ping
  } cases[] = {
      {"silentafter 3", {true, true, true, false, false, false}},
      {"silentafter 0", {false, false, false, false, false, false}},
      // Only reads count, and only reads go unanswered.
      {"silentafter 2 reads", {true, true, true, false, true, true}},
      // Only reads count; then nothing is answered.
      {"silentafter 2 reads all", {true, true, true, false, false, false}},
  };
  for (const Case& c : cases) {
    Bench bench(std::string(kUnit) + "  crashlog pattern 600\n  fault " + c.fault + "\n");
    std::vector<bool> got;
    got.push_back(!bench.Ask({0xF0, 0x45, 0x10, 0x26, 0x01, 0x01, 0x0F}).empty());
    for (uint32_t offset : {0u, 128u, 256u}) {
      got.push_back(!bench.Ask(ReadRequest(offset), 19200, true).empty());
    }
    got.push_back(!bench.Ask({0xF0, 0x45, 0x10, 0x2C, 0x01, 0x01, 0x0F}).empty());
    got.push_back(!bench.Ask({0xF0, 0x41}).empty());
    EXPECT_EQ(got, c.answered) << c.fault;
    // What it heard but did not answer is in the record as ignored.
    ASSERT_EQ(bench.records.size(), c.answered.size()) << c.fault;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(bench.records[i].ignored, !c.answered[i]) << c.fault << " request " << i;
    }
  }
}

// The fault stands in front of the first unit and so applies to both. rt5 has used up its one
// answer when rr5 is asked, yet rr5 still answers through it: silence concerns a unit's own
// answers, not what passes through.
TEST(SimulatorTest, EachUnitCountsItsOwnAnswersBeforeFallingSilent) {
  Bench bench(std::string("fault silentafter 1\n") + kUnit +
              "unit rr5\n  network rt5\n  card 649\n  address 7\n");
  EXPECT_FALSE(bench.Ask({0xF0, 0x41}).empty());
  EXPECT_FALSE(bench.Ask({0x07, 0x41}).empty());
  EXPECT_TRUE(bench.Ask({0xF0, 0x41}).empty());
  EXPECT_TRUE(bench.Ask({0x07, 0x41}).empty());
}

TEST(SimulatorTest, UnitOnTheLineAlsoAnswersAtItsModbusAddress) {
  Bench bench(std::string(kUnit) + "unit rr5\n  network rt5\n  card 649\n  address 7\n");
  Bytes info = Unframe(bench.Ask({0x05, 0x45, 0x10, 0x10}));
  ASSERT_EQ(info.size(), 12u);
  EXPECT_EQ(info[0], 0x05);  // the reply names the address it was asked at
  EXPECT_EQ(GetBE16(info, 4), 648);
  // Address 7 is not rt5's, so the request goes on to the member of its network.
  EXPECT_EQ(Unframe(bench.Ask({0x07, 0x45, 0x10, 0x10}))[0], 0x07);
  size_t taken = bench.records.size();
  EXPECT_TRUE(bench.Ask({0x06, 0x41}).empty());
  EXPECT_EQ(bench.records.size(), taken);  // nobody is at 6
  // The boot loader answers at address 1 only.
  bench.Ask({0xF0, 0x45, 0x10, 0x11});
  bench.Wait(50);
  EXPECT_TRUE(bench.Ask({0x05, 0x45, 0x10, 0x12}, 9600).empty());
}

// Length-framed replies one after the other: their bodies without the CRC.
std::vector<Bytes> LengthFrames(const Bytes& wire) {
  // The length byte counts the body with its CRC. The loop stops at the first byte that does not
  // start a whole frame, and the check behind it then fails on what is left.
  std::vector<Bytes> frames;
  size_t at = 0;
  while (at + 2 <= wire.size() && wire[at] == 0xF1 && at + 2 + wire[at + 1] <= wire.size()) {
    Bytes body(wire.begin() + long(at + 2), wire.begin() + long(at + 2 + wire[at + 1]));
    EXPECT_EQ(Crc16Modbus(body.data(), body.size()), 0);
    body.resize(body.size() - 2);
    frames.push_back(body);
    at += 2 + wire[at + 1];
  }
  EXPECT_EQ(at, wire.size()) << "bytes left that are not a length frame";
  return frames;
}

// The program's upload of one file: open, reads kept eight ahead in the
// window until the end mark, close. Returns what was read.
Bytes UploadThroughTheWindow(Bench& bench, uint8_t slave, uint16_t number, uint32_t baud) {
  Bytes open{slave, 0x45, 0x10, 0x26, 0x01};
  PutBE16(open, number);
  Bytes opened = Unframe(bench.Ask(open, baud));
  EXPECT_EQ(opened.size(), 8u);
  EXPECT_EQ(opened.back(), 0);
  Bytes data;
  uint32_t nextRequest = 0;
  bool ended = false;
  // The limit ends the test with a failure instead of a hang if the end mark does not come.
  for (int round = 0; round < 100000 && !ended; ++round) {
    Bytes wire;
    // The first round sends eight reads at once and each later round one more, so the requests
    // stay ahead of the data.
    int ahead = round == 0 ? 8 : 1;
    for (int i = 0; i < ahead; ++i, nextRequest += 128) {
      Bytes read{slave, 0x47, 0x30, 0x01};
      PutBE16(read, number);
      PutBE32(read, nextRequest);
      PutBE8(read, 128);
      Bytes framed = FrameReply(read, true);
      wire.insert(wire.end(), framed.begin(), framed.end());
    }
    // The reads are already framed, so no header is asked for. Ask still puts a CRC behind them
    // all; what is left of it in the decoder goes with the silence before the next round.
    Bytes replies = bench.Ask(wire, baud, false);
    std::vector<Bytes> frames = LengthFrames(replies);
    EXPECT_EQ(frames.size(), size_t(ahead));
    for (const Bytes& f : frames) {
      EXPECT_EQ(f[1], 0x47);
      EXPECT_EQ(f[2], 0x31);
      // A count of 255 is the end mark and must be tested before the offset. In a file of 700
      // bytes the piece at 640 has 60 bytes, and the next read is at 768, not at 700.
      if (f[10] == 255) {
        ended = true;
        break;
      }
      EXPECT_EQ(GetBE32(f, 6), data.size());  // in order, nothing lost
      EXPECT_EQ(f.size(), 11u + f[10]);
      data.insert(data.end(), f.begin() + 11, f.end());
    }
  }
  Bytes close{slave, 0x45, 0x10, 0x2C, 0x01};
  PutBE16(close, number);
  EXPECT_EQ(Unframe(bench.Ask(close, baud)).back(), 0);
  return data;
}

// Runs a whole extraction at two rates: switch the rate, ask for the identity, list the logs, then
// read them. The log of 128 bytes fills exactly one piece, so its end mark follows a full piece,
// while the other two end with a short one.
TEST(SimulatorTest, LogExtractionAtTheProgrammingRate) {
  const std::string logs = "  crashlog lines 700 \"crash\"\n"
                           "  debuglog 0x200 lines 3000 \"first\"\n"
                           "  debuglog 0x201 lines 128 \"second\"\n"
                           "  info \"RT5 bench\"\n";
  for (uint32_t rate : {115200u, 921600u}) {
    Bench bench(std::string(kUnit) + logs);
    Bytes setRate{0xF0, 0x45, 0x10, 0x30};
    PutBE32(setRate, rate);
    // The reply still comes at 19200; the unit listens at the new rate only afterwards.
    EXPECT_EQ(Unframe(bench.Ask(setRate)), (Bytes{0xF0, 0x45, 0x10, 0x30})) << rate;
    EXPECT_TRUE(bench.Ask({0xF0, 0x41}).empty()) << "still at 19200 after " << rate;
    EXPECT_EQ(Unframe(bench.Ask({0xF0, 0x41}, rate)), (Bytes{0xF0, 0x42}));
    EXPECT_EQ(Unframe(bench.Ask({0xF0, 0x45, 0x10, 0x17}, rate)),
              (Bytes{0xF0, 0x45, 0x10, 0x17, 0}));

    // The identity requests, at the Modbus address as the extraction asks them.
    struct Info {
      uint8_t code;
      size_t length;
    } infos[] = {{0x10, 12}, {0x15, 30}, {0x16, 4 + 9}, {0x14, 39}, {0x33, 5}, {0x1C, 5}};
    // The expected lengths include the four bytes of address, function and code. The text of
    // request 0x16 is the info line, "RT5 bench", with 9 characters.
    for (const Info& i : infos) {
      Bytes reply = Unframe(bench.Ask({0x05, 0x45, 0x10, i.code}, rate));
      ASSERT_EQ(reply.size(), i.length) << rate << " code " << int(i.code);
      EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 4), (Bytes{0x05, 0x45, 0x10, i.code}));
    }
    EXPECT_EQ(Unframe(bench.Ask({0x05, 0x45, 0x10, 0x15}, rate))[29], 9);  // text length

    // Two logs, 0x0200 and 0x0201. The crash log, 0x10F, is not in the list, though it can be read
    // the same way.
    EXPECT_EQ(Unframe(bench.Ask({0x05, 0x45, 0x10, 0x34}, rate)),
              (Bytes{0x05, 0x45, 0x10, 0x34, 2, 0x02, 0x00, 0x02, 0x01}));
    struct Log {
      uint16_t number;
      std::vector<uint8_t> content;
    } files[] = {{0x10F, LogLines(700, "crash")},
                 {0x200, LogLines(3000, "first")},
                 {0x201, LogLines(128, "second")}};
    for (const Log& f : files) {
      EXPECT_EQ(UploadThroughTheWindow(bench, 0x05, f.number, rate), f.content)
          << rate << " file " << f.number;
    }
    // One block by request: 128 asked at 640 of 700, 60 come.
    Bytes block = Unframe(bench.Ask({0x05, 0x45, 0x10, 0x27, 0x01, 0x01, 0x0F, 0, 0, 2, 0x80, 128}, rate));
    ASSERT_EQ(block.size(), 12u + 60u);
    EXPECT_EQ(block[11], 60);
    EXPECT_EQ(Bytes(block.begin() + 12, block.end()), Bytes(files[0].content.begin() + 640, files[0].content.end()));
  }
}

TEST(SimulatorTest, BootLoaderRateRequestsFollowItsRelease) {
  // Above release 10 the new request codes, below 15 the old rate table.
  struct Case {
    int release;
    uint16_t bufferCode, otherBufferCode;
    uint16_t rateCode, otherRateCode;
    uint8_t position;
    uint32_t rate;
  } cases[] = {
      {23, 0x101F, 0x1091, 0x1023, 0x1090, 6, 230400},
      {23, 0x101F, 0x1091, 0x1023, 0x1090, 8, 921600},
      {14, 0x101F, 0x1091, 0x1023, 0x1090, 6, 128000},
      {11, 0x101F, 0x1091, 0x1023, 0x1090, 9, 921600},
      {10, 0x1091, 0x101F, 0x1090, 0x1023, 7, 230400},
  };
  // Position 6 is 230400 for release 23 but 128000 for release 14, and release 10 has 230400 at
  // position 7. A wrong table shows when the unit does not answer at c.rate.
  for (const Case& c : cases) {
    Bench bench(std::string(kUnit) + "  mode bootloader\n  buffersize 1024\n  boot 3 " +
                std::to_string(c.release) + "\n");
    // Requests go to address 1, where the boot loader answers. Parameters are added to the result
    // by the callers.
    auto request = [](uint16_t code) {
      Bytes b{0x01, 0x45};
      PutBE16(b, code);
      return b;
    };
    // The code of the other generation must get no answer at all, not an error.
    EXPECT_TRUE(bench.Ask(request(c.otherBufferCode), 9600).empty()) << c.release;
    Bytes size = request(c.bufferCode);
    PutBE16(size, 1024);
    EXPECT_EQ(Unframe(bench.Ask(request(c.bufferCode), 9600)), size) << c.release;

    Bytes other = request(c.otherRateCode);
    PutBE8(other, c.position);
    EXPECT_TRUE(bench.Ask(other, 9600).empty()) << c.release;
    Bytes set = request(c.rateCode);
    PutBE8(set, c.position);
    // The reply comes at the old rate, then the boot loader listens at the new one.
    EXPECT_EQ(Unframe(bench.Ask(set, 9600)), request(c.rateCode)) << c.release;
    EXPECT_TRUE(bench.Ask({0x01, 0x45, 0x10, 0x12}, 9600).empty()) << c.release;
    EXPECT_EQ(Unframe(bench.Ask({0x01, 0x45, 0x10, 0x12}, c.rate)).size(), 5u)
        << c.release << " position " << int(c.position);
  }
}

TEST(SimulatorTest, BlankChipSynchronisesAfterOtherProbesAtItsRate) {
  // Whatever the program tried at 115200 before, a "?" gets the ROM's answer.
  Bytes probe = FrameReply({0x01, 0x45, 0x10, 0x12}, false);
  Bytes ping = FrameReply({0xF0, 0x41}, false);
  Bytes text{'x', 'y', '\r'};
  // The last text ends with a CR but no LF, so it is an unfinished line when the "?" comes.
  for (const Bytes& before : {probe, ping, text}) {
    Bench bench("unit chip\n  card 647\n  circuit 6\n  mode blank\n");
    Bytes wire = before;
    // In the same call as the bytes before it, so no silence can clear them first.
    wire.push_back('?');
    Bytes sync = bench.AskRaw(wire, 115200);
    EXPECT_EQ(std::string(sync.begin(), sync.end()), "Synchronized\r\n");
    std::string word = "Synchronized\r\n";
    Bytes ok = bench.AskRaw(Bytes(word.begin(), word.end()), 115200);
    EXPECT_EQ(std::string(ok.begin(), ok.end()), "Synchronized\r\nOK\r\n");
  }
}

// Walks through the ROM's commands in the order a boot tool uses them. After "A 0" the echo is
// off, so later answers hold only the result. The copy to flash is refused until the "U" line, and
// "G" starts the boot loader only once something has been written.
TEST(SimulatorTest, BlankChipTakesABootLoaderThroughItsRomCommands) {
  Bench bench("unit chip\n  card 647\n  circuit 6\n  mode blank\n  boot 4 23 0x02\n");
  auto say = [&](const std::string& text) { return bench.AskText(text); };
  EXPECT_EQ(say("?"), "Synchronized\r\n");
  EXPECT_EQ(say("Synchronized\r\n"), "Synchronized\r\nOK\r\n");
  EXPECT_EQ(say("12000\r\n"), "12000\r\nOK\r\n") << "echo is on";
  EXPECT_EQ(say("A 0\r\n"), "A 0\r\n0\r\n");
  EXPECT_EQ(say("J\r\n"), "0\r\n" + std::to_string(0xA000CA30u) + "\r\n") << "LPC4357";
  EXPECT_EQ(say("C 0 268436000 4\r\n"), "25\r\n") << "locked";
  EXPECT_EQ(say("G 0 T\r\n"), "0\r\n");
  // Gives a boot loader started by mistake the time to come up; the next answer shows that the ROM
  // is still there.
  bench.Wait(100);
  EXPECT_EQ(say("W 268436000 0\r\n"), "6\r\n") << "nothing written: still the ROM";
  EXPECT_EQ(say("U 23130\r\n"), "0\r\n");
  // Announces four bytes of data. The next four are taken as they are, and then command lines are
  // read again.
  EXPECT_EQ(say("W 268436000 4\r\n"), "0\r\n");
  EXPECT_EQ(say("\x12\x34\x56\x78"), "") << "data is not echoed or answered";
  EXPECT_EQ(say("C 4096 268436000 4\r\n"), "0\r\n");
  EXPECT_EQ(bench.unit("chip").flash.Read(4096, 4), (Bytes{0x12, 0x34, 0x56, 0x78}));
  // An unknown command is answered with 1.
  EXPECT_EQ(say("X 1\r\n"), "1\r\n");
  EXPECT_EQ(say("G 0 T\r\n"), "0\r\n");

  // Its boot loader starts at its rate and knows there is no software yet.
  bench.Wait(100);
  const Bytes version = Unframe(bench.Ask({0x01, 0x45, 0x10, 0x12}, 9600));
  ASSERT_EQ(version.size(), 5u);
  EXPECT_EQ(version[4], 0x74);
  // The scene gives 0x02, and starting without unit software adds 0x01.
  EXPECT_EQ(bench.unit("chip").id.bootFlags, 0x03);
}

TEST(SimulatorTest, AQuestionMarkStartsTheRomHandshakeAgain) {
  Bench bench("unit chip\n  card 647\n  circuit 6\n  mode blank\n");
  auto say = [&](const std::string& text) { return bench.AskText(text); };
  EXPECT_EQ(say("?"), "Synchronized\r\n");
  EXPECT_EQ(say("Synchronized\r\n"), "Synchronized\r\nOK\r\n");
  // The three parts of this line arrive 37 ms apart, longer than the silence limit, so it also
  // shows that a synchronised ROM keeps an unfinished line.
  EXPECT_EQ(say("12"), "12") << "in a line, text is echoed";
  // The line is not empty here, so the "?" is ordinary text and is only echoed.
  EXPECT_EQ(say("?"), "?");
  EXPECT_EQ(say("\r\n"), "\r\n1\r\n") << "not a crystal line";
  EXPECT_EQ(say("?"), "Synchronized\r\n") << "at a line start, the handshake again";
  EXPECT_EQ(say("Synchronized\r\n"), "Synchronized\r\nOK\r\n");
  EXPECT_EQ(say("12000\r\n"), "12000\r\nOK\r\n");
}

TEST(SimulatorTest, RewrittenFileHasOnlyThePropertiesPutWhileWritingIt) {
  Bench bench(std::string(kUnit) + "  file 1 0x120 text \"old\"\n");
  Bytes props{0xF0, 0x45, 0x10, 0x2B, 0x01, 0x01, 0x20, 3, 0x01, 0x31, 0x12};
  Bytes create{0xF0, 0x45, 0x10, 0x29, 0x01, 0x01, 0x20};
  Bytes close{0xF0, 0x45, 0x10, 0x2C, 0x01, 0x01, 0x20};
  // The size asked for is 3, which fits both "old" and "new".
  Bytes attributes{0xF0, 0x45, 0x10, 0x2F, 0x01, 0x01, 0x20, 0, 0, 0, 3};
  EXPECT_EQ(Unframe(bench.Ask(props)).back(), 0);
  EXPECT_EQ(Unframe(bench.Ask(attributes))[28], 3);

  // Written again without properties: the old CRC must not stay with it.
  EXPECT_EQ(Unframe(bench.Ask(create)).back(), 0);
  EXPECT_EQ(Acks(bench.Ask(Write(0, {'n', 'e', 'w'}), 19200, true)).at(0).code, 0x33);
  // The new content is kept apart until the close, so the attributes still show the three property
  // bytes of the old file.
  EXPECT_EQ(Unframe(bench.Ask(attributes))[28], 3);  // the old file until the close
  EXPECT_EQ(Unframe(bench.Ask(close)).back(), 0);
  Bytes attr = Unframe(bench.Ask(attributes));
  ASSERT_EQ(attr.size(), 29u);
  EXPECT_EQ(attr[28], 0);
  EXPECT_EQ(bench.unit("rt5").files.Find({1, 0x120})->data, (Bytes{'n', 'e', 'w'}));
}

// The H form has one more byte behind the function, so all that follows is one place further on
// than in the G form. A read at 128 is past the five bytes of the log and gets the end mark 255.
TEST(SimulatorTest, ExtendedFormReadResponsesAndWrites) {
  Bench bench(std::string(kUnit) + "  readform h\n  crashlog text \"hello\"\n");
  EXPECT_EQ(Unframe(bench.Ask({0xF0, 0x45, 0x10, 0x26, 0x01, 0x01, 0x0F})).back(), 0);
  EXPECT_EQ(Unframe(bench.Ask(ReadRequest(0), 19200, true)),
            (Bytes{0xF0, 0x48, 0x04, 0x31, 0x01, 0x01, 0x0F, 0, 0, 0, 0, 5, 'h', 'e', 'l', 'l', 'o'}));
  EXPECT_EQ(Unframe(bench.Ask(ReadRequest(128), 19200, true)),
            (Bytes{0xF0, 0x48, 0x04, 0x31, 0x01, 0x01, 0x0F, 0, 0, 0, 0x80, 255}));

  // A write in the H form is acknowledged in the G form.
  EXPECT_EQ(Unframe(bench.Ask({0xF0, 0x45, 0x10, 0x29, 0x01, 0x01, 0x20})).back(), 0);
  Bytes write{0xF0, 0x48, 0x04, 0x32, 0x01, 0x01, 0x20, 0, 0, 0, 0, 3, 'a', 'b', 'c'};
  EXPECT_EQ(Unframe(bench.Ask(write, 19200, true)),
            (Bytes{0xF0, 0x47, 0x33, 0x01, 0x01, 0x20, 0, 0, 0, 0, 3, 0}));
  // Same write, but with another value in the extra byte. It must get no answer and leave the file
  // alone.
  Bytes foreign = write;
  foreign[2] = 0x05;  // not the file window's form
  EXPECT_TRUE(bench.Ask(foreign, 19200, true).empty());
  EXPECT_EQ(Unframe(bench.Ask({0xF0, 0x45, 0x10, 0x2C, 0x01, 0x01, 0x20})).back(), 0);
  EXPECT_EQ(bench.unit("rt5").files.Find({1, 0x120})->data, (Bytes{'a', 'b', 'c'}));
}

// Follows a rate change behind a jig. rd5 goes to 115200 at once, but the jig's port does not, so
// the two cannot talk until the port is set as well.
TEST(SimulatorTest, JigForwardsOnlyAtThePortRateItWasGiven) {
  Bench bench(
      "unit rj5\n  card 652\n  address 0xF0\n"
      "unit rd5\n  jig rj5 2\n  card 647\n  circuit 6\n  address 0xF0\n  baud 19200\n");
  auto proxied = [](Bytes inner) {
    // Jig address, function, proxy mark, port 2 and the size of the inner request. The inner
    // request has no CRC of its own.
    Bytes b{0xF0, 0x47, 0x3E, 0x02, uint8_t(inner.size())};
    b.insert(b.end(), inner.begin(), inner.end());
    return b;
  };
  auto replied = [](Bytes inner) {
    Bytes b{0xF0, 0x47, 0x3F, 0x02, uint8_t(inner.size())};
    b.insert(b.end(), inner.begin(), inner.end());
    return b;
  };
  // Opens the proxy; before this the jig forwards nothing.
  EXPECT_EQ(Unframe(bench.Ask({0xF0, 0x45, 0x10, 0x3E})), (Bytes{0xF0, 0x45, 0x10, 0x3E, 0}));
  // The unit behind switches after its reply; the jig's port is still at 19200.
  EXPECT_EQ(Unframe(bench.Ask(proxied({0xF0, 0x45, 0x10, 0x30, 0x00, 0x01, 0xC2, 0x00}), 19200, true)),
            replied({0xF0, 0x45, 0x10, 0x30}));
  EXPECT_TRUE(bench.Ask(proxied({0xF0, 0x41}), 19200, true).empty());

  struct Change {
    uint8_t port;
    uint8_t result;
  } changes[] = {{5, 1}, {2, 0}};  // no port 5
  for (const Change& c : changes) {
    // The last four bytes, 0x0001C200, are the rate 115200. The answer repeats the request and
    // adds the result, 1 for a port that is not there.
    Bytes change{0xF0, 0x45, 0x10, 0x3D, c.port, 0x00, 0x01, 0xC2, 0x00};
    Bytes echo = change;
    echo.push_back(c.result);
    EXPECT_EQ(Unframe(bench.Ask(change)), echo) << int(c.port);
  }
  EXPECT_EQ(Unframe(bench.Ask(proxied({0xF0, 0x41}), 19200, true)), replied({0xF0, 0x42}));
  // The time in front is cut off. The record has the port's rate of 115200 although the PC sent at
  // 19200.
  EXPECT_EQ(FormatRecord(bench.records.back()).substr(FormatRecord(bench.records.back()).find(' ') + 1),
            "115200 2 F0 41 - 2 via=F0:2 unit=rd5");

  // Closes the proxy, so the ping that was answered a moment ago is no longer passed on.
  EXPECT_EQ(Unframe(bench.Ask({0xF0, 0x45, 0x10, 0x3F})), (Bytes{0xF0, 0x45, 0x10, 0x3F, 0}));
  EXPECT_TRUE(bench.Ask(proxied({0xF0, 0x41}), 19200, true).empty());
}

TEST(SimulatorTest, IgnoredRequestIsRecordedButNeverAnswered) {
  // The fault lasts for two requests with code 0x1010; the third is answered.
  Bench bench(std::string(kUnit) + "  fault ignore 0x1010 2\n");
  EXPECT_TRUE(bench.Ask({0xF0, 0x45, 0x10, 0x10}).empty());
  EXPECT_TRUE(bench.Ask({0xF0, 0x45, 0x10, 0x10}).empty());
  EXPECT_FALSE(bench.Ask({0xF0, 0x45, 0x10, 0x10}).empty());
  ASSERT_EQ(bench.records.size(), 3u);
  EXPECT_TRUE(bench.records[0].ignored);
  EXPECT_FALSE(bench.records[2].ignored);
  EXPECT_EQ(FormatRecord(bench.records[2]).substr(FormatRecord(bench.records[2]).find(' ') + 1),
            "19200 2 F0 45 1010 4 unit=rt5");
}

// A counted fault lets its first requests of the code through: the unit
// answers them, then stays silent (or loses the replies) for its count.
TEST(SimulatorTest, CountedFaultStartsAfterItsFirstRequests) {
  struct Case {
    const char* fault;
    std::vector<bool> answered;  // for five requests of code 1010
  } cases[] = {
      {"ignore 0x1010 after 1", {true, false, false, false, false}},
      {"ignore 0x1010 2 after 1", {true, false, false, true, true}},
      {"ignore 0x1010 1 after 3", {true, true, true, false, true}},
      {"ignore 0x1010 after 0", {false, false, false, false, false}},
      {"lose 0x1010 1 after 2", {true, true, false, true, true}},
  };
  for (const Case& c : cases) {
    Bench bench(std::string(kUnit) + "  fault " + c.fault + "\n");
    std::vector<bool> got;
    for (size_t i = 0; i < c.answered.size(); ++i) got.push_back(!bench.Ask({0xF0, 0x45, 0x10, 0x10}).empty());
    EXPECT_EQ(got, c.answered) << c.fault;
    ASSERT_EQ(bench.records.size(), c.answered.size()) << c.fault;
    const bool lose = std::string(c.fault).rfind("lose", 0) == 0;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(bench.records[i].ignored, !lose && !got[i]) << c.fault << " request " << i;
      EXPECT_EQ(bench.records[i].lost, lose && !got[i]) << c.fault << " request " << i;
    }
  }
}

// A lost reply is the unit's answer gone on the line: the request was
// carried out, so the close sent again finds no file open, and the file
// stands.
TEST(SimulatorTest, LostReplyLeavesTheRequestCarriedOut) {
  Bench bench(std::string(kUnit) + "  fault lose 0x102C 1\n");
  const Bytes create{0xF0, 0x45, 0x10, 0x29, 0x01, 0x01, 0x0F};
  const Bytes close{0xF0, 0x45, 0x10, 0x2C, 0x01, 0x01, 0x0F};
  EXPECT_EQ(Unframe(bench.Ask(create)), (Bytes{0xF0, 0x45, 0x10, 0x29, 0x01, 0x01, 0x0F, 0}));
  EXPECT_TRUE(bench.Ask(close).empty());
  EXPECT_EQ(Unframe(bench.Ask(close)), (Bytes{0xF0, 0x45, 0x10, 0x2C, 0x01, 0x01, 0x0F, 2}));
  const Bytes attributes{0xF0, 0x45, 0x10, 0x2F, 0x01, 0x01, 0x0F, 0, 0, 0, 0};
  const Bytes reply = Unframe(bench.Ask(attributes));
  ASSERT_GT(reply.size(), 7u);
  EXPECT_EQ(reply[7], 0) << "the file the lost close kept";
  ASSERT_EQ(bench.records.size(), 4u);
  for (const RequestRecord& r : bench.records) EXPECT_FALSE(r.ignored);
  EXPECT_EQ(FormatRecord(bench.records[1]).substr(FormatRecord(bench.records[1]).find(' ') + 1),
            "19200 2 F0 45 102C 7 lost unit=rt5");
  EXPECT_FALSE(bench.records[2].lost);
}

}  // namespace
}  // namespace sim

namespace sim {
namespace {

// The number after writefault says which write is hit, counted from 1. The later ones go through,
// so a piece that was not stored can be sent again.
TEST(SimulatorTest, CountedWriteFaultsHitTheirPieceOnce) {
  struct Case {
    const char* fault;
    std::vector<uint32_t> writes;  // offsets sent, one after the other
    std::vector<uint8_t> codes;    // acknowledgement codes seen
    std::vector<uint32_t> offsets;
    std::vector<uint8_t> results;
    size_t stored;
  } cases[] = {
      // Refused and not stored; sent again, taken.
      {"writefault 2 nack", {0, 128, 128}, {0x33, 0x34, 0x33}, {0, 128, 128}, {0, 0, 0}, 256},
      // Stored without a word; the next acknowledgement covers it.
      {"writefault 2 lostack", {0, 128, 256}, {0x33, 0x33}, {0, 256}, {0, 0}, 384},
      // A failure code for the first piece, which is not stored.
      {"writefault 1 result 0x07", {0, 0}, {0x33, 0x33}, {0, 0}, {7, 0}, 128},
  };
  for (const Case& c : cases) {
    Bench bench(std::string(kUnit) + "  fault " + c.fault + "\n");
    bench.Ask({0xF0, 0x45, 0x10, 0x29, 0x01, 0x01, 0x20});
    Bytes wire;
    for (uint32_t offset : c.writes) {
      // Each piece is filled with its own number: 1 for offset 0, 2 for 128, 3 for 256.
      Bytes more = bench.Ask(Write(offset, Bytes(128, uint8_t(offset / 128 + 1))), 19200, true);
      wire.insert(wire.end(), more.begin(), more.end());
    }
    std::vector<Ack> acks = Acks(wire);
    ASSERT_EQ(acks.size(), c.codes.size()) << c.fault;
    for (size_t i = 0; i < acks.size(); ++i) {
      EXPECT_EQ(acks[i].code, c.codes[i]) << c.fault << " " << i;
      EXPECT_EQ(acks[i].offset, c.offsets[i]) << c.fault << " " << i;
      EXPECT_EQ(acks[i].result, c.results[i]) << c.fault << " " << i;
    }
    // The file has to be closed before it can be found among the unit's files.
    bench.Ask({0xF0, 0x45, 0x10, 0x2C, 0x01, 0x01, 0x20});
    const UnitFile* file = bench.unit("rt5").files.Find({1, 0x120});
    ASSERT_NE(file, nullptr) << c.fault;
    // Three pieces give 384 even though one acknowledgement was lost, while a refused piece counts
    // only once it is sent again.
    EXPECT_EQ(file->data.size(), c.stored) << c.fault;
  }
}

TEST(SimulatorTest, FlashProgrammerServesFilesAtTheBootLoaderAddress) {
  Bench bench(kUnit);
  // Set directly and not through PowerOn, so the unit keeps listening at 19200, the rate Ask uses.
  bench.unit("rt5").mode = UnitMode::kProgrammer;
  EXPECT_TRUE(bench.Ask({0xF0, 0x45, 0x10, 0x29, 0xC1, 0x00, 0x00}).empty());
  EXPECT_EQ(Unframe(bench.Ask({0x01, 0x45, 0x10, 0x29, 0xC1, 0x00, 0x00})).back(), 0);
  Bytes w = Write(0, Bytes(20, 9));
  // Write makes a frame for address 0xF0 and file 1, 0x120, so address, first file byte and number
  // are replaced. Ask adds the CRC afterwards.
  w[0] = 0x01;
  w[3] = 0xC1;
  w[4] = w[5] = 0;
  EXPECT_EQ(Acks(bench.Ask(w, 19200, true)).size(), 1u);
  EXPECT_EQ(Unframe(bench.Ask({0x01, 0x45, 0x10, 0x2C, 0xC1, 0x00, 0x00})).back(), 0);
  const UnitFile* file = bench.unit("rt5").files.Find({0xC1, 0});
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->data, Bytes(20, 9));
}

// With the part's own flash times the unit says nothing while it erases:
// the erase's reply, and the reply to anything asked meanwhile, come once
// every sector of the range is erased (26 sectors of an LPC1768 here).
TEST(SimulatorTest, UnitBusyErasingAnswersOnlyWhenTheSectorsAreErased) {
  const Bytes erase = {0x01, 0x45, 0x10, 0x35, 0x00, 0x00, 0x40, 0x00, 0x00, 0x07, 0xFF, 0xFF};
  const Bytes version = {0x01, 0x45, 0x10, 0x31};
  for (const char* timing : {"zero", "datasheet"}) {
    Bench bench(std::string(kUnit) + "  flashtiming " + timing + "\n");
    bench.unit("rt5").mode = UnitMode::kProgrammer;
    ASSERT_EQ(bench.unit("rt5").id.mcu, 5) << "an LPC1768";
    const bool zero = std::string(timing) == "zero";
    Bytes first = bench.Ask(erase);
    EXPECT_EQ(first.empty(), !zero) << timing;
    if (zero) continue;
    // Asked in the middle of the erase: still nothing.
    EXPECT_TRUE(bench.Ask(version).empty());
    Bytes during = bench.Drain(19200, 2400);
    EXPECT_TRUE(during.empty()) << during.size() << " bytes before 2.6 s of erasing";
    Bytes after = bench.Drain(19200, 300);
    ASSERT_GE(after.size(), 6u + 8u);
    EXPECT_EQ(Unframe(Bytes(after.begin(), after.begin() + 6)), Bytes(erase.begin(), erase.begin() + 4));
  }
}

// A software image of two records, in the program's image layout.
Bytes SoftwareImage() {
  // Each record is an address, a 16-bit length and 150 bytes, and 0xFFFFFFFF ends the list. The
  // data at 0x1000 starts with 7 and at 0x2000 with 14, so the two can be told apart in flash. The
  // total of 300 is the data of both records.
  Bytes image;
  PutBE32(image, 0x1000);  // entry
  PutBE32(image, 300);     // progress total
  for (uint32_t address : {0x1000u, 0x2000u}) {
    PutBE32(image, address);
    PutBE16(image, 150);
    for (int i = 0; i < 150; ++i) image.push_back(uint8_t(address / 0x1000 * 7 + i));
  }
  PutBE32(image, 0xFFFFFFFF);
  return image;
}

TEST(SimulatorTest, SoftwareUpdateFileIsInstalledAtRestartOnlyWithItsChecksum) {
  const Bytes image = SoftwareImage();
  // The checksum the unit should report is the plain sum of the data bytes, without the addresses
  // and lengths.
  uint32_t checksum = 0;
  for (uint32_t address : {0x1000u, 0x2000u}) {
    for (int i = 0; i < 150; ++i) checksum += uint8_t(address / 0x1000 * 7 + i);
  }
  for (bool good : {true, false}) {
    Bench bench(std::string(kUnit) + "  software 606 35 2\n  checksum 0x1234 0x5678\n");
    Bytes file = image;
    // The file's own checksum comes last. For the bad case one bit of it is flipped and the rest
    // is left as it is.
    PutBE32(file, UpdateChecksum(image.data(), image.size()) ^ (good ? 0 : 1));
    bench.unit("rt5").files.Store({1, 0x103}, file);
    // Nothing happens before the restart.
    EXPECT_EQ(GetBE16(Unframe(bench.Ask({0xF0, 0x45, 0x10, 0x14})), 15), 606) << good;
    bench.Ask({0xF0, 0x45, 0x10, 0x32});  // Reset
    // Longer than the restart time of 200 ms, so the unit has come up and dealt with the file.
    bench.Wait(300);
    Bytes info = Unframe(bench.Ask({0xF0, 0x45, 0x10, 0x14}));
    ASSERT_GE(info.size(), 31u) << good;
    EXPECT_EQ(GetBE16(info, 15), good ? 609 : 606) << good;
    EXPECT_EQ(info[17], good ? 38 : 35) << good;
    EXPECT_EQ(GetBE32(info, 25), good ? checksum : 0x1234u) << good;
    // 14 is the first byte of the second record; 0xFF shows that nothing was written there.
    EXPECT_EQ(bench.unit("rt5").flash.Read(0x2000, 1)[0], good ? 14 : 0xFF) << good;
    // Used up either way.
    EXPECT_FALSE(bench.unit("rt5").files.Exists({1, 0x103})) << good;
  }
}

}  // namespace
}  // namespace sim
