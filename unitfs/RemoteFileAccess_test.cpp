#include "unitfs/RemoteFileAccess.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include "config/AARecord.h"
#include "unitfs/FileUnitScript.h"

namespace {

constexpr uint8_t kUnit = 3;
constexpr uint8_t kDrive = 1;
constexpr uint16_t kFile = 0x10F;

std::vector<uint8_t> Reply(uint16_t code, std::vector<uint8_t> fields, uint8_t address = kUnit,
                           uint8_t function = 0x45) {
  std::vector<uint8_t> b = {address, function, static_cast<uint8_t>(code >> 8),
                            static_cast<uint8_t>(code)};
  b.insert(b.end(), fields.begin(), fields.end());
  return WithCrc(b);
}

class RemoteFileAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartScriptedLink();
    ResetFileWindow();
    Settings().debugMode = true;
  }
  void TearDown() override { StopScriptedLink(); }

  size_t Writes() const { return Scripted().writes.size(); }

  ChannelCapture debug{Debug};
  ChannelCapture detail{Detail};
};

TEST_F(RemoteFileAccessTest, OpenSendsTheFileAndStartsReading) {
  Expect(RpcFrame(kUnit, rpcOpenFile, {0x01, 0x01, 0x0F}),
         Reply(rpcOpenFile, {0x01, 0x01, 0x0F, 0x00}));
  Window().nextReadOffset = 999;
  Window().writeOpen = true;
  uint8_t result = 0xEE;
  ASSERT_TRUE(OpenFile(kUnit, kDrive, kFile, false, result));
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(Window().readOpen);
  EXPECT_FALSE(Window().writeOpen);
  EXPECT_EQ(Window().nextReadOffset, 0u);
  EXPECT_TRUE(debug.Has("-- remote file access window size = 8\r\n"
                        "RPC: OpenFile FileNo=010F DriveNo=01 in Unit 3\r\n"));
  EXPECT_TRUE(debug.Has("COMPLETE: Result=00\r\n"));
}

TEST_F(RemoteFileAccessTest, CreateKeepsTheReadOffsetAndStartsWriting) {
  Expect(RpcFrame(kUnit, rpcCreateFile, {0x01, 0x20, 0x05}),
         Reply(rpcCreateFile, {0x01, 0x20, 0x05, 0x07}));
  Window().nextReadOffset = 640;
  uint8_t result = 0;
  ASSERT_TRUE(CreateFile(kUnit, kDrive, 0x2005, true, result));
  EXPECT_EQ(result, 7);  // the refusal is the caller's to judge
  EXPECT_TRUE(Window().writeOpen);
  EXPECT_TRUE(Window().hFormAllowed);
  EXPECT_EQ(Window().nextReadOffset, 640u);
}

TEST_F(RemoteFileAccessTest, SilentUnitCostsEightAttemptsAndLeavesTheWindow) {
  Window().readOpen = false;
  Window().writeOpen = true;
  uint8_t result = 0;
  EXPECT_FALSE(OpenFile(kUnit, kDrive, kFile, false, result));
  EXPECT_EQ(Writes(), 8u);
  EXPECT_FALSE(Window().readOpen);
  EXPECT_TRUE(Window().writeOpen);
}

// Replies that must not be taken for the answer to OpenFile of 010F on
// drive 1 at unit 3.
struct RejectedReply {
  const char* name;
  std::vector<uint8_t> reply;
};

class EchoRejectionTest : public RemoteFileAccessTest,
                          public ::testing::WithParamInterface<RejectedReply> {};

