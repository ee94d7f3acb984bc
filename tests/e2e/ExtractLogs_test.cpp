// quillon -x against a simulated network: which units are visited, what
// lands in the VarselLogFiles folder and under which names, with and
// without faults on the line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/LogsSimulator.h"

namespace {

// A crash log of three pieces: text padded with zeros, a piece of zeros
// only, and a short tail with zeros after it.
std::string CrashLogBytes() {
  std::string first = "RT5 crash at 00012A40\r\nstack 00 11 22 33\r\n";
  std::string bytes = first + std::string(128 - first.size(), '\0');
  bytes += std::string(128, '\0');
  bytes += "restart 3\r\n" + std::string(10, '\0');
  return bytes;
}

std::string SceneText(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c == 0) {
      out += "\\0";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The RT5 on the line at Modbus address 5; behind it an RT5 at 3 with a
// crash log and two listed debug logs of which the second is missing, a
// unit with software 6.00 at 9, and what the test adds.
std::string NetworkScene(const std::string& extra = "", const std::string& lineFaults = "") {
  return lineFaults +
         "unit rt5\n"
         "  card 648\n  circuit 6\n  variant B 3\n  product 61\n  software 609 38 7\n"
         "  serial 104233\n  unitflags 0x01\n  info \"RT5 line 3\"\n  boot 3 23 0x02\n"
         "  modbus 5\n  address 0xF0\n  baud 19200\n  bootbaud 9600\n"
         "  debuglog 0x220 text \"line unit log\\r\\n\"\n"
         "unit remote\n  network rt5\n  card 648\n  circuit 6\n  product 61\n"
         "  software 609 38 7\n  serial 1042\n  modbus 3\n  address 3\n  info \"RT5 remote\"\n"
         "  crashlog text \"" +
         SceneText(CrashLogBytes()) +
         "\"\n"
         "  debuglog 0x200 text \"first debug log\\r\\n\"\n"
         "  debuglogid 0x201\n"
         "unit old\n  network rt5\n  card 649\n  circuit 3\n  product 52\n"
         "  software 600 10 1\n  serial 2001\n  modbus 9\n  address 9\n  info \"RR5 old\"\n"
         "  crashlog text \"never read\\r\\n\"\n" +
         extra;
}

const char* const kRemoteCrash = "CrashLog_03 RX61 RT5 1042.txt";
const char* const kRemoteDebug = "DebugLog_03 RX61 RT5 1042.txt";
const char* const kLineDebug = "DebugLog_05 RX61 RT5 104233.txt";

void ExpectNetworkLogs(const SimulatedNetwork& net) {
  EXPECT_EQ(net.LogFile(kRemoteCrash),
            "RT5 crash at 00012A40\r\nstack 00 11 22 33\r\nrestart 3\r\n");
  EXPECT_EQ(net.LogFile(kRemoteDebug), "first debug log\r\n\r\n\r\n");
  EXPECT_EQ(net.LogFile(kLineDebug), "line unit log\r\n\r\n");
  // The 6.00 unit is listed but not read.
  for (const std::string& name : net.LogFileNames()) EXPECT_EQ(name.find("_09 "), std::string::npos) << name;
}

TEST(ExtractLogsTest, EveryUnitsLogsLandUnderTheirLabels) {
  SimulatedNetwork net(NetworkScene());
  ASSERT_TRUE(net.Ready());
  ProcessResult r = net.RunQuillon({"-y", "-x"});
  ASSERT_TRUE(r.started);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0) << r.output;
  ExpectNetworkLogs(net);
  EXPECT_FALSE(net.HasLogFile("CrashLog_05 RX61 RT5 104233.txt"));  // none on the unit

  // The list in address order with the line unit at its Modbus address.
  const size_t list = r.output.find("Varsel Unit(s) found:\r\nAddress  Information\r\n"
                                    "      3  RT5 remote\r\n      5  RT5 line 3\r\n"
                                    "      9  RR5 old\r\n");
  EXPECT_NE(list, std::string::npos) << r.output;
  EXPECT_NE(r.output.find("Uploading file: 010F"), std::string::npos);
  EXPECT_NE(r.output.find("Uploading files:  0200 0201\r\n"), std::string::npos);
  EXPECT_NE(r.output.find("-- no crash log found"), std::string::npos);
  EXPECT_NE(r.output.find("Saving to \""), std::string::npos);
  // One figures line per file read: the remote's crash log and its first
  // debug log, and the line unit's debug log; none for the missing one.
  const std::string log = net.RunLog();
  const std::regex figures("Bytes received = [0-9]+ : Time = [0-9]+ mS : Data rate = [0-9]+ baud\r\n");
  EXPECT_EQ(std::distance(std::sregex_iterator(log.begin(), log.end(), figures),
                          std::sregex_iterator()),
            3)
      << log;
  EXPECT_NE(log.find("-- file not found"), std::string::npos);
}

TEST(ExtractLogsTest, SilentUnitIsPassedOverAndTheRateComesBack) {
  SimulatedNetwork net(NetworkScene("unit mute\n  network rt5\n  card 647\n  circuit 6\n"
                                    "  product 53\n  software 609 38 7\n  serial 3000\n"
                                    "  modbus 4\n  address 4\n  info \"RD5 mute\"\n"
                                    "  fault ignore 0x1010\n"));
  ASSERT_TRUE(net.Ready());
  ProcessResult r = net.RunQuillon({"-y", "-x"});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  ExpectNetworkLogs(net);
  EXPECT_EQ(r.output.find("RD5 mute"), std::string::npos);
  EXPECT_NE(r.output.find("Varsel Unit 4 did not answer\r\n"), std::string::npos) << r.output;
  // The last requests the network heard were at the rate of the start.
  const std::string record = net.Record();
  ASSERT_FALSE(record.empty());
  const size_t lastLine = record.rfind('\n', record.size() - 2);
  const std::string last = record.substr(lastLine == std::string::npos ? 0 : lastLine + 1);
  EXPECT_NE(last.find(" 19200 "), std::string::npos) << last;
}

// Faults on the replies cost retries, never bytes of the logs.
struct FaultCase {
  const char* name;
  const char* fault;
  // Replies lost or damaged: some piece is asked for again. Stale bytes in
  // front of intact replies are read past without that.
  bool retries = true;
};

class ExtractLogsUnderFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(ExtractLogsUnderFaults, LogsAreWholeByteForByte) {
  SimulatedNetwork net(NetworkScene(), {"--seed", "7", "--fault", GetParam().fault});
  ASSERT_TRUE(net.Ready());
  ProcessResult r = net.RunQuillon({"-y", "-x"}, 240000);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0) << r.output;
  ExpectNetworkLogs(net);
}

