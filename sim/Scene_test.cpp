#include "sim/Scene.h"

#include <gtest/gtest.h>

namespace sim {
namespace {

TEST(SceneTest, ShippedScenesLoad) {
  struct Case {
    const char* file;
    size_t units;
  } cases[] = {{"rt5-network.scene", 3}, {"bootloader-115200.scene", 1},
               {"testjig-rd5.scene", 3}, {"blank-chip.scene", 1},
               {"bench-logs.scene", 1}, {"demo-network.scene", 3}};
  // The unit counts belong to the files: adding a unit to one of these scenes means changing its
  // number above.
  for (const Case& c : cases) {
    Scene scene;
    std::string error;
    ASSERT_TRUE(LoadSceneFile(std::string(SCENE_DIR) + "/" + c.file, scene, error))
        << c.file << ": " << error;
    EXPECT_EQ(scene.units.size(), c.units) << c.file;
  }
}

TEST(SceneTest, PlacesUnitsAndTakesTheirMcuFromTheCard) {
  Scene scene;
  std::string error;
  // In "jig jig 2" the first word is the key, the second the name of the unit and 2 the port. The
  // raw string leaves \t and \x41 undecoded, so the parser's own escape handling is what gets
  // tested.
  ASSERT_TRUE(ParseScene(R"(
fault dropreply 0.5
unit jig
  card 652
unit top
  card 648
  circuit 6
unit dut
  jig jig 2
  card 647
  circuit 4
  fault stale 1 3
unit far
  network top
  card 649
  address 7
  crashlog text "a\tb\x41"
  debuglog 0x200 hex 00 11 22
)", scene, error)) << error;
  // Units keep the order of their definition: 0 is jig, 1 is top, 2 is dut and 3 is far.
  const Unit& jig = scene.units[0];
  ASSERT_EQ(jig.proxyPorts.size(), 1u);
  EXPECT_EQ(jig.proxyPorts[0].number, 2);
  EXPECT_EQ(jig.id.mcu, 7);
  // Circuit 6 is above the limit of 5 for card 648, which gives 4; below, circuit 4 still lies
  // within the limit for card 647 and gives 3.
  EXPECT_EQ(scene.units[1].id.mcu, 4);
  EXPECT_EQ(scene.units[2].id.mcu, 3);
  EXPECT_EQ(scene.units[2].faults.staleCount, 3);
  EXPECT_DOUBLE_EQ(scene.units[2].faults.dropReply, 0.5);  // the scene's faults, and its own
  EXPECT_DOUBLE_EQ(scene.units[1].faults.dropReply, 0.5);
  // The network list holds positions in units, not addresses: far is unit 3 although its address
  // is 7.
  EXPECT_EQ(scene.units[1].network, std::vector<int>{3});
  const Unit& far = scene.units[3];
  EXPECT_EQ(far.files.Find({1, 0x10F})->data, (std::vector<uint8_t>{'a', '\t', 'b', 'A'}));
  EXPECT_EQ(far.debugLogs, std::vector<uint16_t>{0x200});
  EXPECT_EQ(far.files.Find({1, 0x200})->data, (std::vector<uint8_t>{0x00, 0x11, 0x22}));
}

TEST(SceneTest, GeneratedContentHasItsSizeAndIsTheSameEveryTime) {
  Scene scene;
  std::string error;
  ASSERT_TRUE(ParseScene("unit a\n"
                         "  file 1 0x300 repeat 7 \"abc\"\n"
                         "  file 1 0x301 lines 70 \"first log\"\n"
                         "  file 1 0x302 lines 40\n"
                         "  debuglog 0x200 lines 131072 \"big\"\n",
                         scene, error)) << error;
  const UnitFiles& files = scene.units[0].files;
  auto text = [&files](uint16_t number) {
    const std::vector<uint8_t>& d = files.Find({1, number})->data;
    return std::string(d.begin(), d.end());
  };
  // Seven bytes from a text of three: two full copies and one character of the third.
  EXPECT_EQ(text(0x300), "abcabca");
  // 70 bytes are two lines of 32 and the first 6 bytes of a third, so the cut falls inside the
  // offset digits.
  EXPECT_EQ(text(0x301),
            "00000000 first log............\r\n"
            "00000020 first log............\r\n"
            "000000");
  // Without a tag the lines say "log line"; 40 bytes leave 8 for the second line, just its offset
  // 0x20.
  EXPECT_EQ(text(0x302), "00000000 log line.............\r\n00000020");
  const std::string big = text(0x200);
  ASSERT_EQ(big.size(), 131072u);
  // The last line starts at 131072 - 32 = 131040, which is 1FFE0 in hex.
  EXPECT_EQ(big.substr(131072 - 32), "0001FFE0 big..................\r\n");
  EXPECT_EQ(big.find('\0'), std::string::npos);  // no zero byte for the upload to trim
  EXPECT_EQ(scene.units[0].debugLogs, std::vector<uint16_t>{0x200});
  std::vector<uint8_t> again = LogLines(131072, "big");
  EXPECT_EQ(std::string(again.begin(), again.end()), big);
}

TEST(SceneTest, BenchmarkSceneHoldsQuarterMebibyteOfDebugLogs) {
  Scene scene;
  std::string error;
  ASSERT_TRUE(LoadSceneFile(std::string(SCENE_DIR) + "/bench-logs.scene", scene, error)) << error;
  const Unit& u = scene.units[0];
  EXPECT_EQ(u.id.cardNumber, 648);
  EXPECT_EQ(u.address, 0xF0);
  EXPECT_EQ(u.softwareBaud, 19200u);
  size_t logBytes = 0;
  // Find's result is used without a test, so each log listed in this scene must have its file; a
  // debuglogid entry there would break the loop.
  for (uint16_t number : u.debugLogs) logBytes += u.files.Find({1, number})->data.size();
  EXPECT_EQ(u.debugLogs.size(), 2u);
  EXPECT_EQ(logBytes, 256u * 1024u);
  EXPECT_NE(u.files.Find({1, 0x10F}), nullptr);
}

TEST(SceneTest, MistakesNameTheirLine) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"card 648\n", "line 1: 'card' before the first unit"},
      {"unit a\n  colour red\n", "line 2: unknown key 'colour'"},
      {"unit a\n  baud fast\n", "line 2: 'baud' needs a number"},
      {"unit a\n  info \"open\n", "line 2: unterminated quote"},
      {"unit a\n  network b\n", "line 2: no unit named 'b'"},
      {"unit a\nunit a\n", "line 2: unit 'a' is defined twice"},
      {"unit a\n  fault dropreply 2\n", "line 2: fault dropreply needs a probability"},
      {"unit a\n  fault melt 1\n", "line 2: unknown fault: melt"},
      {"unit a\n  crashlog repeat 10\n", "line 2: 'repeat' needs a size and a text"},
      {"unit a\n  crashlog lines 5000000\n", "line 2: 'crashlog' needs a number from 0 to 4194304"},
      {"unit a\n  crashlog tiles 5\n", "line 2: file content must be"},
      {"adapter ftdi8ms\nunit a\n", "line 1: 'adapter' needs one of ideal, usb1ms"},
      {"unit a\n  flashtiming fast\n", "line 2: 'flashtiming' needs datasheet or zero"},
      {"unit a\n  fault silentafter many\n", "line 2: fault silentafter: bad number"},
      {"unit a\n  fault hangrestart 0\n", "line 2: fault hangrestart: bad number"},
      {"unit a\n  fault hangrestart 1 2\n", "line 2: fault hangrestart: nothing or COUNT"},
      {"unit a\n  fault silentafter 3 writes\n", "line 2: fault silentafter: N, then"},
      {"unit a\n  fault silentafter 3 reads some\n", "line 2: fault silentafter: N, then"},
      {"unit a\n  fault writefault 0 nack\n", "line 2: fault writefault: bad number"},
      {"unit a\n  fault writefault 3 drop\n", "line 2: fault writefault: N, then"},
      {"unit a\n  fault writefault 3 result\n", "line 2: fault writefault: N, then"},
      {"unit a\n  fault writefault 3 result 0\n", "line 2: fault writefault: bad number"},
      {"unit a\n  fault ignore 0x1030 after\n", "line 2: fault ignore: CODE, then COUNT"},
      {"unit a\n  fault lose 0x1030 1 later 2\n", "line 2: fault lose: CODE, then COUNT"},
      {"unit a\n  fault ignore 0x1030 after 1 2\n", "line 2: fault ignore: CODE, then COUNT"},
      {"unit a\n  fault ignore 0x1030 after one\n", "line 2: fault ignore: bad number"},
      {"unit a\n  fault flashfault 0\n", "line 2: fault flashfault: ADDRESS CODE [erased]"},
      {"unit a\n  fault flashfault 0 0x12 blank\n", "line 2: fault flashfault: ADDRESS CODE [erased]"},
      {"unit a\n  fault flashfault 0 0\n", "line 2: fault flashfault: bad number"},
      {"unit a\n  jig b 1\nunit b\n  jig a 1\n", "no unit is on the line"},
      {"unit a\nunit b\n  network a\n  address 7\nunit c\n  network a\n  address 7\n",
       "two units share an address"},
  };
  for (const Case& c : cases) {
    Scene scene;
    std::string error;
    EXPECT_FALSE(ParseScene(c.text, scene, error)) << c.text;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.text << " gave: " << error;
  }
}

}  // namespace
}  // namespace sim
