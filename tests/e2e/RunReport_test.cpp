// The run's outputs beside the console text: the report written at every
// end of a run and the event stream, each checked against its schema and
// against the console and exit code of the same run; and the live view on
// a terminal, which differs from the plain console only where it says.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/LogsSimulator.h"
#include "tests/e2e/OutputChecks.h"
#include "tests/e2e/SimulatorBench.h"
#include "tests/support/JsonSchemaCheck.h"

namespace {

using nlohmann::json;

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string SceneFile(const std::string& name) { return ReadWhole(std::string(SCENE_DIR) + "/" + name); }

bool Has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

// The report of the run, which must parse and match the schema.
json LoadReport(const std::string& path) {
  const std::string text = ReadWhole(path);
  EXPECT_FALSE(text.empty()) << "no report at " << path;
  if (text.empty()) return json::object();
  const json report = json::parse(text);
  EXPECT_EQ(schema_check::Faults(schema_check::LoadSchema(QUILLON_REPORT_SCHEMA), report),
            std::vector<std::string>{});
  return report;
}

// The event lines, each matching the schema, in time order.
std::vector<json> LoadEvents(const std::string& path) {
  const json schema = schema_check::LoadSchema(QUILLON_EVENTS_SCHEMA);
  std::vector<json> events;
  std::istringstream lines(ReadWhole(path));
  std::string line;
  while (std::getline(lines, line)) {
    events.push_back(json::parse(line));
    EXPECT_EQ(schema_check::Faults(schema, events.back()), std::vector<std::string>{}) << line;
    if (events.size() > 1) {
      EXPECT_GE(events.back()["t_ms"], events[events.size() - 2]["t_ms"]) << line;
    }
  }
  return events;
}

// "Fatal Error: <message>" on the console, or "".
std::string FatalMessage(const std::string& output) {
  const size_t at = output.find("Fatal Error: ");
  if (at == std::string::npos) return "";
  const size_t from = at + 13;
  return output.substr(from, output.find("\r\n", from) - from);
}

struct ExpectedUnit {
  int address;
  const char* action;
  const char* outcome;
  const char* softwareBefore;
  const char* softwareAfter;
  bool restarted;
  const char* reason;  // a part of it; nullptr: none
};

struct ReportEnd {
  const char* name;
  std::string scene;  // "": no unit on the port
  std::vector<std::string> arguments;
  const char* stopWhile;  // once this shows and 10 dots follow it: SIGINT
  int exitCode;
  const char* outcome;
  const char* consoleLine;
  std::vector<ExpectedUnit> units;
};

void PrintTo(const ReportEnd& end, std::ostream* out) { *out << end.name; }

const char* const kLogsUnit =
    "unit rt5\n  card 648\n  circuit 6\n  product 61\n  software 609 38 7\n  serial 104233\n"
    "  info \"RT5 line 3\"\n  boot 3 23 0x02\n  modbus 5\n  address 0xF0\n  baud 19200\n  bootbaud 9600\n"
    "  debuglog 0x200 lines 65536 \"RT5 debug log 0200\"\n  fault silentafter 100 reads\n";

std::string Rt5(const std::string& software, const std::string& more = "") {
  return "manifest " QUILLON_IMAGE_MANIFEST "\nunit rt5\n  card 648\n  circuit 6\n  product 61\n  software " +
         software +
         "\n  serial 104233\n  unitflags 0x01\n  info \"RT5 line 3\"\n  boot 3 23 0x02\n  modbus 5\n"
         "  address 0xF0\n  baud 19200\n  bootbaud 9600\n  buffersize 8192\n" +
         more;
}

std::vector<ReportEnd> Ends() {
  const std::vector<std::string> update = {"-y", "-r", "921600", "3"};
  return {
      {"complete", Rt5("606 35 0"), update, nullptr, 0, "complete", "Success: all operations are complete\r\n",
       {{5, "programmed", "updated", "6.06r35", "6.09r38", true, nullptr}}},
      {"partial", SceneFile("demo-network.scene"), update, nullptr, 0, "partial",
       "Complete: some units could not be updated\r\n",
       {{3, "update_files_sent", "updated", "6.07r12", "6.09r38", true, nullptr},
        {5, "update_files_sent", "updated", "6.06r35", "6.09r38", true, nullptr},
        {9, "none", "refused", "6.09r38", "6.09r38", true, "boot loader release 14"}}},
      {"refused", Rt5("610 2 2"), update, nullptr, 0, "refused", "The software cannot be downgraded to 6.09r38\r\n",
       {{5, "none", "refused", "6.10r02", "6.10r02", true, "cannot be downgraded to 6.09r38"}}},
      {"fatal", "", {"-y", "7"}, nullptr, 1, "failed", "Fatal Error: ", {}},
      {"stopped", Rt5("606 35 0", "  flashwrite 2\n"), update, "Updating Varsel software (do not turn off the power!)",
       1, "stopped", "\r\n-- stopped\r\n", {{5, "none", "stopped", "6.06r35", "6.09r38", false, nullptr}}},
      {"interrogation", SceneFile("demo-network.scene"), {"-y", "-i", "3"}, nullptr, 0, "complete",
       "-- interrogating unit\r\n",
       {{5, "interrogated", "shown", "6.06r35", "6.06r35", false, nullptr},
        {3, "interrogated", "shown", "6.07r12", "6.07r12", false, nullptr},
        {9, "interrogated", "shown", "6.09r38", "6.09r38", false, nullptr}}},
      {"logs with a silent unit",
       SceneFile("demo-network.scene") +
           "\nunit mute\n  network rt5\n  card 647\n  circuit 6\n  product 53\n  software 609 38 7\n"
           "  serial 3000\n  modbus 4\n  address 4\n  info \"RD5 mute\"\n  fault ignore 0x1010\n",
       {"-y", "-x", "3"}, nullptr, 0, "complete", "Varsel Unit 4 did not answer\r\n",
       {{4, "none", "skipped", nullptr, nullptr, false, "did not answer"},
        {3, "logs_extracted", "shown", "6.07r12", "6.07r12", false, nullptr},
        {5, "logs_extracted", "shown", "6.06r35", "6.06r35", false, nullptr},
        {9, "logs_extracted", "shown", "6.09r38", "6.09r38", false, nullptr}}},
      {"upload broken off", kLogsUnit, {"-y", "-x", "3"}, nullptr, 0, "complete", "Incomplete upload kept as \"",
       {{5, "logs_extracted", "shown", "6.09r38", "6.09r38", false, nullptr}}},
  };
}

class ReportEnds : public testing::TestWithParam<ReportEnd> {};

// Each end of a run leaves a report and an event stream that agree with
// its console and exit code.
TEST_P(ReportEnds, ReportAgreesWithTheConsoleAndTheExitCode) {
  const ReportEnd& end = GetParam();
  SimulatorBench bench;
  if (!end.scene.empty()) {
    ASSERT_TRUE(bench.StartUnit(3, end.scene));
  }
  std::vector<std::string> arguments = {"--report", bench.Path("report.json"), "--events=" + bench.Path("events")};
  arguments.insert(arguments.end(), end.arguments.begin(), end.arguments.end());
  const ProcessRun run = bench.Prepare(arguments);
  bool stopped = false;
  const ProcessResult r = end.stopWhile == nullptr ? RunProcess(run) : RunStoppedWhen(run, end.stopWhile, SIGINT, stopped, 10);
  ASSERT_FALSE(r.timedOut) << r.output;
  EXPECT_EQ(stopped, end.stopWhile != nullptr) << r.output;
  EXPECT_EQ(r.exitCode, end.exitCode) << r.output;
  EXPECT_TRUE(Has(r.output, end.consoleLine)) << r.output;
  EXPECT_EQ(r.errors, "");

  const json report = LoadReport(bench.Path("report.json"));
  EXPECT_FALSE(std::filesystem::exists(bench.Path("report.json.tmp")));
  EXPECT_EQ(report["exit_code"], r.exitCode);
  EXPECT_EQ(report["outcome"], end.outcome);
  const std::string fatal = FatalMessage(r.output);
  if (fatal.empty()) {
    EXPECT_TRUE(report["message"].is_null()) << report.dump(2);
  } else {
    EXPECT_EQ(report["message"], fatal);
  }
  EXPECT_EQ(report["arguments"], json(arguments));
  if (!end.scene.empty()) {
    EXPECT_EQ(report["port"], "COM3");
    EXPECT_EQ(report["rate"], 19200);
    EXPECT_TRUE(std::filesystem::exists(report["log_file"].get<std::string>())) << report["log_file"];
  }
  ASSERT_EQ(report["units"].size(), end.units.size()) << report.dump(2);
  for (size_t i = 0; i < end.units.size(); ++i) {
    const ExpectedUnit& want = end.units[i];
    const json& unit = report["units"][i];
    SCOPED_TRACE(unit.dump());
    EXPECT_EQ(unit["address"], want.address);
    EXPECT_EQ(unit["action"], want.action);
    EXPECT_EQ(unit["outcome"], want.outcome);
    // nullptr: never read (a unit that did not answer).
    EXPECT_EQ(unit["software_before"], want.softwareBefore ? json(want.softwareBefore) : json());
    EXPECT_EQ(unit["software_after"], want.softwareAfter ? json(want.softwareAfter) : json());
    EXPECT_EQ(unit["restarted"], want.restarted);
    if (want.reason == nullptr) {
      EXPECT_TRUE(unit["reason"].is_null());
    } else {
      EXPECT_TRUE(Has(unit["reason"].get<std::string>(), want.reason));
      EXPECT_TRUE(Has(r.output, unit["reason"].get<std::string>())) << "the console gives the same reason";
    }
  }
  // With -x: each PC file the logs went into, as it is on the disk; a
  // broken-off one keeps its .partial name and the console says so.
  const bool extracting = std::find(end.arguments.begin(), end.arguments.end(), "-x") != end.arguments.end();
  EXPECT_EQ(report.contains("uploads"), extracting);
  if (report.contains("uploads")) {
    const bool brokenOff = Has(end.name, "broken off");
    ASSERT_EQ(report["uploads"].size(), brokenOff ? 1u : 3u) << report.dump(2);
    for (const json& upload : report["uploads"]) {
      const std::string name = upload["name"];
      EXPECT_EQ(upload["whole"], !Has(name, ".partial")) << name;
      EXPECT_EQ(upload["whole"], !brokenOff) << name;
      EXPECT_EQ(Has(r.output, "Incomplete upload kept as \"" + name + "\""), brokenOff) << name;
      EXPECT_EQ(upload["size"], std::filesystem::file_size(name));
    }
    if (brokenOff) {
      EXPECT_EQ(report["uploads"][0]["size"], 100 * 128 + 2);
    }
  }

  const std::vector<json> events = LoadEvents(bench.Path("events"));
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["event"], "end");
  EXPECT_EQ(events.back()["exit_code"], r.exitCode);
  EXPECT_EQ(events.back()["outcome"], end.outcome);
  size_t unitEvents = 0;
  json lastTransfer;
  for (const json& event : events) {
    if (event["event"] == "unit") ++unitEvents;
    if (event["event"] == "transfer") lastTransfer = event;
  }
  // One at least for every unit whose identity was read.
  const auto met = std::count_if(end.units.begin(), end.units.end(),
                                 [](const ExpectedUnit& unit) { return unit.softwareBefore != nullptr; });
  EXPECT_GE(unitEvents, size_t(met));
  if (end.stopWhile != nullptr) {
    // The transfer under way when the stop came is told as broken off.
    ASSERT_FALSE(lastTransfer.is_null());
    EXPECT_EQ(lastTransfer["what"], "software 6.09r38");
    EXPECT_LT(lastTransfer["done"], lastTransfer["total"]);
  } else if (std::string(end.outcome) == "complete" && end.units[0].action == std::string("programmed")) {
    EXPECT_EQ(lastTransfer["done"], lastTransfer["total"]) << lastTransfer;
  }
}