INSTANTIATE_TEST_SUITE_P(Line, ExtractLogsUnderFaults,
                         ::testing::Values(FaultCase{"DroppedBytes", "dropbyte 0.02"},
                                           FaultCase{"CorruptedBytes", "corruptbyte 0.02"},
                                           FaultCase{"DroppedReplies", "dropreply 0.05"}),
                         [](const auto& info) { return std::string(info.param.name); });

const char* const kLineUnit =
    "unit rt5\n"
    "  card 648\n  circuit 6\n  product 61\n  software 609 38 7\n  serial 104233\n"
    "  info \"RT5 line 3\"\n  boot 3 23 0x02\n  modbus 5\n  address 0xF0\n  baud 19200\n"
    "  bootbaud 9600\n";

// A unit that stops answering in the middle of a file: that file keeps the
// pieces that came, the unit's other logs are not read, and the run goes
// on with the next unit and brings the rate back.
TEST(ExtractLogsTest, RemoteUnitFallingSilentMidFileKeepsWhatCame) {
  SimulatedNetwork net(std::string(kLineUnit) +
                       "  debuglog 0x220 lines 4096 \"line unit log\"\n"
                       "unit remote\n  network rt5\n  card 648\n  circuit 6\n  product 61\n"
                       "  software 609 38 7\n  serial 1042\n  modbus 3\n  address 3\n"
                       "  info \"RT5 remote\"\n  crashlog lines 16384 \"remote crash\"\n"
                       "  debuglog 0x200 text \"never read\\r\\n\"\n"
                       "  fault silentafter 10 reads all\n");
  ASSERT_TRUE(net.Ready());
  ProcessResult r = net.RunQuillon({"-y", "-x"}, 180000);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0) << r.output;
  // Ten pieces of 128 bytes were answered; the file says it is partial.
  EXPECT_EQ(net.LogFile(std::string(kRemoteCrash) + ".partial"),
            GeneratedLogLines(16384, "remote crash").substr(0, 1280));
  EXPECT_FALSE(net.HasLogFile(kRemoteCrash));
  EXPECT_NE(r.output.find("-- upload of file 010F incomplete: 1280 bytes received\r\n"),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("Incomplete upload kept as \""), std::string::npos) << r.output;
  EXPECT_FALSE(net.HasLogFile(kRemoteDebug));
  EXPECT_EQ(net.LogFile(kLineDebug), GeneratedLogLines(4096, "line unit log") + "\r\n");
  const std::string log = net.RunLog();
  EXPECT_NE(log.find("ReadFileRemote failed"), std::string::npos);
  EXPECT_NE(log.find("RETRY 00000500(128)"), std::string::npos);
  EXPECT_EQ(log.find("Unable to change baud rate"), std::string::npos);
  // The rate came back: the line unit's last request was at the start rate.
  const std::string record = net.Record();
  ASSERT_GE(record.size(), 2u);
  const size_t lastLine = record.rfind('\n', record.size() - 2);
  const std::string last = record.substr(lastLine == std::string::npos ? 0 : lastLine + 1);
  EXPECT_NE(last.find(" 19200 "), std::string::npos) << last;
  EXPECT_NE(last.find("unit=rt5"), std::string::npos) << last;
}

