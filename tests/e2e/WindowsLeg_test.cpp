// quillon.exe under Wine against the native unit simulator: what differs on
// Windows. Paths the program composes use "\", the remembered port is the
// registry value, every argument that starts with "/" is an option group.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/e2e/WindowsBench.h"

namespace {

bool Has(const std::string& text, const std::string& piece) {
  return text.find(piece) != std::string::npos;
}

// The text after `start` up to the end of its line.
std::string LineAfter(const std::string& text, const std::string& start) {
  const size_t at = text.find(start);
  if (at == std::string::npos) return "";
  const size_t from = at + start.size();
  return text.substr(from, text.find("\r\n", from) - from);
}

// The log's name as the program shows it, its wrapped lines joined.
std::string ShownLogName(const std::string& output) {
  const std::string indent(21, ' ');
  const size_t at = output.find("   LogFile         : ");
  if (at == std::string::npos) return "";
  std::string name;
  size_t from = at + indent.size();
  for (;;) {
    const size_t end = output.find("\r\n", from);
    name += output.substr(from, end - from);
    if (end == std::string::npos || output.compare(end + 2, indent.size(), indent) != 0) break;
    from = end + 2 + indent.size();
  }
  return name;
}

const char* const kNetwork =
    "unit rt5\n  card 648\n  circuit 6\n  variant B 3\n  product 61\n  software 609 38 7\n"
    "  serial 104233\n  unitflags 0x01\n  info \"RT5 line 3\"\n  boot 3 23 0x02\n"
    "  modbus 5\n  address 0xF0\n  baud 19200\n  bootbaud 9600\n"
    "  debuglog 0x220 text \"line unit log\\r\\n\"\n"
    "unit remote\n  network rt5\n  card 648\n  circuit 6\n  product 61\n"
    "  software 609 38 7\n  serial 1042\n  modbus 3\n  address 3\n  info \"RT5 remote\"\n"
    "  crashlog text \"RT5 crash at 00012A40\\r\\n\\0\\0\\0\"\n";

std::string SoftwareUnit(int baud) {
  return "unit rt5\n  card 648\n  circuit 6\n  software 609 38 7\n  serial 104233\n"
         "  boot 3 23 0x02\n  modbus 5\n  address 0xF0\n  baud " +
         std::to_string(baud) + "\n";
}

constexpr const char* kSettingsKey = "HKCU\\SOFTWARE\\Tavrin\\Varsel";

// The registry's CommPort value as reg shows it ("" when there is none).
std::string RememberedPort() {
  const ProcessResult r = WinePrefix::Get().RunTool({"reg", "query", kSettingsKey, "/v",
                                                     "CommPort"});
  if (r.exitCode != 0) return "";
  std::string value = LineAfter(r.output, "CommPort    REG_SZ    ");
  return value;
}

void ForgetPort() {
  WinePrefix::Get().RunTool({"reg", "delete", kSettingsKey, "/v", "CommPort", "/f"});
}

using WindowsEntryTest = WindowsTest;

// The help names this system's things, none of Linux's.
TEST_F(WindowsEntryTest, HelpNamesWindowsPlacesOnly) {
  WindowsBench bench;
  ProcessResult r = bench.Run({"--help"});
  ASSERT_TRUE(r.started);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_TRUE(Has(r.output, "--list-ports")) << r.output;
  EXPECT_TRUE(Has(r.output, "VARSELPORTLIST")) << r.output;
  EXPECT_TRUE(Has(r.output, "LOCALAPPDATA")) << r.output;
  for (const char* posix : {"/dev/", "XDG_", "VARSELCOMDIR"}) EXPECT_FALSE(Has(r.output, posix)) << posix;
}

TEST_F(WindowsEntryTest, UnknownOptionShowsBannerUsageAndExitsWithOne) {
  WindowsBench bench;
  for (const char* option : {"-q", "/q"}) {
    ProcessResult r = bench.Run({option});
    ASSERT_TRUE(r.started);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 1) << option;
    EXPECT_EQ(r.output.rfind("Quillon 6.09r38\r\n", 0), 0u) << r.output;
    EXPECT_TRUE(Has(r.output, "Usage: Quillon [options] [Filename] [[COM]<port>]\r\n"));
    EXPECT_TRUE(Has(r.output, "Fatal Error: Incorrect arguments")) << r.output;
  }
  EXPECT_TRUE(bench.FileNames("LogFiles").empty());
}

TEST_F(WindowsEntryTest, SlashStartsAnOptionGroupEvenWhereAFileHasThatName) {
  // Elsewhere "/folder/job.ini" of an existing file is the parameter file;
  // here it is options, and a wrong group.
  WindowsBench bench;
  const std::string job = bench.WindowsPath("job.ini");
  WriteWholeFile(bench.UnixPath("job.ini"), "SerialNo=104233\r\n");
  std::string slashed = job.substr(2);
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  ProcessResult r = bench.Run({"-y", slashed});
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_TRUE(Has(r.output, "Fatal Error: Incorrect arguments")) << r.output;
  EXPECT_EQ(bench.File("", "job.ini"), "SerialNo=104233\r\n");
}