INSTANTIATE_TEST_SUITE_P(RunReport, ReportEnds, testing::ValuesIn(Ends()), [](const auto& info) {
  return TestNameOf(info.param.name);
});

// What a person sees on a terminal once the bytes are drawn: carriage
// return, erase to the end of the line and line feed act as a terminal's.
std::vector<std::string> Drawn(const std::string& bytes) {
  std::vector<std::string> lines(1);
  size_t column = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '\r') {
      column = 0;
    } else if (c == '\n') {
      lines.emplace_back();
      column = 0;
    } else if (bytes.compare(i, 3, "\x1b[K") == 0) {
      lines.back().resize(std::min(column, lines.back().size()));
      i += 2;
    } else {
      std::string& line = lines.back();
      if (line.size() < column) line.resize(column, ' ');
      if (column < line.size()) {
        line[column] = c;
      } else {
        line += c;
      }
      ++column;
    }
  }
  if (lines.back().empty()) lines.pop_back();
  return lines;
}

bool IsWindowTrace(const std::string& line) {
  return line.rfind("FIFO ", 0) == 0 || line.rfind("ReceiveOverlappedReadResonse(", 0) == 0 ||
         line.rfind("ReadFileRemoteOverlapped $", 0) == 0 || line == "clearing FIFO";
}

