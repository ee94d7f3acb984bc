// Unit control requests: the virtual COM port question, the flash
// programmer's version and buffer size, resets, and flash erasing; with
// the hexadecimal text decoder and the boot loader age test.
#pragma once

#include <cstdint>

#include "runtime/Pellux/DynamicStrings/DynamicString.h"
#include "unit/UnitRecord.h"

// Non-zero: the unit is on a virtual COM port. 0 when not asked or not
// answered.
uint8_t IsVComPort(UnitRecord& unit);
bool GetProgrammerVersion(UnitRecord& unit);
// Sets buffersize: 128, or the size the programmer reports.
bool GetBufferSize(UnitRecord& unit);
// Resets what runs in the unit. From the boot loader or the flash
// programmer it searches the rates when the unit does not answer, and the
// link stays at the rate where it answered (or the last one tried).
bool Reset(UnitRecord& unit);
// Restarts a unit left in its boot loader or flash programmer as a run
// ends: one request at a time at the line's rate, the programming rate and
// the programmer's first rate (the line's alone through a proxy), two
// rounds, the first wait long enough for a flash write under way, no fatal
// end, so it is over quickly whatever the line does. True when it answered
// (the mode is then unknown); it restarts from what its flash holds.
bool RestartBeforeClose(UnitRecord& unit);
// Restarts every unit on the network at once (unit software only).
bool ResetSystem(UnitRecord& unit);
// Erases the flash from first to last address, both included (LPC only).
bool EraseRange(UnitRecord& unit, uint32_t firstAddress, uint32_t lastAddress);
// Erases the files of a flash file system volume (LPC only).
bool EraseFMS(UnitRecord& unit, uint8_t volume);

// Decodes pairs of hexadecimal digits into at most capacity bytes. With a
// count, exactly count bytes (false when the text is too short or the
// buffer too small); with count 0, every pair of the text (false when they
// would not fit). False writes nothing.
bool HexToBytes(const DynamicString& text, uint8_t* buffer, uint32_t count,
                uint32_t capacity);

// The unit's boot loader is older than the one the program carries.
bool IsBootLoaderOld(const UnitRecord& unit);