// A unit whose file reads go unanswered from some piece on, at the start,
// early or late in a 256 KiB log: the console names the file and the bytes
// that came, and the PC file keeps only its partial name.
TEST(ExtractLogsTest, UploadCutShortIsReportedAndKeptAsPartial) {
  for (int reads : {0, 100, 1000}) {
    SCOPED_TRACE(reads);
    SimulatedNetwork net(std::string(kLineUnit) +
                         "  debuglog 0x200 lines 262144 \"RT5 debug log 0200\"\n"
                         "  fault silentafter " + std::to_string(reads) + " reads\n");
    ASSERT_TRUE(net.Ready());
    ProcessResult r = net.RunQuillon({"-y", "-x"}, 180000);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    const std::string told = "-- upload of file 0200 incomplete: " +
                             std::to_string(reads * 128) + " bytes received\r\n";
    EXPECT_NE(r.output.find(told), std::string::npos) << r.output;
    const std::string name = "DebugLog_05 RX61 RT5 104233.txt";
    EXPECT_NE(r.output.find("Incomplete upload kept as \"" + net.LogFolder() + "/" + name +
                            ".partial\"\r\n"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(net.LogFileNames(), std::vector<std::string>{name + ".partial"});
    EXPECT_EQ(net.LogFile(name + ".partial"),
              GeneratedLogLines(262144, "RT5 debug log 0200").substr(0, reads * 128) + "\r\n");
  }
}

// The unit switched off and on in the middle of a file at 921600: it comes
// up in its boot loader at its own rate, so the file ends where the line
// went quiet, keeps its partial name, and the run ends with the fatal error
// of a unit that cannot be reached at the start rate any more.
TEST(ExtractLogsTest, UnitRestartingMidFileLeavesThePartialAndTheFatalError) {
  SimulatorBench bench;
  ASSERT_TRUE(bench.StartUnit(3, std::string(kLineUnit) +
                                     "  crashlog lines 4096 \"RT5 crash log\"\n"
                                     "  debuglog 0x200 lines 131072 \"RT5 debug log 0200\"\n",
                              {"--linetime"}));
  ProcessRun run = bench.Prepare({"-y", "-x", "-r921600", "3"}, {}, "", 180000);
  bool restarted = false;
  ProcessResult r = RunProcessWatching(run, [&](int, const std::string& output) {
    // A quarter of the way into the debug log.
    const size_t debug = output.find("Uploading files:  0200");
    if (debug == std::string::npos ||
        output.find("ReadFileRemoteOverlapped $00008000", debug) == std::string::npos) {
      return true;
    }
    bench.PowerCycleUnits();
    restarted = true;
    return false;
  });
  ASSERT_TRUE(restarted) << r.output;
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_EQ(bench.File("VarselLogFiles", "CrashLog_05 RX61 RT5 104233.txt"),
            GeneratedLogLines(4096, "RT5 crash log"));
  const std::string name = "DebugLog_05 RX61 RT5 104233.txt";
  EXPECT_FALSE(bench.HasFile("VarselLogFiles", name));
  std::smatch told;
  const std::regex incomplete("-- upload of file 0200 incomplete: ([0-9]+) bytes received\r\n");
  ASSERT_TRUE(std::regex_search(r.output, told, incomplete)) << r.output;
  const size_t came = std::stoul(told[1]);
  EXPECT_GE(came, 0x8000u);
  EXPECT_LT(came, 131072u);
  EXPECT_EQ(bench.File("VarselLogFiles", name + ".partial"),
            GeneratedLogLines(131072, "RT5 debug log 0200").substr(0, came) + "\r\n");
  EXPECT_NE(r.output.find("Incomplete upload kept as \"" + bench.Path("VarselLogFiles") + "/" +
                          name + ".partial\"\r\n"),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("Fatal Error: Unable to change baud rate"), std::string::npos)
      << r.output;
}

// When the unit on the line falls silent, the rate cannot be negotiated
// back: the run ends with the fatal error, and the PC file still holds what
// was received, each debug log followed by CR LF.
TEST(ExtractLogsTest, LineUnitFallingSilentEndsTheRunAndKeepsWhatCame) {
  SimulatedNetwork net(std::string(kLineUnit) +
                       "  debuglog 0x200 lines 8192 \"RT5 debug log 0200\"\n"
                       "  debuglog 0x201 lines 8192 \"RT5 debug log 0201\"\n"
                       "  fault silentafter 20 reads all\n");
  ASSERT_TRUE(net.Ready());
  ProcessResult r = net.RunQuillon({"-y", "-x"}, 180000);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_NE(r.output.find("Unable to change baud rate"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("-- stopped"), std::string::npos);
  EXPECT_EQ(net.LogFile("DebugLog_05 RX61 RT5 104233.txt.partial"),
            GeneratedLogLines(8192, "RT5 debug log 0200").substr(0, 20 * 128) + "\r\n\r\n");
  EXPECT_FALSE(net.HasLogFile("DebugLog_05 RX61 RT5 104233.txt"));
  const std::string log = net.RunLog();
  EXPECT_NE(log.find("ReadFileRemote failed"), std::string::npos);
  EXPECT_NE(log.find("-- file not found"), std::string::npos);  // the second log
}

// A line unit whose advanced information is 33 bytes long carries no Modbus
// address: it is listed and read at the address it answers at on the line.
TEST(ExtractLogsTest, LineUnitWithoutModbusAddressIsReadWhereItAnswers) {
  SimulatedNetwork net(
      "unit rt5\n  card 648\n  circuit 6\n  product 61\n  software 609 38 7\n"
      "  serial 104233\n  info \"RT5 line 3\"\n  advancedlength 33\n  address 0xF0\n"
      "  baud 19200\n  crashlog text \"line unit crash\\r\\n\"\n"
      "unit remote\n  network rt5\n  card 648\n  circuit 6\n  product 61\n"
      "  software 609 38 7\n  serial 1042\n  modbus 3\n  address 3\n  info \"RT5 remote\"\n");
  ASSERT_TRUE(net.Ready());
  ProcessResult r = net.RunQuillon({"-y", "-x"});
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("Address  Information\r\n      3  RT5 remote\r\n    240  RT5 line 3\r\n"),
            std::string::npos)
      << r.output;
  EXPECT_EQ(net.LogFile("CrashLog_00 RX61 RT5 104233.txt"), "line unit crash\r\n")
      << r.output;
}

// Bigger logs under damaged replies: every piece of 128 bytes lands once and
// in its place.
class BigLogsUnderFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(BigLogsUnderFaults, LogsAreWholeByteForByte) {
  SimulatedNetwork net(std::string(kLineUnit) +
                           "  crashlog lines 32768 \"RT5 crash log\"\n"
                           "  debuglog 0x200 lines 32768 \"RT5 debug log 0200\"\n"
                           "  debuglog 0x201 lines 32000 \"RT5 debug log 0201\"\n",
                       {"--seed", "11", "--fault", GetParam().fault});
  ASSERT_TRUE(net.Ready());
  ProcessResult r = net.RunQuillon({"-y", "-x"}, 280000);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(net.LogFile("CrashLog_05 RX61 RT5 104233.txt"), GeneratedLogLines(32768, "RT5 crash log"));
  EXPECT_EQ(net.LogFile("DebugLog_05 RX61 RT5 104233.txt"),
            GeneratedLogLines(32768, "RT5 debug log 0200") + "\r\n" + GeneratedLogLines(32000, "RT5 debug log 0201") +
                "\r\n");
  // The faults did reach the transfer.
  if (GetParam().retries) {
    EXPECT_NE(net.RunLog().find("RETRY "), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Line, BigLogsUnderFaults,
                         ::testing::Values(FaultCase{"DroppedBytes", "dropbyte 0.02"},
                                           FaultCase{"CorruptedBytes1", "corruptbyte 0.01"},
                                           FaultCase{"CorruptedBytes", "corruptbyte 0.02"},
                                           FaultCase{"CorruptedBytes5", "corruptbyte 0.05"},
                                           FaultCase{"DroppedReplies", "dropreply 0.05"},
                                           // Bursts of stale bytes in front of replies.
                                           FaultCase{"StaleBursts", "stale 0.05 8", false},
                                           // Replies (and all behind them) held back
                                           // past the reply time-out.
                                           FaultCase{"LateReplies", "delayreply 0.02 150", false},
                                           // Read responses sent twice.
                                           FaultCase{"DuplicatedReads", "dupread 0.05", false},
                                           // A read response behind the next one: the
                                           // piece looks lost and is asked for again.
                                           FaultCase{"ReorderedReads", "reorderread 0.05"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
