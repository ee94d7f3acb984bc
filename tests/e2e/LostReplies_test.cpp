// Runs on a line that loses replies the unit sent after carrying the
// request out: each request kind with its reply lost once, then a line that
// loses a share of all replies or of their bytes. The run must end as on a
// clean line and leave the units holding exactly what was sent: the
// simulated units report the sums of what they really hold, so a second
// run that finds them current checks that byte for byte. And the unit on
// the line that lists more network units than can be taken: the run says
// so and never reports success over it.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/DemoNetwork.h"
#include "tests/e2e/ManufacturingScenes.h"
#include "tests/e2e/OutputChecks.h"
#include "tests/e2e/SimulatorBench.h"

namespace {

bool Has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

size_t Count(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

// Requests of a code (4 hex digits) in the simulator's record.
size_t Requests(const std::string& record, const std::string& code) { return Count(record, " 45 " + code + " "); }

constexpr const char* kSuccess = "Success: all operations are complete\r\n";
constexpr const char* kSomeNotUpdated = "Complete: some units could not be updated\r\n";
constexpr const char* kKept = "-- varsel software is already the correct version\r\n";

const std::vector<std::string> kOptions = {"-y", "-r", "921600", "3"};

// An RD5 display with software 5.50 alone on the line: flash programmer,
// boot loader, software and backup fields through the boot loader, its file
// volume erased and its language files written through the programmer.
std::string OldRd5Scene() {
  return "manifest " QUILLON_IMAGE_MANIFEST
         "\nunit rd5\n  card 647\n  circuit 4\n  product 53\n  software 550 3 0\n  serial 104411\n"
         "  unitflags 0x01\n  boot 3 23 0x02\n  address 0xF0\n  baud 19200\n  bootbaud 9600\n"
         "  buffersize 8192\n  restart 50\n";
}

enum class Road { kNetwork, kSingleUnit, kManufacturing };

// The manufacturing job: an RT5 on the line with old software and no serial
// number gets its serial number, manufacturing fields and software.
const std::string kJob = manufacturing::Job(104233, 51);

std::string SceneOf(Road road) {
  switch (road) {
    case Road::kNetwork: return DemoNetworkScene();
    case Road::kSingleUnit: return OldRd5Scene();
    case Road::kManufacturing: break;
  }
  return manufacturing::Scene(manufacturing::LineRt5(0, "606 35 0"));
}

// Runs the road's update; a manufacturing run gets a fresh job file.
ProcessResult RunOn(Road road, const SimulatorBench& bench) {
  if (road != Road::kManufacturing) return bench.Run(kOptions);
  const std::string job = bench.Path("job.ini");
  FILE* f = std::fopen(job.c_str(), "wb");
  if (f == nullptr) return {};
  std::fwrite(kJob.data(), 1, kJob.size(), f);
  std::fclose(f);
  return bench.Run({"-y", "-d", "-r", "921600", job, "3"}, {{"TEMP", bench.Path()}});
}

// How a run on the road ends, and what a second run shows when the first
// left every unit holding what it should.
void ExpectEndedAsOnACleanLine(Road road, const SimulatorBench& bench, const ProcessResult& r) {
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_FALSE(Has(r.output, "Fatal Error")) << r.output;
  if (road == Road::kNetwork) {
    ExpectShownInOrder(r.output, {"Varsel Unit: 3 updated\r\n", "Varsel Unit: 5 updated\r\n",
                                  "Unable to update Varsel Unit: 9\r\n", kSomeNotUpdated});
  } else {
    EXPECT_TRUE(Has(r.output, kSuccess)) << r.output;
  }
  // A run that ends well writes no Message= back.
  if (road == Road::kManufacturing) {
    EXPECT_EQ(bench.File("", "job.ini"), kJob);
  }
}

void ExpectFoundCurrent(Road road, const SimulatorBench& bench) {
  // Units restarted all at once apply their update files first.
  if (Requests(bench.Record(), "1018") > 0) std::this_thread::sleep_for(std::chrono::seconds(2));
  const ProcessResult again = RunOn(road, bench);
  ASSERT_FALSE(again.timedOut);
  EXPECT_EQ(again.exitCode, 0) << again.output;
  EXPECT_EQ(Count(again.output, kKept), road == Road::kNetwork ? 2u : 1u) << again.output;
  if (road == Road::kManufacturing) {
    // The unit's serial number stays empty, so a job run again always
    // writes its boot loader and fields; the unit holds the fields already.
    EXPECT_TRUE(Has(again.output, "-- manufacturing fields in unit are correct (no update needed)\r\n"))
        << again.output;
    EXPECT_FALSE(Has(again.output, "-- varsel software will be updated")) << again.output;
  } else {
    EXPECT_FALSE(Has(again.output, "will be updated")) << again.output;
  }
  EXPECT_FALSE(Has(again.output, "Updating Varsel file")) << again.output;
  EXPECT_FALSE(Has(again.output, "Sending")) << again.output;
}

// Whether the record shows a request of the code whose reply was lost.
bool ReplyLost(const std::string& record, const std::string& code) {
  for (size_t at = record.find(" 45 " + code + " "); at != std::string::npos;
       at = record.find(" 45 " + code + " ", at + 1)) {
    const size_t end = record.find('\n', at);
    if (record.substr(at, end - at).find(" lost ") != std::string::npos) return true;
  }
  return false;
}

struct LostReply {
  const char* name;
  Road road;
  const char* code;
};

const std::vector<LostReply>& LostReplies() {
  static const std::vector<LostReply> rows = {
      {"network list", Road::kNetwork, "1017"},
      {"network rate change", Road::kNetwork, "1030"},
      {"network create", Road::kNetwork, "1029"},
      {"network put properties", Road::kNetwork, "102B"},
      {"network close", Road::kNetwork, "102C"},
      {"network file attributes", Road::kNetwork, "102F"},
      {"network restart", Road::kNetwork, "1018"},
      {"boot loader entry", Road::kSingleUnit, "1011"},
      {"start of the flash programmer", Road::kSingleUnit, "1022"},
      {"erase range", Road::kSingleUnit, "1035"},
      {"flash write", Road::kSingleUnit, "1042"},
      {"backup fields write", Road::kSingleUnit, "1050"},
      {"manufacturing fields kept", Road::kSingleUnit, "1053"},
      {"file volume erase", Road::kSingleUnit, "1036"},
      {"programmer create", Road::kSingleUnit, "1029"},
      {"programmer put properties", Road::kSingleUnit, "102B"},
      {"programmer close", Road::kSingleUnit, "102C"},
      {"reset", Road::kSingleUnit, "1032"},
      {"manufacturing fields check", Road::kManufacturing, "1019"},
      {"manufacturing fields update", Road::kManufacturing, "1052"},
  };
  return rows;
}

class LostReplyTest : public testing::TestWithParam<size_t> {};

// The unit carries the request out and its reply is lost: the request
// goes again and the run ends as on a clean line.
TEST_P(LostReplyTest, RunEndsAsOnACleanLineAndTheUnitsHoldWhatWasSent) {
  const LostReply& row = LostReplies()[GetParam()];
  SCOPED_TRACE(row.name);
  SimulatorBench bench;
  ASSERT_TRUE(bench.StartUnit(3, SceneOf(row.road), {"--fault", std::string("lose 0x") + row.code + " 1"}));
  const ProcessResult r = RunOn(row.road, bench);
  ASSERT_TRUE(r.started);
  ASSERT_FALSE(r.timedOut) << r.output;
  ExpectEndedAsOnACleanLine(row.road, bench, r);
  EXPECT_TRUE(ReplyLost(bench.Record(), row.code)) << bench.Record();
  ExpectFoundCurrent(row.road, bench);
}

INSTANTIATE_TEST_SUITE_P(LostReplies, LostReplyTest, testing::Range<size_t>(0, LostReplies().size()),
                         [](const testing::TestParamInfo<size_t>& info) {
                           return TestNameOf(LostReplies()[info.param].name);
                         });

struct LossyLine {
  const char* name;
  const char* fault;
  uint32_t seed;
};

class LossyLineTest : public testing::TestWithParam<LossyLine> {};

// The network update on a line that loses a share of the replies or of
// their bytes goes through in one run.
TEST_P(LossyLineTest, NetworkUpdateGoesThroughByteExact) {
  const LossyLine& line = GetParam();
  SimulatorBench bench;
  ASSERT_TRUE(bench.StartUnit(3, DemoNetworkScene(), {"--seed", std::to_string(line.seed), "--fault", line.fault}));
  const ProcessResult r = bench.Run(kOptions);
  ASSERT_TRUE(r.started);
  ASSERT_FALSE(r.timedOut) << r.output;
  ExpectEndedAsOnACleanLine(Road::kNetwork, bench, r);
  ExpectFoundCurrent(Road::kNetwork, bench);
}

INSTANTIATE_TEST_SUITE_P(LostReplies, LossyLineTest,
                         testing::Values(LossyLine{"FivePercentOfRepliesLost", "dropreply 0.05", 7},
                                         LossyLine{"TwoPercentOfReplyBytesLost", "dropbyte 0.02", 7}),
                         [](const testing::TestParamInfo<LossyLine>& info) { return std::string(info.param.name); });

// An RT5 on the line whose network lists `units` units.
std::string CrowdedNetwork(int units) {
  std::string scene = "manifest " QUILLON_IMAGE_MANIFEST
                      "\nunit rt5\n  card 648\n  circuit 6\n  product 61\n  software 606 35 0\n"
                      "  serial 104233\n  unitflags 0x01\n  info \"RT5 line 3\"\n  boot 3 23 0x02\n"
                      "  modbus 5\n  address 0xF0\n  baud 19200\n  bootbaud 9600\n  buffersize 8192\n";
  for (int i = 0; i < units; ++i) {
    const std::string address = std::to_string(10 + i);
    scene += "unit u" + address + "\n  network rt5\n  card 649\n  circuit 3\n  modbus " + address +
             "\n  address " + address + "\n";
  }
  return scene;
}

struct CrowdedCase {
  const char* name;
  int units;
  std::vector<std::string> options;
  int exitCode;
  std::vector<std::string> shown;
};

class CrowdedNetworkTest : public testing::TestWithParam<CrowdedCase> {};

TEST_P(CrowdedNetworkTest, ListIsRefusedWithItsReasonAndNothingIsCalledDone) {
  const CrowdedCase& c = GetParam();
  SimulatorBench bench;
  ASSERT_TRUE(bench.StartUnit(3, CrowdedNetwork(c.units)));
  std::vector<std::string> options = c.options;
  options.push_back("3");
  const ProcessResult r = bench.Run(options);
  ASSERT_TRUE(r.started);
  ASSERT_FALSE(r.timedOut) << r.output;
  EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
  ExpectShownInOrder(r.output, c.shown);
  EXPECT_EQ(Has(r.output, "-- stopped"), c.exitCode != 0) << r.output;
  EXPECT_EQ(Has(r.output, "the list was refused"), c.units > 32) << r.output;
  for (const char* never : {kSuccess, kSomeNotUpdated, "will be updated", "Updating Varsel file", "Uploading"}) {
    EXPECT_FALSE(Has(r.output, never)) << never << "\n" << r.output;
  }
}

std::string Refused(int units) {
  return "The unit on the line lists " + std::to_string(units) +
         " network units, more than the 32 Quillon can take: the list was refused\r\n";
}

INSTANTIATE_TEST_SUITE_P(
    LostReplies, CrowdedNetworkTest,
    testing::Values(
        CrowdedCase{"UpdateOf40", 40, {"-y", "-r", "921600"}, 1,
                    {Refused(40), "Fatal Error: Failed to list remote units\r\n"}},
        CrowdedCase{"LogsOf33", 33, {"-y", "-x", "-r", "921600"}, 1,
                    {Refused(33), "Fatal Error: Failed to list remote units\r\n"}},
        CrowdedCase{"InterrogationOf40", 40, {"-i"}, 0, {"RT5 line 3", Refused(40)}},
        // 32 fit: the list is taken and the network road goes on.
        CrowdedCase{"InterrogationOf32", 32, {"-i"}, 0, {"Varsel Unit(s) found: 10 11 12"}}),
    [](const testing::TestParamInfo<CrowdedCase>& info) { return std::string(info.param.name); });

}  // namespace