// The bench's own folder differs from run to run.
std::string WithoutBench(const std::string& line) {
  static const std::regex bench("quillon-[0-9a-f]{12}[^/ \"]*");
  return std::regex_replace(line, bench, "<bench>");
}

// The plain screen less what the live view leaves out: the dots, and the
// window's trace that runs on after them up to the dots' own line end.
// The log file's name changes from run to run.
std::vector<std::string> PlainLessDotsAndTrace(const std::vector<std::string>& screen) {
  std::vector<std::string> kept;
  bool traceAfterDots = false;
  for (const std::string& drawn : screen) {
    const size_t text = drawn.find_first_not_of('.');
    if (text == std::string::npos && !drawn.empty()) continue;
    const std::string line = drawn.substr(text == std::string::npos ? 0 : text);
    if (IsWindowTrace(line)) {
      traceAfterDots = traceAfterDots || text > 0;
      continue;
    }
    const bool dotsLineEnd = traceAfterDots && line.empty();
    traceAfterDots = false;
    if (!dotsLineEnd && line.rfind("   LogFile", 0) != 0) kept.push_back(WithoutBench(line));
  }
  return kept;
}

// The live screen less what it adds: the closing line of each transfer and
// the summary at the end.
std::vector<std::string> LiveLessAdditions(const std::vector<std::string>& screen) {
  static const std::regex closing("unit [0-9]+ [A-Z0-9]+: .*: (done|broken off).*");
  std::vector<std::string> kept;
  for (const std::string& line : screen) {
    if (line == "Summary") {
      if (!kept.empty() && kept.back().empty()) kept.pop_back();
      break;
    }
    if (!std::regex_match(line, closing) && line.rfind("   LogFile", 0) != 0) kept.push_back(WithoutBench(line));
  }
  return kept;
}

