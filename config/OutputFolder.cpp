#include "config/OutputFolder.h"

#include "runtime/Files.h"
#include "runtime/Pellux/PelluxPC/Platform.h"

namespace {

DynamicString Joined(const DynamicString& folder, const char* name) {
  DynamicString path = folder;
  AppendChar(path, static_cast<uint8_t>(PathSeparator()));
  AppendText(path, DynamicString(name));
  return path;
}

// The state folder itself may be missing on a fresh account.
void MakeFolderTree(const DynamicString& path) {
  const char* chars = path.Chars();
  for (int at = 1; at < path.Length(); ++at) {
    if (chars[at] == '/' || chars[at] == '\\') MakeDirectory(LeftPart(path, at));
  }
  MakeDirectory(path);
}

bool Usable(const DynamicString& folder) {
  MakeDirectory(folder);  // an existing folder is no error
  return FolderWritable(folder);
}

}  // namespace

DynamicString BesideProgram(const DynamicString& programPath, const char* name) {
  return Joined(FolderOf(FullPath(programPath)), name);
}

DynamicString OutputFolderOf(const DynamicString& programPath, const char* name) {
  const DynamicString beside = BesideProgram(programPath, name);
  if (Usable(beside)) return beside;
  char state[1024];
  const int length = platform::UserStateFolder(state, sizeof state);
  if (length <= 0) return beside;
  const DynamicString folder = Joined(Joined(StringFromChars(state, length), "quillon"), name);
  MakeFolderTree(folder);
  return folder;
}

DynamicString OutputFolder(const char* name) { return OutputFolderOf(ProgramPath(), name); }
