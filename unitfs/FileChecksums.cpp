/*
 * Computes the two file checksums in plain 32-bit unsigned arithmetic, where overflow of the block
 * sums simply wraps; neither function keeps state between calls, and an empty input is never read.
 */
#include "unitfs/FileChecksums.h"

namespace {

constexpr size_t kBlockBytes = 256;
// Bytes between folds: the sums cannot pass 32 bits before the next fold.
constexpr uint32_t kFoldInterval = 718;

uint32_t RotateRight1(uint32_t v) { return (v >> 1) | (v << 31); }

uint32_t LittleEndianWord(const uint8_t* b) {
  return uint32_t{b[0]} | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) |
         (uint32_t{b[3]} << 24);
}

// j counts words, so a block is 16 rounds of four. Each XOR sum rotates twice a round, 32 times a
// block, and its two words must go in in this order.
void AddBlock(FileChecksumSet& s, const uint8_t* block) {
  for (size_t j = 0; j < kBlockBytes / 4; j += 4) {
    const uint32_t w0 = LittleEndianWord(block + 4 * j);
    const uint32_t w1 = LittleEndianWord(block + 4 * j + 4);
    const uint32_t w2 = LittleEndianWord(block + 4 * j + 8);
    const uint32_t w3 = LittleEndianWord(block + 4 * j + 12);
    s.c1 += w0 + w2;
    s.c4 += w1 + w3;
    s.c2 = w3 ^ RotateRight1(w0 ^ RotateRight1(s.c2));
    s.c3 = w2 ^ RotateRight1(w1 ^ RotateRight1(s.c3));
  }
}

// One fold can leave a carry: 0x1FFFF gives 0x10000, and only a second fold gives 1. Hence the
// double fold at the end.
uint32_t Fold(uint32_t s) { return (s & 0xFFFF) + (s >> 16); }

}  // namespace

FileChecksumSet FileChecksums(const uint8_t* bytes, size_t length) {
  FileChecksumSet sums;
  size_t at = 0;
  for (; at + kBlockBytes <= length; at += kBlockBytes) AddBlock(sums, bytes + at);
  if (at < length) {
    uint8_t last[kBlockBytes] = {};
    for (size_t i = 0; at + i < length; ++i) last[i] = bytes[at + i];
    AddBlock(sums, last);
  }
  return sums;
}

uint32_t UpdateChecksum(const uint8_t* bytes, size_t length) {
  uint32_t s0 = 0xFFFF;
  uint32_t s1 = 0xFFFF;
  size_t at = 0;
  while (at < length) {
    const size_t run = length - at < kFoldInterval ? length - at : kFoldInterval;
    // Drops the odd byte: a run of 717 covers 716 here. Full runs are even, so only the last run
    // can be odd.
    const size_t end = at + (run & ~size_t{1});
    for (; at < end; at += 2) {
      s0 += (uint32_t{bytes[at]} << 8) + bytes[at + 1];
      s1 += s0;
    }
    if (run == kFoldInterval) {
      s0 = Fold(s0);
      s1 = Fold(s1);
    } else if (run & 1) {
      // A last odd byte is the high half of a word.
      s0 += uint32_t{bytes[at++]} << 8;
      s1 += s0;
    }
  }
  s0 = Fold(Fold(s0));
  s1 = Fold(Fold(s1));
  return (s1 << 16) | (s0 & 0xFFFF);
}
