// Arbitrary bytes as a parameter file (a companion program writes it):
// reading never fails, and after the message is written the file reads it
// back, every line ends in CR LF and no work file is left.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "config/ParameterFile.h"
#include "runtime/FatalError.h"
#include "runtime/Files.h"

namespace {

void Require(bool condition) {
  if (!condition) abort();
}

std::string fileName;

bool Started() {
  RunModuleInitialisers();
  fileName = "/tmp/quillon-parameter-fuzz-" + std::to_string(getpid()) + ".ini";
  return true;
}

std::string ReadBack() {
  std::string bytes;
  if (FILE* f = std::fopen(fileName.c_str(), "rb")) {
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.append(chunk, n);
    std::fclose(f);
  }
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = Started();
  if (!started) return 0;
  if (FILE* f = std::fopen(fileName.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  const DynamicString name(fileName.c_str());
  ReadBoolKey(name, DynamicString("Brakken"));
  ReadIntKey(name, DynamicString("SerialNo"));
  ReadKey(name, DynamicString("TessaryEXE"));
  const DynamicString message("Error: the unit did not answer = twice");
  WriteKey(name, DynamicString("Message"), message);
  Require(ReadKey(name, DynamicString("Message")) == message);
  Require(!FileExists(ParameterWorkFileName(name)));
  const std::string bytes = ReadBack();
  for (size_t at = 0; at < bytes.size(); ++at) {
    if (bytes[at] == '\r') Require(at + 1 < bytes.size() && bytes[at + 1] == '\n');
    if (bytes[at] == '\n') Require(at > 0 && bytes[at - 1] == '\r');
  }
  std::remove(fileName.c_str());
  return 0;
}