TEST_P(EchoRejectionTest, CostsAnAttempt) {
  Expect({}, GetParam().reply);
  Expect({}, GetParam().reply);
  Expect({}, Reply(rpcOpenFile, {0x01, 0x01, 0x0F, 0x00}));
  uint8_t result = 0;
  ASSERT_TRUE(OpenFile(kUnit, kDrive, kFile, false, result));
  EXPECT_EQ(Writes(), 3u);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, EchoRejectionTest,
    ::testing::Values(
        RejectedReply{"OtherDrive", Reply(rpcOpenFile, {0x02, 0x01, 0x0F, 0x00})},
        RejectedReply{"OtherFile", Reply(rpcOpenFile, {0x01, 0x01, 0x10, 0x00})},
        RejectedReply{"OtherUnit", Reply(rpcOpenFile, {0x01, 0x01, 0x0F, 0x00}, 4)},
        RejectedReply{"OtherCode", Reply(rpcCreateFile, {0x01, 0x01, 0x0F, 0x00})},
        RejectedReply{"OtherFunction", Reply(rpcOpenFile, {0x01, 0x01, 0x0F, 0x00}, kUnit, 0x46)},
        RejectedReply{"TooLong", Reply(rpcOpenFile, {0x01, 0x01, 0x0F, 0x00, 0x00})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RemoteFileAccessTest, ReadBlockTakesWhatTheUnitSent) {
  std::vector<uint8_t> data(44);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(0xA0 + i);
  std::vector<uint8_t> fields = {0x01, 0x01, 0x0F, 0x00, 0x00, 0x01, 0x00, 44};
  fields.insert(fields.end(), data.begin(), data.end());
  Expect(RpcFrame(kUnit, rpcReadFileBlock, {0x01, 0x01, 0x0F, 0x00, 0x00, 0x01, 0x00, 128}),
         Reply(rpcReadFileBlock, fields));
  uint8_t buffer[128] = {};
  uint8_t count = 128;
  ASSERT_TRUE(ReadFileBlock(kUnit, kDrive, kFile, 256, count, buffer));
  EXPECT_EQ(count, 44);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), buffer));
}

TEST_F(RemoteFileAccessTest, ReadBlockRejectsMoreThanAskedAndWrongOffset) {
  std::vector<uint8_t> tooMany = {0x01, 0x01, 0x0F, 0x00, 0x00, 0x00, 0x00, 5, 1, 2, 3, 4, 5};
  std::vector<uint8_t> wrongOffset = {0x01, 0x01, 0x0F, 0x00, 0x00, 0x00, 0x80, 4, 1, 2, 3, 4};
  std::vector<uint8_t> good = {0x01, 0x01, 0x0F, 0x00, 0x00, 0x00, 0x00, 4, 1, 2, 3, 4};
  Expect({}, Reply(rpcReadFileBlock, tooMany));
  Expect({}, Reply(rpcReadFileBlock, wrongOffset));
  Expect({}, Reply(rpcReadFileBlock, good));
  uint8_t buffer[4] = {};
  uint8_t count = 4;
  ASSERT_TRUE(ReadFileBlock(kUnit, kDrive, kFile, 0, count, buffer));
  EXPECT_EQ(Writes(), 3u);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(buffer[3], 4);
}

TEST_F(RemoteFileAccessTest, AttributesCarryChecksumsAndProperties) {
  std::vector<uint8_t> fields = {0x01, 0x01, 0x0F, 0x00, 0x00, 0x00, 0x01, 0x2C};
  for (uint8_t k = 1; k <= 4; ++k) fields.insert(fields.end(), {0x12, 0x34, 0x56, k});
  fields.insert(fields.end(), {4, 0x01, 0x42, 0xBE, 0xEF});
  Expect(RpcFrame(kUnit, rpcGetFileAttributes, {0x01, 0x01, 0x0F, 0x00, 0x00, 0x01, 0x2C}),
         Reply(rpcGetFileAttributes, fields));
  FileAttributes attributes;
  uint8_t result = 9;
  ASSERT_TRUE(GetFileAttributes(kUnit, kDrive, kFile, 300, result, attributes));
  EXPECT_EQ(result, 0);
  EXPECT_EQ(attributes.FileSize, 300);
  EXPECT_EQ(attributes.Checksum4, 0x12345604u);
  EXPECT_EQ(GetUnsignedAA(attributes.properties, kAAKeyFileCrc), 0xBEEFu);
  EXPECT_TRUE(debug.Has("COMPLETE: Result=00 FileSize=300 Checksum1=12345601 Checksum2=12345602"
                        " Checksum3=12345603 Checksum4=12345604\r\nProperties Length=4\r\n"));
}

