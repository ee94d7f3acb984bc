// Manufacturing runs: a parameter file with "Brakken=1" against the unit
// simulator, with the stand-in boot tool (or small scripts in its place)
// found through VARSELPATH, "VarselHomeDir" or "TessaryEXE".
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/ManufacturingScenes.h"
#include "tests/e2e/OutputChecks.h"
#include "tests/e2e/SimulatorBench.h"

namespace {

using namespace manufacturing;

bool Has(const std::string& text, const std::string& piece) {
  return text.find(piece) != std::string::npos;
}

// The search goes on one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
size_t Count(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

// A bench with a job file, a TEMP folder and home folders for the tool.
class ManufacturingRun {
 public:
  // The folder has to exist before the run, since TEMP points at it and TempIsEmpty lists it
  // afterwards.
  ManufacturingRun() {
    std::filesystem::create_directories(bench.Path("temp"));
  }

  // Reads the file back from disk, so after a run it shows what the program added. Inside the
  // class this name hides the free function Job, which builds the text.
  std::string Job() const { return bench.File("", "job.ini"); }
  void WriteJob(const std::string& lines) const { Write(bench.Path("job.ini"), lines); }

  // A home folder whose bin holds the real stand-in tool.
  std::string HomeWithStandIn(const std::string& name) const {
    // The tool is looked for as bin/Tessary below the home folder. The folders are made first
    // because copy_file does not create them, and it throws when the target exists, so a name can
    // be used once per bench.
    const std::string bin = bench.Path(name + "/bin");
    std::filesystem::create_directories(bin);
    std::filesystem::copy_file(QUILLON_BOOTTOOL, bin + "/Tessary");
    return bench.Path(name);
  }
  // A home folder whose tool is a script: it notes its name and arguments
  // in ran.txt and exits with the code.
  std::string HomeWithScript(const std::string& name, int code) const {
    const std::string bin = bench.Path(name + "/bin");
    std::filesystem::create_directories(bin);
    WriteScript(bin + "/Tessary", name, code);
    return bench.Path(name);
  }
  // The script appends to ran.txt, so a second start would leave a second line and break the exact
  // comparison in the test. All scripts of a bench share that file, and the name at the start of
  // the line tells which one ran.
  void WriteScript(const std::string& path, const std::string& name, int code) const {
    Write(path, "#!/bin/sh\necho " + name + " \"$@\" >> '" + bench.Path("ran.txt") + "'\nexit " +
                    std::to_string(code) + "\n");
    // A file made by fopen has no execute permission, and without it the program could not start
    // the script.
    chmod(path.c_str(), 0755);
  }
  std::string Ran() const { return bench.File("", "ran.txt"); }

  // VARSELPATH is passed even when it is empty, so a value set on the machine running the tests
  // does not decide which tool is found. The port is fixed at 5, so the unit must have been
  // started on 5 as well.
  ProcessResult Run(const std::string& varselPath = "") const {
    return bench.Run({"-y", "-d", bench.Path("job.ini"), "5"},
                     {{"VARSELPATH", varselPath}, {"TEMP", bench.Path("temp")}});
  }
  // Tells whether the run removed its temporary files, including when it ended in an error.
  bool TempIsEmpty() const { return bench.FileNames("temp").empty(); }

  SimulatorBench bench;

 private:
  // Binary mode keeps the CR LF of job files as given. The function returns void because ASSERT_NE
  // needs that; a failed open leaves this function, but the calling test goes on.
  static void Write(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
};

TEST(ManufacturingTest, ABlankChipGetsItsBootLoaderFromTheToolAndIsFoundAgain) {
  ManufacturingRun m;
  ASSERT_TRUE(m.bench.StartUnit(5, kBlankChip));
  const std::string home = m.HomeWithStandIn("home");
  m.WriteJob("Brakken=1\r\n");
  const ProcessResult r = m.Run(home);
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_TRUE(Has(r.output, "-- programming blank chip with Tessary\r\n")) << r.output;
  EXPECT_TRUE(Has(r.output, "-- execute \"" + home + "/bin/Tessary\" COM5 -l -s -d -y\r\n"));
  EXPECT_TRUE(Has(r.output, "-- found unit (varsel boot loader)\r\n"));
  // Found again on the port the tool handed back: no second search.
  EXPECT_EQ(Count(r.output, "COM5 opened\r\n"), 1u) << r.output;
  EXPECT_EQ(Count(r.output, "VARSELLOCKDIR"), 1u) << r.output;
  EXPECT_TRUE(Has(r.output, "There is no Varsel software in the unit"));
  EXPECT_TRUE(Has(r.output, "-- nothing to do\r\n"));
  EXPECT_FALSE(Has(r.output, "-- stopped"));
  EXPECT_EQ(m.Job(), "Brakken=1\r\n");
  // The boot ROM was handed the image and started it; then the boot loader
  // answered at its own address and rate.
  const std::string record = m.bench.Record();
  const size_t go = record.find(" 115200 1 -- 47 - 5 unit=chip");
  ASSERT_NE(go, std::string::npos) << record;
  EXPECT_NE(record.find(" 115200 1 -- 43 ", 0), std::string::npos) << "copied to flash";
  EXPECT_NE(record.find(" 9600 2 01 45 1012 ", go), std::string::npos) << record;
}

// A refused write into the first block, which the unit's programmer had
// erased first, leaves no valid vectors: restarted as the job ends, the
// unit comes up in its boot ROM, where the next job finds it, without a
// power cycle, and has it programmed as a blank chip.
TEST(ManufacturingTest, AJobThatLeavesNoValidVectorsIsFinishedByTheNextAsABlankChip) {
  ManufacturingRun m;
  ASSERT_TRUE(m.bench.StartUnit(5, Scene(LineRt5(0, "608 30 0", "  fault flashfault 0 0x12 erased\n"))));
  const std::string home = m.HomeWithStandIn("home");
  const std::vector<std::string> options = {"-y", "-r", "921600", m.bench.Path("job.ini"), "5"};
  const std::vector<std::pair<std::string, std::string>> environment = {{"VARSELPATH", home},
                                                                        {"TEMP", m.bench.Path("temp")}};
  m.WriteJob(Job(104233, 51));
  const ProcessResult first = m.bench.Run(options, environment);
  ASSERT_FALSE(first.timedOut) << first.output;
  EXPECT_EQ(first.exitCode, 2) << first.output;
  ExpectShownInOrder(first.output,
                     {"Unit reported hardware failure, cannot write to MCU flash memory. Address=$00000000, Result=12\r\n",
                      "Fatal Error: Unable to write new software\r\n"});
  EXPECT_EQ(m.Job(), Job(104233, 51) + "Message=Unable to write new software\r\n");

  m.WriteJob(Job(104233, 51));
  const ProcessResult second = m.bench.Run(options, environment);
  ASSERT_FALSE(second.timedOut) << second.output;
  EXPECT_EQ(second.exitCode, 0) << second.output;
  EXPECT_FALSE(Has(second.output, "please turn the unit power off and on now")) << second.output;
  ExpectShownInOrder(second.output, {"-- LPC chip firmware found\r\n", "There is no Varsel software in the unit\r\n",
                                     "-- varsel boot loader will be updated\r\n", "restarting unit...\r\n",
                                     "Success: all operations are complete\r\n"});
  EXPECT_EQ(m.Job(), Job(104233, 51));
  // The tool had the boot ROM start the boot loader it was given.
  EXPECT_NE(m.bench.Record().find(" 115200 1 -- 47 - 5 unit=rt5"), std::string::npos) << m.bench.Record();
}

// The tool leaves the port unusable (here: its device is gone): the run
// ends with the connection failure instead of searching again.
TEST(ManufacturingTest, ABlankChipWhosePortCannotBeOpenedAgainEndsTheRun) {
  ManufacturingRun m;
  ASSERT_TRUE(m.bench.StartUnit(5, kBlankChip));
  const std::string home = m.HomeWithScript("home", 0);
  const std::string tool = home + "/bin/Tessary";
  FILE* f = std::fopen(tool.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  const std::string script = "#!/bin/sh\necho home \"$@\" >> '" + m.bench.Path("ran.txt") + "'\nrm -f '" +
                             m.bench.Port(5) + "'\nexit 0\n";
  std::fwrite(script.data(), 1, script.size(), f);
  std::fclose(f);
  chmod(tool.c_str(), 0755);
  m.WriteJob("Brakken=1\r\n");
  const ProcessResult r = m.Run(home);
  ASSERT_FALSE(r.timedOut) << r.output;
  EXPECT_EQ(r.exitCode, 2) << r.output;
  EXPECT_TRUE(Has(r.output, "Fatal Error: Unable to connect to Varsel unit\r\n")) << r.output;
  EXPECT_EQ(Count(r.output, "COM5 opened\r\n"), 1u) << r.output;
  EXPECT_TRUE(Has(m.Ran(), "home COM5 -l -s")) << m.Ran();
}

// All three scripts exist in every case and only the settings differ, so the line in ran.txt shows
// which setting won. In the last case all three are set and the tool named in the job is taken.
TEST(ManufacturingTest, TheToolIsTakenFromTheJobTheEnvironmentOrTheHomeFolder) {
  struct Case {
    const char* name;
    bool environment;  // VARSELPATH names "env"
    const char* homeKey;  // "VarselHomeDir" names "job" when set
    bool toolKey;         // "TessaryEXE" names the script "given"
    const char* ran;
  };
  const Case cases[] = {
      {"environment over the job", true, "job", false, "env"},
      {"job's home folder", false, "job", false, "job"},
      {"the tool the job names", true, "job", true, "given"},
  };
  for (const Case& c : cases) {
    ManufacturingRun m;
    ASSERT_TRUE(m.bench.StartUnit(5, kBlankChip));
    const std::string env = m.HomeWithScript("env", 3);
    const std::string job = m.HomeWithScript("job", 3);
    m.WriteScript(m.bench.Path("given"), "given", 3);
    std::string lines = "Brakken=1\r\n";
    if (c.homeKey != nullptr) lines += "VarselHomeDir=" + job + "\r\n";
    if (c.toolKey) lines += "TessaryEXE=" + m.bench.Path("given") + "\r\n";
    m.WriteJob(lines);
    const ProcessResult r = m.Run(c.environment ? env : "");
    ASSERT_TRUE(r.started) << c.name;
    // The tool's code ends the run: no fatal error, so no message.
    EXPECT_EQ(r.exitCode, 3) << c.name << "\n" << r.output;
    // Comparing the whole file shows that one script ran, that it ran once, and with which
    // arguments.
    EXPECT_EQ(m.Ran(), std::string(c.ran) + " COM5 -l -s -d -y\n") << c.name;
    EXPECT_TRUE(Has(r.output, "Tessary returned an error: 3\r\n")) << c.name;
    EXPECT_TRUE(Has(r.output, "-- stopped")) << c.name;
    EXPECT_EQ(m.Job(), lines) << c.name;
    EXPECT_TRUE(m.TempIsEmpty()) << c.name;
  }
}

// Both cases name a home folder without a bin in it. In the second, TessaryEXE is set too, and the
// message is about that path, so the home folder is not tried as a fallback.
TEST(ManufacturingTest, AToolThatIsMissingOrCannotRunIsFatal) {
  struct Case {
    const char* name;
    bool toolKey;
    const char* message;
    const char* path;  // in the bench folder
  };
  const Case cases[] = {
      {"no tool in the home folder", false, "Cannot find Tessary in ", "empty/bin"},
      {"the named tool is missing", true, "FAILURE - cannot run Tessary: ", "missing"},
  };
  for (const Case& c : cases) {
    ManufacturingRun m;
    ASSERT_TRUE(m.bench.StartUnit(5, kBlankChip));
    std::filesystem::create_directories(m.bench.Path("empty"));
    std::string lines = "Brakken=1\r\nVarselHomeDir=" + m.bench.Path("empty") + "\r\n";
    if (c.toolKey) lines += "TessaryEXE=" + m.bench.Path("missing") + "\r\n";
    m.WriteJob(lines);
    // The message holds the full path in the bench folder, which changes with the bench, so it is
    // put together here and not in the table.
    const std::string message = c.message + m.bench.Path(c.path);
    const ProcessResult r = m.Run("");
    ASSERT_TRUE(r.started) << c.name;
    EXPECT_EQ(r.exitCode, 2) << c.name << "\n" << r.output;
    EXPECT_TRUE(Has(r.output, "Fatal Error: " + message + "\r\n")) << c.name << "\n" << r.output;
    // A fatal error adds one Message line at the end of the job file and leaves the lines before
    // it as they were.
    EXPECT_EQ(m.Job(), lines + "Message=" + message + "\r\n") << c.name;
    EXPECT_TRUE(m.TempIsEmpty()) << c.name;
  }
}

struct JobCase {
  const char* name;
  std::string scene;
  std::string job;
  std::vector<std::pair<std::string, std::string>> answers;  // prompt, key
  int exitCode;
  std::vector<std::string> shown;  // in this order
  std::vector<std::string> notShown;
  const char* fatal;  // the message the job file gets back, or nullptr
  bool throughJig;    // requests reached the unit through the jig's proxy
  // Requests of a code (4 hex digits) the unit under test took: none (0) or
  // at least one (kSome); and the code of the last one it took.
  std::vector<std::pair<const char*, int>> requests = {};
  const char* lastRequest = nullptr;
  // The unit those requests are of; the unit under test when null.
  const char* requestsOf = nullptr;
};

constexpr int kSome = -1;

// The request lines of one unit in the simulator's record.
std::vector<std::string> RequestsOf(const std::string& record, const std::string& unit) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < record.size()) {
    size_t end = record.find('\n', at);
    if (end == std::string::npos) end = record.size();
    const std::string line = record.substr(at, end - at);
    if (line.size() > unit.size() + 6 && line.compare(line.size() - unit.size() - 6, std::string::npos,
                                                      " unit=" + unit) == 0) {
      lines.push_back(line);
    }
    at = end + 1;
  }
  return lines;
}

// The code field (the sixth) of a record line.
std::string CodeOf(const std::string& line) {
  size_t at = 0;
  for (int field = 0; field < 5; ++field) at = line.find(' ', at) + 1;
  return line.substr(at, line.find(' ', at) - at);
}

constexpr const char* kSuccess = "Success: all operations are complete\r\n";
// A refused update prints this and still exits with 0, as the downgrade row shows, so the exit
// code alone does not tell success from failure.
constexpr const char* kFailure = "\a" "FAILURE: unable to update unit!\r\n";
constexpr const char* kRestart = "restarting unit...\r\n";

const std::vector<JobCase>& Jobs() {
  static const std::vector<JobCase> jobs = {
      {"the unit on the line", Scene(LineRt5(0)), Job(104233, 51), {}, 0,
       {"Looking for UnitType=2 MCUType=5 or 4\r\n", "-- serial number in the unit is empty\r\n",
        "-- manufacturing fields will be updated\r\n", kRestart, kSuccess},
       {"SearchForMatching"}, nullptr, false},
      {"serial number replaced after yes", Scene(LineRt5(104233)), Job(104234, 51),
       {{"(y/n)", "y"}}, 0,
       {"The unit already has serial number 104233, are you sure it should be replaced? (y/n)",
        "-- manufacturing fields will be updated\r\n", kSuccess},
       {}, nullptr, false},
      {"serial number question answered no", Scene(LineRt5(104233)), Job(104234, 51),
       {{"(y/n)", "n"}}, 1,
       {"The unit already has serial number 104233, are you sure it should be replaced? (y/n)"},
       {"will be updated", kSuccess}, nullptr, false},
      {"behind the test jig", Scene(JigWithRd5("608 30 0")), Job(104411, 53), {}, 0,
       {"SearchForMatchingProxyUnit\r\n", "-- found\r\n", "-- varsel software will be updated to 6.09r38\r\n",
        kRestart, kSuccess},
       {"SearchForMatchingRemoteUnit"}, nullptr, true,
       // Behind the proxy every transfer is buffered.
       {{"1039", kSome}, {"1038", kSome}, {"1020", 0}, {"1024", 0}, {"1040", 0}, {"1042", 0}}},
      {"a refused downgrade behind the jig", Scene(JigWithRd5("609 38 7")), Job(104411, 53), {}, 0,
       {"-- found\r\n", "The software cannot be downgraded to 6.09r38\r\n", kFailure},
       {kSuccess, "will be updated"}, nullptr, true, {{"1022", 0}, {"1011", 1}}, "1032"},
      {"a jig before 6.06 is no proxy; its control display is not the job's",
       Scene(JigWithRd5("608 30 0", "605 30 0")), Job(104411, 53), {}, 2,
       {"SearchForMatchingRemoteUnit\r\n", "Checking Varsel Unit: 60\r\n", "-- TestJig control display\r\n"},
       {"SearchForMatchingProxyUnit", "will be updated"}, "Cannot find an RD5 Display", false},
      // The proxy searches that find nothing: the jig's rate is changed for
      // the search and back, and the proxy closed, before the network is
      // searched.
      {"the jig does not open its proxy", Scene(JigWithRd5("608 30 0", "609 38 7", "  fault ignore 0x103E\n")),
       Job(104411, 53), {}, 2, {"SearchForMatchingProxyUnit\r\n", "SearchForMatchingRemoteUnit\r\n"},
       {"-- found\r\n", "will be updated"}, "Cannot find an RD5 Display", false,
       {{"103E", kSome}, {"1030", 0}, {"103C", 0}}, nullptr, "rj5"},
      {"no unit behind the jig", Scene(JigWithRd5("608 30 0", "609 38 7", "", "  mode off\n")), Job(104411, 53),
       {}, 2, {"SearchForMatchingProxyUnit\r\n", "SearchForMatchingRemoteUnit\r\n"},
       {"-- found\r\n", "will be updated"}, "Cannot find an RD5 Display", false,
       {{"103E", 1}, {"103C", 1}, {"1030", 2}, {"103F", 1}}, nullptr, "rj5"},
      {"a transmitter job finds a display behind the jig", Scene(JigWithRd5("608 30 0")), Job(104411, 51), {}, 2,
       {"SearchForMatchingProxyUnit\r\n", "-- found unit ID = F0\r\n", "SearchForMatchingRemoteUnit\r\n"},
       {"-- found\r\n", "will be updated"}, "Cannot find an RT5 TRANSMITTER", true,
       {{"103C", 1}, {"1030", 2}, {"103F", 1}}, nullptr, "rj5"},
      {"the jig refuses the rate change", Scene(JigWithRd5("608 30 0", "609 38 7", "  fault ignore 0x1030\n")),
       Job(104411, 53), {}, 2, {"SearchForMatchingProxyUnit\r\n"}, {"SearchForMatchingRemoteUnit"},
       "Unable to change baud rate", false, {{"103E", 1}, {"103C", 0}}, "1030", "rj5"},
      {"a unit behind the jig in its boot loader",
       Scene(JigWithRd5("608 30 0", "609 38 7", "", "  mode bootloader\n")), Job(104411, 53), {}, 0,
       {"-- found unit (boot loader)\r\n", "-- found\r\n", kRestart, kSuccess}, {"SearchForMatchingRemoteUnit"},
       nullptr, true},
      {"the unit does not answer the fields check", Scene(LineRt5(104233, "608 30 0", "  fault ignore 0x1019\n")),
       Job(104233, 51), {}, 2, {}, {"will be updated"}, "Unable to talk to unit", false,
       {{"1019", kSome}, {"1011", 0}}, "1019"},
      {"on the network", Scene(LineRt5(900003) + NetworkRr5("rr5", 7)), Job(104500, 52), {}, 0,
       {"SearchForMatchingRemoteUnit\r\n", "-- found matching remote unit: 7\r\n",
        "Sending software update to unit...\r\n", kRestart, kSuccess},
       {}, nullptr, false},
      {"the line unit refuses the rate for a network match",
       Scene(LineRt5(900003, "608 30 0", "  fault ignore 0x1030\n") + NetworkRr5("rr5", 7)), Job(104500, 52), {},
       2, {"-- found matching remote unit: 7\r\n"}, {"will be updated", "Sending"}, "Unable to change baud rate",
       false, {{"1030", kSome}, {"1029", 0}}, "1030"},
      // The update is sent at the programming rate; the line unit then
      // refuses the change back: the run stops there, with no restart.
      {"the line unit refuses the rate restore after a network match",
       Scene(LineRt5(900003, "608 30 0", "  fault ignore 0x1030 after 1\n") + NetworkRr5("rr5", 7)), Job(104500, 52),
       {}, 2, {"-- found matching remote unit: 7\r\n", "Sending software update to unit...\r\n"},
       {kRestart, kSuccess, kFailure}, "Unable to change baud rate", false, {{"1030", kSome}}, "1030"},
      {"a network match that cannot take update files",
       Scene(LineRt5(900003) + NetworkRr5("rr5", 7, "  boot 3 13 0x02\n")), Job(104500, 52), {}, 2,
       {"-- found matching remote unit: 7\r\n", "must have boot loader release 14 or later",
        "Cannot update Varsel unit 7\r\n"},
       {"will be updated"}, "Cannot find an RR5 I/O Unit", false},
      {"two matching units on the network",
       Scene(LineRt5(900003) + NetworkRr5("rr5", 7) + NetworkRr5("rr5b", 9)), Job(104500, 52), {}, 2,
       {"-- found matching remote unit: 7\r\n", "Checking Varsel Unit: 9\r\n"},
       {"will be updated"},
       "Found more than one unit that matches the product type, unable to complete update", false},
      {"a unit that does not answer the fields check", Scene(LineRt5(104233, "608 30 0", "  fault ignore 0x1019\n")),
       Job(104233, 51), {}, 2, {}, {"will be updated"}, "Unable to talk to unit", false},
      // The job gets the write's own message back; the unit, left running
      // its flash programmer, is restarted as the run ends.
      {"the first boot loader block refused", Scene(LineRt5(0, "608 30 0", "  fault flashfault 0 0x12\n")),
       Job(104233, 51), {}, 2,
       {"-- varsel boot loader will be updated\r\n",
        "Unit reported hardware failure, cannot write to MCU flash memory. Address=$00000000, Result=12\r\n"},
       {kSuccess, kFailure}, "Unable to write new software", false, {{"1032", 1}}, "1032"},
      {"an unknown product code", Scene(LineRt5(0)), Job(104233, 77), {}, 2, {}, {"will be updated"},
       "Unknown Basic Product code", false},
      {"no serial number", Scene(LineRt5(0)), Job(0, 51), {}, 2, {}, {"Check Unit Type"},
       "Missing SerialNo", false},
      {"a blank chip programmed, then updated", Scene(std::string(kBlankChip) + "  buffersize 8192\n"), Job(104500, 53), {}, 0,
       {"-- programming blank chip with Tessary\r\n", "-- found unit (varsel boot loader)\r\n",
        "-- varsel boot loader will be updated\r\n", kRestart, kSuccess},
       {}, nullptr, false},
      {"test software: the tool's flash programmer", Scene(LineRt5(104233, "608 30 0", "  boot 3 23 0x82\n")),
       Job(104233, 51), {}, 0,
       {"-- loading flash programmer from Tessary\r\n", "-- execute ", " \"-g", ";mcu=4,bootversion=3,bootflags=82",
        "-- updating boot loader because test software is present\r\n", kRestart, kSuccess},
       {}, nullptr, false},
  };
  return jobs;
}

// The parameter is an index into Jobs(), so a new row becomes a test without further changes.
class JobTest : public testing::TestWithParam<size_t> {};

TEST_P(JobTest, RunsToItsEnd) {
  const JobCase& j = Jobs()[GetParam()];
  ManufacturingRun m;
  ASSERT_TRUE(m.bench.StartUnit(5, j.scene));
  const std::string home = m.HomeWithStandIn("home");
  m.WriteJob(j.job);
  ProcessRun run = m.bench.Prepare({"-y", "-d", "-r", "921600", m.bench.Path("job.ini"), "5"},
                                   {{"VARSELPATH", home}, {"TEMP", m.bench.Path("temp")}});
  run.answers = j.answers;
  const ProcessResult r = RunProcess(run);
  ASSERT_TRUE(r.started);
  ASSERT_FALSE(r.timedOut) << r.output;
  EXPECT_EQ(r.exitCode, j.exitCode) << r.output;
  ExpectShownInOrder(r.output, j.shown);
  for (const std::string& line : j.notShown) EXPECT_FALSE(Has(r.output, line)) << line;
  EXPECT_EQ(Has(r.output, "-- stopped"), j.exitCode != 0);
  if (j.fatal != nullptr) {
    EXPECT_TRUE(Has(r.output, std::string("Fatal Error: ") + j.fatal + "\r\n")) << r.output;
    EXPECT_EQ(m.Job(), j.job + "Message=" + j.fatal + "\r\n");
  } else {
    EXPECT_EQ(m.Job(), j.job);
  }
  EXPECT_TRUE(m.TempIsEmpty());
  // Through the jig every request to the unit under test came forwarded.
  EXPECT_EQ(Count(m.bench.Record(), " via=F0:2 unit=rd5") > 0, j.throughJig);
  const std::vector<std::string> taken =
      RequestsOf(m.bench.Record(), j.requestsOf != nullptr ? j.requestsOf : j.throughJig ? "rd5" : "rt5");
  for (const auto& [code, count] : j.requests) {
    size_t n = 0;
    for (const std::string& line : taken) n += CodeOf(line) == code;
    if (count == kSome) {
      EXPECT_GT(n, 0u) << code;
    } else {
      EXPECT_EQ(n, size_t(count)) << code;
    }
  }
  if (j.lastRequest != nullptr) {
    ASSERT_FALSE(taken.empty());
    EXPECT_EQ(CodeOf(taken.back()), j.lastRequest) << m.bench.Record();
  }
}

INSTANTIATE_TEST_SUITE_P(Manufacturing, JobTest, testing::Range<size_t>(0, Jobs().size()),
                         [](const testing::TestParamInfo<size_t>& info) {
                           return TestNameOf(Jobs()[info.param].name);
                         });

}  // namespace