TEST_F(WindowsEntryTest, FatalErrorWithParameterFileReplacesItThroughTheWorkFile) {
  // No unit on any port. The message goes in through "job.ini.000", which
  // then takes the place of the file: a replacement the system must allow.
  WindowsBench bench;
  WriteWholeFile(bench.UnixPath("job.ini"), "SerialNo=104233\r\nBrakken=0\r\n");
  ProcessResult r = bench.Run({"-y", bench.WindowsPath("job.ini")});
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 2) << r.output;
  // Port 0 is not there: the message is the system's text for that.
  const std::string job = bench.File("", "job.ini");
  EXPECT_EQ(job.rfind("SerialNo=104233\r\nBrakken=0\r\nMessage=Error: ", 0), 0u) << job;
  EXPECT_GT(job.size(), std::string("SerialNo=104233\r\nBrakken=0\r\nMessage=Error: \r\n").size());
  const std::vector<std::string> names = bench.FileNames("");
  EXPECT_EQ(std::count(names.begin(), names.end(), "job.ini.000"), 0);
}

using WindowsInterrogationTest = WindowsTest;

TEST_F(WindowsInterrogationTest, SlashOptionsInterrogateAndTheLogNameUsesBackslashes) {
  WindowsBench bench;
  ASSERT_TRUE(bench.StartUnit(3, kNetwork));
  ProcessResult r = bench.Run({"/y", "/i", "3"});
  ASSERT_TRUE(r.started);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_TRUE(Has(r.output, "COM3 opened\r\n")) << r.output;
  EXPECT_TRUE(Has(r.output, "-- interrogating unit")) << r.output;
  EXPECT_TRUE(Has(r.output, "Varsel Unit(s) found: 3\r\n")) << r.output;
  EXPECT_TRUE(Has(r.output, "Varsel Unit: 3\r\n")) << r.output;

  // The log lies in LogFiles beside the program, and its name says so in
  // the system's own form.
  const std::vector<std::string> logs = bench.FileNames("LogFiles");
  ASSERT_EQ(logs.size(), 1u);
  const std::string shown = ShownLogName(r.output);
  EXPECT_EQ(shown, bench.WindowsPath("LogFiles") + "\\" + logs[0]) << r.output;
  const std::string log = bench.File("LogFiles", logs[0]);
  EXPECT_EQ(log.rfind(bench.WindowsPath("quillon.exe") + " /y /i 3 \r\n", 0), 0u) << log;
  EXPECT_TRUE(Has(log, ": -- interrogating unit\r\n")) << log;
}

using WindowsExtractLogsTest = WindowsTest;

TEST_F(WindowsExtractLogsTest, LogsLandInVarselLogFilesUnderBackslashNames) {
  WindowsBench bench;
  ASSERT_TRUE(bench.StartUnit(4, kNetwork));
  ProcessResult r = bench.Run({"-y", "-x", "COM4"});
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0) << r.output;
  const char* const crash = "CrashLog_03 RX61 RT5 1042.txt";
  const char* const debug = "DebugLog_05 RX61 RT5 104233.txt";
  EXPECT_EQ(bench.File("VarselLogFiles", crash), "RT5 crash at 00012A40\r\n");
  EXPECT_EQ(bench.File("VarselLogFiles", debug), "line unit log\r\n\r\n");
  for (const char* name : {crash, debug}) {
    const std::string saved =
        "Saving to \"" + bench.WindowsPath("VarselLogFiles") + "\\" + name + "\"";
    EXPECT_TRUE(Has(r.output, saved)) << saved << "\n" << r.output;
  }
}

using WindowsDiscoveryTest = WindowsTest;

TEST_F(WindowsDiscoveryTest, ScanFindsTheUnitAndTheRegistryRemembersItsPort) {
  ForgetPort();
  {
    WindowsBench bench;
    ASSERT_TRUE(bench.StartUnit(6, SoftwareUnit(38400)));
    ProcessResult r = bench.Run({"-y", "-i", "-d"});
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    const size_t search = r.output.find("Searching all ports\r\n");
    ASSERT_NE(search, std::string::npos) << r.output;
    EXPECT_TRUE(Has(r.output.substr(search), "COM6 opened\r\n")) << r.output;
    EXPECT_TRUE(Has(r.output, "-- found unit ($F0)\r\n")) << r.output;
    EXPECT_TRUE(Has(r.output, "Card Number=648 RT5 Transmitter\r\n")) << r.output;
    EXPECT_EQ(RememberedPort(), "6");
  }
  {
    // The next run starts at the remembered port.
    WindowsBench bench;
    ASSERT_TRUE(bench.StartUnit(6, SoftwareUnit(19200)));
    ProcessResult r = bench.Run({"-y", "-i", "-d"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(Has(r.output, "COM6 loaded from registry\r\n")) << r.output;
    EXPECT_FALSE(Has(r.output, "COM1 opened")) << r.output;
  }
  ForgetPort();
}

// The prefix of a run that made its own goes at the end.
class ReleasePrefix : public ::testing::Environment {
 public:
  void TearDown() override { WinePrefix::Get().Release(); }
};
[[maybe_unused]] const auto* const kReleasePrefix = ::testing::AddGlobalTestEnvironment(new ReleasePrefix);

}  // namespace