TEST_F(RemoteFileAccessTest, AttributesWithoutPropertiesAreEmpty) {
  std::vector<uint8_t> fields(25, 0);
  fields[0] = 0x01;
  fields[1] = 0x01;
  fields[2] = 0x0F;
  Expect({}, Reply(rpcGetFileAttributes, fields));
  FileAttributes attributes;
  attributes.properties = "old";
  uint8_t result = 0;
  ASSERT_TRUE(GetFileAttributes(kUnit, kDrive, kFile, 0, result, attributes));
  EXPECT_EQ(attributes.properties.Length(), 0);
  EXPECT_TRUE(debug.Has("Properties Length=0\r\n"));
}

TEST_F(RemoteFileAccessTest, PutPropertiesSendsTheRecord) {
  DynamicString properties;
  SetUnsignedAA(properties, kAAKeyFileCrc, 0x1234);
  Expect(RpcFrame(kUnit, rpcPutFileProperties, {0x01, 0x01, 0x0F, 4, 0x01, 0x42, 0x12, 0x34}),
         Reply(rpcPutFileProperties, {0x01, 0x01, 0x0F, 0x00}));
  ASSERT_TRUE(PutFilePropertiesRemote(kUnit, kDrive, kFile, properties));
  EXPECT_TRUE(detail.Has("PutFilePropertiesRemote Length=4\r\n"));
  EXPECT_TRUE(detail.Has("OK - Result=00\r\n"));
}

void ScreenToStderr(const uint8_t* bytes, int count) {
  ssize_t ignored = write(2, bytes, static_cast<size_t>(count));
  (void)ignored;
}

TEST_F(RemoteFileAccessTest, PropertiesOf240BytesStopTheProgram) {
  std::string big(240, 'x');
  DynamicString properties = StringFromChars(big.data(), 240);
  EXPECT_EXIT(
      {
        SetConsoleWriter(ScreenToStderr);
        PutFilePropertiesRemote(kUnit, kDrive, kFile, properties);
      },
      ::testing::ExitedWithCode(1), "Assert Failed:RemoteFileAccess:620");
}

TEST_F(RemoteFileAccessTest, CloseAfterFailedDrainStillClosesButFails) {
  // Every window frame is lost; the close request is answered.
  Scripted().responder = [](const ScriptBytes& raw) -> ScriptBytes {
    SentFrame frame = DecodeWrite(raw);
    if (frame.bytes.size() > 1 && frame.bytes[1] == 0x45)
      return Reply(rpcCloseFile, {0x01, 0x01, 0x0F, 0x00});
    return {};
  };
  StartWindowWrite(false);
  uint8_t result = 0;
  const uint8_t bytes[4] = {1, 2, 3, 4};
  ASSERT_TRUE(WriteFileRemote(kUnit, kDrive, kFile, 0, 4, bytes, result));
  EXPECT_FALSE(CloseFile(kUnit, kDrive, kFile, result));
  EXPECT_TRUE(debug.Has("OverlappedWriteFinish failed\r\n"));
  EXPECT_TRUE(debug.Has("RPC: CloseFile FileNo=010F DriveNo=01 in Unit 3\r\n"));
  EXPECT_TRUE(debug.Has("COMPLETE: Result=00\r\n"));
  EXPECT_FALSE(Window().writeOpen);
}

TEST_F(RemoteFileAccessTest, CloseAfterReadingDrainsAndSucceeds) {
  FileUnit unit;
  unit.contents = std::vector<uint8_t>(300, 0x5A);
  Scripted().responder = [&unit](const ScriptBytes& raw) -> ScriptBytes {
    SentFrame frame = DecodeWrite(raw);
    if (frame.bytes.size() > 1 && frame.bytes[1] == 0x45) {
      const uint16_t code = static_cast<uint16_t>(frame.bytes[2] << 8 | frame.bytes[3]);
      return Reply(code, {0x01, 0x01, 0x0F, 0x00});
    }
    return unit.Answer(raw);
  };
  uint8_t result = 0;
  ASSERT_TRUE(OpenFile(kUnit, kDrive, kFile, false, result));
  uint8_t piece[kPieceSize];
  uint8_t count = kPieceSize;
  ASSERT_TRUE(ReadFileRemoteOverlapped(kUnit, kDrive, kFile, 0, count, piece));
  EXPECT_TRUE(CloseFile(kUnit, kDrive, kFile, result));
  EXPECT_EQ(Window().head, Window().tail);
  EXPECT_FALSE(Window().readOpen);
}

}  // namespace