// The log's lines without their times.
std::vector<std::string> LogLines(const std::string& log) {
  std::vector<std::string> lines;
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() >= 8 && line.compare(6, 2, ": ") == 0) line = line.substr(8);
    lines.push_back(line);
  }
  return lines;
}

struct BothWays {
  ProcessResult plain;
  ProcessResult live;
  std::string plainLog;
  std::string liveLog;
};

// The same scenario on two fresh benches: standard output a pipe, then a
// terminal.
BothWays RunBothWays(const std::string& scene, const std::vector<std::string>& arguments) {
  BothWays both;
  {
    SimulatorBench bench;
    EXPECT_TRUE(bench.StartUnit(3, scene));
    both.plain = bench.Run(arguments);
    both.plainLog = bench.RunLog();
  }
  SimulatorBench bench;
  EXPECT_TRUE(bench.StartUnit(3, scene));
  ProcessRun run = bench.Prepare(arguments);
  run.outputOnTerminal = true;
  both.live = RunProcess(run);
  both.liveLog = bench.RunLog();
  return both;
}

// The live run's log holds every console line the plain run logged, in
// the same order: the live view changes only the console. (The frame
// trace between them follows the timing of the line and is not compared.)
void ExpectSameLog(const BothWays& both) {
  const std::vector<std::string> plainLog = LogLines(both.plainLog);
  const std::vector<std::string> liveLog = LogLines(both.liveLog);
  size_t plainAt = 0;
  size_t liveAt = 0;
  size_t compared = 0;
  for (const std::string& line : Drawn(both.plain.output)) {
    if (line.empty() || line.find("LogFile") != std::string::npos || line.find("quillon-") != std::string::npos) {
      continue;
    }
    const auto inPlain = std::find(plainLog.begin() + long(plainAt), plainLog.end(), line);
    if (inPlain == plainLog.end()) continue;  // a console-only line
    plainAt = size_t(inPlain - plainLog.begin()) + 1;
    const auto inLive = std::find(liveLog.begin() + long(liveAt), liveLog.end(), line);
    ASSERT_NE(inLive, liveLog.end()) << "missing or out of order in the live run's log: " << line;
    liveAt = size_t(inLive - liveLog.begin()) + 1;
    ++compared;
  }
  EXPECT_GT(compared, 20u);
}

