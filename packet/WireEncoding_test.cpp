#include "packet/WireEncoding.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

struct ByteSink {
  std::vector<uint8_t> bytes;
  OutputChannel channel{[](OutputChannel& c, uint8_t b) {
                          static_cast<std::vector<uint8_t>*>(c.context)->push_back(b);
                        },
                        nullptr};
  ByteSink() { channel.context = &bytes; }
};

// Gives the bytes in order, then zeros, like an exhausted reply.
struct ByteSource {
  std::vector<uint8_t> bytes;
  size_t next = 0;
  InputSource source{[](InputSource& s) -> uint8_t {
                       auto* self = static_cast<ByteSource*>(s.context);
                       return self->next < self->bytes.size() ? self->bytes[self->next++] : 0;
                     },
                     nullptr, 0};
  explicit ByteSource(std::vector<uint8_t> b) : bytes(std::move(b)) { source.context = this; }
};

TEST(WireEncoding, WritersPutMostSignificantByteFirstAndCutWideValues) {
  struct Case {
    void (*write)(OutputChannel&, uint32_t);
    uint32_t value;
    std::vector<uint8_t> expected;
  };
  const Case cases[] = {
      {PutU16, 0x1031, {0x10, 0x31}},
      {PutU8, 300, {0x2C}},
      {PutU32, 1, {0x00, 0x00, 0x00, 0x01}},
      {PutU32, 0xDEADBEEF, {0xDE, 0xAD, 0xBE, 0xEF}},
      {PutU16, 0x12345, {0x23, 0x45}},
  };
  for (const Case& c : cases) {
    ByteSink sink;
    c.write(sink.channel, c.value);
    EXPECT_EQ(sink.bytes, c.expected) << "value " << c.value;
  }
}

TEST(WireEncoding, DoubleTravelsAsItsBitPattern) {
  ByteSink sink;
  PutF64(sink.channel, 1.0);
  EXPECT_EQ(sink.bytes, (std::vector<uint8_t>{0x3F, 0xF0, 0, 0, 0, 0, 0, 0}));

  ByteSource source(sink.bytes);
  double back = 0;
  GetF64(source.source, back);
  EXPECT_EQ(back, 1.0);

  ByteSink odd;
  PutF64(odd.channel, -1234.5e-7);
  ByteSource oddSource(odd.bytes);
  GetF64(oddSource.source, back);
  EXPECT_EQ(back, -1234.5e-7);
}

TEST(WireEncoding, ReadersGiveSignedAndUnsignedFormsOfTheSameBytes) {
  ByteSource source({0xFF, 0xFE, 0xFF, 0xFE, 0x80, 0x80, 0xFF, 0xFF, 0xFF, 0xFF,
                     0x12, 0x34, 0x56, 0x78});
  int16_t s16 = 0;
  uint16_t u16 = 0;
  int8_t s8 = 0;
  uint8_t u8 = 0;
  int32_t s32 = 0;
  uint32_t u32 = 0;
  GetS16(source.source, s16);
  GetU16(source.source, u16);
  GetS8(source.source, s8);
  GetU8(source.source, u8);
  GetS32(source.source, s32);
  GetU32(source.source, u32);
  EXPECT_EQ(s16, -2);
  EXPECT_EQ(u16, 65534);
  EXPECT_EQ(s8, -128);
  EXPECT_EQ(u8, 0x80);
  EXPECT_EQ(s32, -1);
  EXPECT_EQ(u32, 0x12345678u);
}

TEST(WireEncoding, AReaderPastTheEndTakesZeros) {
  ByteSource source({0xAB, 0xCD});
  uint32_t value = 1;
  GetU32(source.source, value);
  EXPECT_EQ(value, 0xABCD0000u);
}

}  // namespace
