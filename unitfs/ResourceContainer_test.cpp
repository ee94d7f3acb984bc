#include "unitfs/ResourceContainer.h"

#include <gtest/gtest.h>

#include "rpc/Progress.h"
#include "unit/Connection.h"
#include "unitfs/FileUnitScript.h"
#include "unitfs/FileUpdate.h"

namespace {

constexpr uint8_t kUnit = 9;

// The catalogue's image and fonts, in container order.
std::vector<ResourceFile> ContainerFiles() {
  std::vector<ResourceFile> files;
  for (ResourceSetId id : {ResourceSetId::image_RD6, ResourceSetId::fonts_RD6}) {
    const ResourceSet& set = CatalogueResourceSet(id);
    files.insert(files.end(), set.files, set.files + set.count);
  }
  return files;
}

class ResourceContainerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartFileTestLink();
    record.mode = modeVarselSoftware;
    record.unitid = kUnit;
    unit.answerFileRequests = true;
    unit.Install();
  }
  void TearDown() override { StopScriptedLink(); }

  UnitRecord record;
  FileUnit unit;
  ChannelCapture debug{Debug};
  ChannelCapture message{Message};
  ChannelCapture screen{Screen};
};

// Walks the entries of a plain container; they must be the catalogue's
// files with their CRCs, then the end mark.
void ExpectCatalogueEntries(const std::vector<uint8_t>& container) {
  size_t at = 0;
  for (const ResourceFile& file : ContainerFiles()) {
    ASSERT_LE(at + 8 + file.image.length, container.size());
    EXPECT_EQ(BigEndian16(container, at), file.fileNumber);
    ASSERT_EQ(BigEndian32(container, at + 2), file.image.length);
    EXPECT_TRUE(std::equal(file.image.bytes, file.image.bytes + file.image.length,
                           container.begin() + static_cast<long>(at + 6)));
    const uint16_t crc = Crc16Modbus(file.image.bytes, file.image.length);
    EXPECT_EQ(container[at + 6 + file.image.length], crc & 0xFF);
    EXPECT_EQ(container[at + 7 + file.image.length], crc >> 8);
    at += file.image.length + 8;
  }
  EXPECT_EQ(container.size(), at + 2);
  EXPECT_EQ(container[at], 0);
  EXPECT_EQ(container[at + 1], 0);
}

TEST_F(ResourceContainerTest, UnitCopyIsTheInvertedContainer) {
  unit.drive = kResourceContainerDrive;
  unit.file = 0;
  ASSERT_EQ(BuildResourceContainer(record, false), ContainerWrite::kWritten);
  const std::vector<ResourceFile> files = ContainerFiles();
  ASSERT_EQ(files.size(), 18u);
  size_t expectedLength = 2;
  for (const ResourceFile& f : files) expectedLength += f.image.length + 8;
  ASSERT_EQ(unit.contents.size(), expectedLength);
  std::vector<uint8_t> plain = unit.contents;
  InvertBytes(plain.data(), static_cast<uint32_t>(plain.size()));
  ExpectCatalogueEntries(plain);
  EXPECT_TRUE(debug.Has("-- font file: $01C0("));
  EXPECT_FALSE(debug.Has("-- font file: $0100("));

  // Found up to date the next time: nothing is written.
  unit.requests.clear();
  EXPECT_EQ(BuildResourceContainer(record, false), ContainerWrite::kUpToDate);
  EXPECT_EQ(std::count(unit.requests.begin(), unit.requests.end(), rpcCreateFile), 0);
}

TEST_F(ResourceContainerTest, UpdateFileFormIsPlainAsFile104) {
  unit.drive = kResourceDrive;
  unit.file = kResourceContainerUpdateFile;
  ASSERT_EQ(BuildResourceContainer(record, true), ContainerWrite::kWritten);
  ExpectCatalogueEntries(unit.contents);
  // The comparison is still with the unit's own copy on drive B1.
  EXPECT_TRUE(debug.Has("RPC: GetFileAttributes FileNo=0000 DriveNo=B1 in Unit 9\r\n"));
}

// The caller decides what a refused container means for the run: here it
// only answers, and nothing of it is kept in the unit.
TEST_F(ResourceContainerTest, RefusedWriteAnswersFailed) {
  for (const bool updateFileForm : {false, true}) {
    SCOPED_TRACE(updateFileForm ? "update file" : "unit copy");
    unit.drive = updateFileForm ? kResourceDrive : kResourceContainerDrive;
    unit.file = updateFileForm ? kResourceContainerUpdateFile : 0;
    unit.createResult = 3;
    EXPECT_EQ(BuildResourceContainer(record, updateFileForm), ContainerWrite::kFailed);
    EXPECT_TRUE(unit.contents.empty());
  }
}

TEST(ContainerBuilderTest, EntriesStopAtTheCapacityAndTheEndMarkNeedsTwoBytes) {
  const uint8_t data[5] = {1, 2, 3, 4, 5};
  const ResourceFile file{{data, 5}, 0x1C3};
  struct Case {
    uint32_t capacity;
    bool fits;
    uint32_t used;  // after the end mark
  } cases[] = {
      {12, false, 2},  // 13 bytes needed
      {13, true, 13},  // no room left for the end mark
      {14, true, 13},  // one byte left: still none
      {15, true, 15},
  };
  for (const Case& c : cases) {
    uint8_t buffer[32] = {};
    ContainerBuilder builder{buffer, c.capacity, 0};
    EXPECT_EQ(AppendContainerEntry(builder, file), c.fits) << c.capacity;
    EndContainer(builder);
    EXPECT_EQ(builder.used, c.used) << c.capacity;
    EXPECT_LE(builder.used, c.capacity);
  }
}

}  // namespace