const std::string* FindLine(const std::vector<std::string>& screen, const std::string& start) {
  for (const std::string& line : screen) {
    if (line.rfind(start, 0) == 0) return &line;
  }
  return nullptr;
}

// The demo network's field update on a terminal: each transfer drawn in
// place up to 100 %, the summary of the three units, and otherwise the
// plain console's lines; the log is the same either way.
TEST(LiveConsoleTest, DemoNetworkUpdateOnATerminal) {
  const BothWays both = RunBothWays(SceneFile("demo-network.scene"), {"-y", "-r", "921600", "3"});
  ASSERT_FALSE(both.plain.timedOut || both.live.timedOut);
  EXPECT_EQ(both.plain.exitCode, 0) << both.plain.output;
  EXPECT_EQ(both.live.exitCode, 0) << both.live.output;
  EXPECT_FALSE(Has(both.plain.output, "\x1b")) << "a pipe gets the plain text";
  EXPECT_FALSE(Has(both.plain.output, "Summary"));

  const std::vector<std::string> screen = Drawn(both.live.output);
  EXPECT_TRUE(Has(both.live.output, "unit 5 RT5: software 6.09r38 (update file)  100 %  451 676/451 676 bytes"))
      << both.live.output;
  EXPECT_TRUE(FindLine(screen, "unit 5 RT5: file 01:01E0 (29 351 bytes): done, 29 351 bytes in ") != nullptr);
  for (const std::string& line : screen) {
    EXPECT_FALSE(!line.empty() && line.find_first_not_of('.') == std::string::npos) << "a line of dots";
  }

  const std::string* rr5 = FindLine(screen, "      3  RR5 Remote I/O Unit     104300     6.07r12 > 6.09r38");
  const std::string* rt5 = FindLine(screen, "      5  RT5 Transmitter         104233     6.06r35 > 6.09r38");
  const std::string* rd5 = FindLine(screen, "      9  RD5/RP5 Display         104411     6.09r38  ");
  ASSERT_TRUE(rr5 && rt5 && rd5) << both.live.output;
  EXPECT_TRUE(Has(*rr5, "update files sent (2), restarted")) << *rr5;
  EXPECT_TRUE(Has(*rt5, "update files sent (2), 6 files written, restarted")) << *rt5;
  EXPECT_TRUE(Has(*rd5, "refused (must have boot loader release 14 or later for remote update.)")) << *rd5;

  EXPECT_EQ(LiveLessAdditions(screen), PlainLessDotsAndTrace(Drawn(both.plain.output)));
  ExpectSameLog(both);
  EXPECT_FALSE(Has(both.liveLog, "Summary"));
}

