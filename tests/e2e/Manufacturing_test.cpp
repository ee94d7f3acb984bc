// Manufacturing runs: a parameter file with "Brakken=1" against the unit
// simulator, with the stand-in boot tool (or small scripts in its place)
// found through VARSELPATH, "VarselHomeDir" or "TessaryEXE".
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/SimulatorBench.h"

namespace {

constexpr char kBlankChip[] = "unit chip\n  card 647\n  circuit 6\n  mode blank\n  boot 4 23 0x02\n";

bool Has(const std::string& text, const std::string& piece) {
  return text.find(piece) != std::string::npos;
}

// A bench with a job file, a TEMP folder and home folders for the tool.
class ManufacturingRun {
 public:
  ManufacturingRun() {
    std::filesystem::create_directories(bench.Path("temp"));
  }

  std::string Job() const { return bench.File("", "job.ini"); }
  void WriteJob(const std::string& lines) const { Write(bench.Path("job.ini"), lines); }

  // A home folder whose bin holds the real stand-in tool.
  std::string HomeWithStandIn(const std::string& name) const {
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
  void WriteScript(const std::string& path, const std::string& name, int code) const {
    Write(path, "#!/bin/sh\necho " + name + " \"$@\" >> '" + bench.Path("ran.txt") + "'\nexit " +
                    std::to_string(code) + "\n");
    chmod(path.c_str(), 0755);
  }
  std::string Ran() const { return bench.File("", "ran.txt"); }

  ProcessResult Run(const std::string& varselPath = "") const {
    return bench.Run({"-y", "-d", bench.Path("job.ini"), "5"},
                     {{"VARSELPATH", varselPath}, {"TEMP", bench.Path("temp")}});
  }
  bool TempIsEmpty() const { return bench.FileNames("temp").empty(); }

  SimulatorBench bench;

 private:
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
    EXPECT_EQ(m.Ran(), std::string(c.ran) + " COM5 -l -s -d -y\n") << c.name;
    EXPECT_TRUE(Has(r.output, "Tessary returned an error: 3\r\n")) << c.name;
    EXPECT_TRUE(Has(r.output, "-- stopped")) << c.name;
    EXPECT_EQ(m.Job(), lines) << c.name;
    EXPECT_TRUE(m.TempIsEmpty()) << c.name;
  }
}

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
    const std::string message = c.message + m.bench.Path(c.path);
    const ProcessResult r = m.Run("");
    ASSERT_TRUE(r.started) << c.name;
    EXPECT_EQ(r.exitCode, 2) << c.name << "\n" << r.output;
    EXPECT_TRUE(Has(r.output, "Fatal Error: " + message + "\r\n")) << c.name << "\n" << r.output;
    EXPECT_EQ(m.Job(), lines + "Message=" + message + "\r\n") << c.name;
    EXPECT_TRUE(m.TempIsEmpty()) << c.name;
  }
}

}  // namespace
