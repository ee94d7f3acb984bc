// Big-endian field writers and readers over any byte sink or source: the
// request being composed, a received reply, a small byte array or a file.
#pragma once

#include <cstdint>

#include "runtime/Input.h"
#include "runtime/OutputChannel.h"

// Each writer puts the value's bytes most significant first; a value wider
// than the field keeps only its low bits.
void PutU8(OutputChannel& sink, uint32_t value);
void PutU16(OutputChannel& sink, uint32_t value);
void PutU32(OutputChannel& sink, uint32_t value);
// The IEEE 754 bit pattern: high 32-bit word, then the low one.
void PutF64(OutputChannel& sink, double value);

// Each reader takes exactly its width of bytes from the source, whatever
// they are: a reader never fails.
void GetU8(InputSource& source, uint8_t& value);
void GetS8(InputSource& source, int8_t& value);
void GetU16(InputSource& source, uint16_t& value);
void GetS16(InputSource& source, int16_t& value);
void GetU32(InputSource& source, uint32_t& value);
void GetS32(InputSource& source, int32_t& value);
void GetF64(InputSource& source, double& value);