// Log extraction on a terminal: the window's per-piece lines, which fill
// the plain console, stay off the live view and are all in the log.
TEST(LiveConsoleTest, WindowTraceStaysOffTheTerminal) {
  const std::string scene =
      "unit rt5\n  card 648\n  circuit 6\n  product 61\n  software 609 38 7\n  serial 104233\n"
      "  info \"RT5 line 3\"\n  boot 3 23 0x02\n  modbus 5\n  address 0xF0\n  baud 19200\n  bootbaud 9600\n"
      "  crashlog lines 4096 \"RT5 crash log\"\n  debuglog 0x200 lines 8192 \"RT5 debug log 0200\"\n";
  const BothWays both = RunBothWays(scene, {"-y", "-x", "3"});
  ASSERT_FALSE(both.plain.timedOut || both.live.timedOut);
  EXPECT_EQ(both.plain.exitCode, 0) << both.plain.output;
  EXPECT_EQ(both.live.exitCode, 0) << both.live.output;
  EXPECT_TRUE(Has(both.plain.output, "FIFO 0 started\r\n"));
  const std::vector<std::string> screen = Drawn(both.live.output);
  for (const std::string& line : screen) EXPECT_FALSE(IsWindowTrace(line)) << line;
  EXPECT_TRUE(Has(both.liveLog, "FIFO 0 started"));
  EXPECT_TRUE(Has(both.liveLog, "ReceiveOverlappedReadResonse("));
  EXPECT_EQ(LiveLessAdditions(screen), PlainLessDotsAndTrace(Drawn(both.plain.output)));
  ExpectSameLog(both);
  EXPECT_TRUE(FindLine(screen, "      5  RT5 Transmitter") != nullptr) << both.live.output;
}

// Without -y the run ends asking for a key: the summary comes before the
// question, so it is read before the window closes.
TEST(LiveConsoleTest, SummaryComesBeforeTheClosingPause) {
  SimulatorBench bench;
  ASSERT_TRUE(bench.StartUnit(3, Rt5("609 38 0")));
  ProcessRun run = bench.Prepare({"-x", "3"});
  run.outputOnTerminal = true;
  const ProcessResult r = RunProcess(run);
  ASSERT_FALSE(r.timedOut) << r.output;
  EXPECT_EQ(r.exitCode, 0) << r.output;
  const size_t summary = r.output.find("Summary");
  const size_t pause = r.output.find("Press Enter key to continue");
  ASSERT_NE(summary, std::string::npos) << r.output;
  ASSERT_NE(pause, std::string::npos) << r.output;
  EXPECT_LT(summary, pause) << r.output;
  EXPECT_EQ(r.output.find("Summary", summary + 1), std::string::npos) << "drawn once: " << r.output;
}

// --console plain keeps a terminal's console plain; -h asks no key and
// ends at once with 0.
TEST(LiveConsoleTest, PlainOnRequestAndHelpWithoutPause) {
  SimulatorBench bench;
  ASSERT_TRUE(bench.StartUnit(3, Rt5("609 38 0")));
  ProcessRun run = bench.Prepare({"--console", "plain", "-y", "-i", "3"});
  run.outputOnTerminal = true;
  const ProcessResult plain = RunProcess(run);
  EXPECT_EQ(plain.exitCode, 0) << plain.output;
  EXPECT_FALSE(Has(plain.output, "\x1b")) << plain.output;
  EXPECT_FALSE(Has(plain.output, "Summary"));
  for (const char* help : {"-h", "-?", "--help"}) {
    ProcessRun asked = bench.Prepare({help});
    asked.outputOnTerminal = true;
    asked.closeInput = false;  // a pause would wait for ever
    asked.timeoutMs = 20000;
    const ProcessResult r = RunProcess(asked);
    EXPECT_FALSE(r.timedOut) << help;
    EXPECT_EQ(r.exitCode, 0) << help;
    EXPECT_TRUE(Has(r.output, "--list-ports")) << r.output;
    EXPECT_FALSE(Has(r.output, "Incorrect arguments")) << r.output;
    EXPECT_FALSE(Has(r.output, "Press Enter")) << r.output;
  }
}

}  // namespace
