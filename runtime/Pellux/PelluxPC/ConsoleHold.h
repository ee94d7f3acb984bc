// The console's held output, shared by both platforms: each platform file
// supplies the write that goes straight to standard output.
#pragma once

namespace platform {

void WriteConsoleNow(const void* bytes, int count);

}  // namespace platform
