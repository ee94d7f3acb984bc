#include "update/CommandLine.h"

#include <algorithm>
#include <cstring>

#include "runtime/Files.h"
#include "runtime/Input.h"
#include "runtime/Pellux/PelluxPC/Platform.h"
#include "runtime/Settings.h"
#include "serial/PortDevices.h"
#include "unit/UnitRecord.h"

namespace {

constexpr int kProgramVersion = 609;
constexpr int kProgramRelease = 38;
// -b without -r programs at least this fast.
constexpr int32_t kLeastProgrammingRate = 115200;

constexpr int32_t kHighestPort = 32767;
constexpr int32_t kHighestUnitId = 255;
constexpr int32_t kHighestRate = 2147483647;

// A number that does not fit where it goes is bad input, told on the
// Screen before the usage; it must never wrap into another value.
bool TakeNumber(const DynamicString& text, int32_t low, int32_t high, bool needDigits,
                const char* what, int32_t* value) {
  DynamicString copy = text;
  InputSource source = StringSource(&copy);
  const int digits = ReadIntWithin(source, low, high, value);
  if (digits > 0 || (digits == 0 && !needDigits)) return true;
  WriteText(Screen, what);
  WriteString(Screen, text);
  WriteText(Screen, "\r\n");
  return false;
}

bool TakePort(const DynamicString& text, CommLink& link) {
  int32_t port = 0;
  if (!TakeNumber(text, 0, kHighestPort, false, "Not a port number: ", &port)) return false;
  link.portNumber = static_cast<int16_t>(port);
  return true;
}

bool IsOptionPrefix(char c) { return c == '-' || c == '+' || c == '/'; }

// Where "/" also starts every absolute path, such an argument is an option
// group only when it holds no further "/" and names no existing file.
bool IsOptionGroup(const DynamicString& argument) {
  const char* chars = argument.Chars();
  if (argument.IsEmpty() || !IsOptionPrefix(chars[0])) return false;
  if (chars[0] != '/' || platform::SlashIsOptionPrefix()) return true;
  return std::strchr(chars + 1, '/') == nullptr && !FileExists(argument);
}

bool IsPortName(const DynamicString& argument) {
  return argument.Length() >= 4 &&
         std::strcmp(UpperCase(LeftPart(argument, 3)).Chars(), "COM") == 0;
}

bool TakeValueOption(char letter, const DynamicString& value,
                     ProgramSettings& settings, CommLink& link) {
  switch (letter) {
    case 'B':
      if (!TakeNumber(value, 1, kHighestRate, true, "Not a baud rate: ", &link.baudRate)) {
        return false;
      }
      settings.initialBaudGiven = true;
      if (link.programmingRate == 0) {
        link.programmingRate = std::max(link.baudRate, kLeastProgrammingRate);
      }
      return true;
    case 'P':
      if (value.Length() != 1 || (value.Chars()[0] != '0' &&
                                  value.Chars()[0] != '1')) {
        return false;
      }
      link.parityEven = value.Chars()[0] == '1';
      return true;
    case 'R':
      return TakeNumber(value, 1, kHighestRate, true, "Not a baud rate: ", &link.programmingRate);
    case 'U': {
      int32_t id = 0;
      if (!TakeNumber(value, 0, kHighestUnitId, true, "Not a unit ID: ", &id)) return false;
      UnitIds().directUnitId = static_cast<uint8_t>(id);
      settings.unitIdGiven = true;
      return true;
    }
  }
  return false;
}

bool TakeFlagOption(char letter, ProgramSettings& settings) {
  switch (letter) {
    case 'I': settings.interrogateOnly = true; return true;
    case 'X': settings.extractLogs = true; return true;
    case 'Y': settings.yesToPrompts = true; return true;
    case 'V': settings.verifyMode = true; return true;
    case 'S': settings.silentMode = true; return true;
    case 'W': settings.writeAlways = true; return true;
    case 'L': settings.bootLoaderUpdate = true; return true;
    case 'F': settings.firstUnitOnly = true; return true;
    case 'O': settings.overlappedRequested = true; return true;
  }
  return false;
}

// The long options. Those that ask for information are answered before
// the command line is read (FindInformationRequest) and pass here unread.
enum class LongOption { kReport, kEvents, kConsole, kInformation };
struct LongOptionName {
  const char* name;
  LongOption option;
};
constexpr LongOptionName kLongOptions[] = {
    {"--report", LongOption::kReport},       {"--events", LongOption::kEvents},
    {"--console", LongOption::kConsole},     {"--help", LongOption::kInformation},
    {"--version", LongOption::kInformation}, {"--list-ports", LongOption::kInformation},
};

bool IsLongOption(const DynamicString& argument) {
  return argument.Length() > 2 && argument.Chars()[0] == '-' && argument.Chars()[1] == '-';
}

bool TakeLongValue(LongOption option, const DynamicString& value, ProgramSettings& settings) {
  switch (option) {
    case LongOption::kReport:
      settings.reportFileName = value;
      return !value.IsEmpty();
    case LongOption::kEvents:
      settings.eventsFileName = value;
      return !value.IsEmpty();
    case LongOption::kConsole:
      if (std::strcmp(value.Chars(), "live") == 0) {
        settings.consoleForm = ProgramSettings::ConsoleForm::kLive;
      } else if (std::strcmp(value.Chars(), "plain") == 0) {
        settings.consoleForm = ProgramSettings::ConsoleForm::kPlain;
      } else {
        return false;
      }
      return true;
    case LongOption::kInformation:
      return true;
  }
  return false;
}

// Takes the long option at index, with its value as "--name=value" or the
// next argument; answers the arguments used, 0 when it is unknown or lacks
// its value.
int TakeLongOption(int index, int count, const DynamicString* arguments, ProgramSettings& settings) {
  const DynamicString& argument = arguments[index];
  const char* chars = argument.Chars();
  const char* equals = std::strchr(chars, '=');
  const size_t nameLength = equals != nullptr ? size_t(equals - chars) : std::strlen(chars);
  for (const LongOptionName& entry : kLongOptions) {
    if (std::strlen(entry.name) != nameLength || std::strncmp(entry.name, chars, nameLength) != 0) continue;
    if (entry.option == LongOption::kInformation) return equals == nullptr ? 1 : 0;
    if (equals != nullptr) {
      return TakeLongValue(entry.option, DropLeft(argument, int(nameLength) + 1), settings) ? 1 : 0;
    }
    if (index + 1 >= count) return 0;
    return TakeLongValue(entry.option, arguments[index + 1], settings) ? 2 : 0;
  }
  return 0;
}

// Why a device argument selects no port.
std::string DeviceRefusal(const std::string& path) {
  const std::string kind = NonSerialKind(path);
  if (kind.empty() || kind == "a link to nothing") {
    return path + ": no such device (unplugged? `quillon --list-ports` shows what is there)";
  }
  if (!GetEnv("VARSELCOMDIR").IsEmpty() && IsDeviceFile(path)) {
    return path + ": no COM link in VARSELCOMDIR leads to it";
  }
  return path + ": not a serial port (" + kind + ")";
}

char UpperLetter(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

bool ParseCommandLine(int count, const DynamicString* arguments,
                      CommLink& link, std::string* deviceRefusal) {
  ProgramSettings& settings = Settings();
  for (int index = 0; index < count; ++index) {
    const DynamicString& argument = arguments[index];
    if (IsLongOption(argument)) {
      const int used = TakeLongOption(index, count, arguments, settings);
      if (used == 0) return false;
      index += used - 1;
      continue;
    }
    if (!IsOptionGroup(argument)) {
      if (IsPortName(argument)) {
        if (!TakePort(DropLeft(argument, 3), link)) return false;
      } else if (IsAllDigits(argument)) {
        if (!TakePort(argument, link)) return false;
      } else if (IsDevicePlace(argument.Chars()) || IsDeviceFile(argument.Chars())) {
        // A device is never a parameter file: its port, or no run at all.
        const int number = PortNumberOfDevice(argument.Chars());
        if (number == 0) {
          if (deviceRefusal != nullptr) *deviceRefusal = DeviceRefusal(argument.Chars());
          return false;
        }
        link.portNumber = static_cast<int16_t>(number);
      } else {
        settings.parameterFileName = argument;
      }
      continue;
    }
    const char* chars = argument.Chars();
    const int length = argument.Length();
    for (int at = 1; at < length; ++at) {
      const char letter = UpperLetter(chars[at]);
      if (TakeFlagOption(letter, settings)) continue;
      if (letter == 'D') {
        settings.debugMode = true;
        if (at + 1 < length && UpperLetter(chars[at + 1]) == 'D') {
          settings.detailMode = true;
          ++at;
        }
        continue;
      }
      if (letter == 'B' || letter == 'P' || letter == 'R' || letter == 'U') {
        DynamicString value;
        if (at + 1 < length) {
          value = DropLeft(argument, at + 1);
        } else if (index + 1 < count) {
          value = arguments[++index];
        } else {
          return false;
        }
        if (!TakeValueOption(letter, value, settings, link)) return false;
        break;  // the value ends the argument
      }
      return false;
    }
  }
  return true;
}

void ReadOutputOptions(int count, const DynamicString* arguments) {
  for (int index = 0; index < count; ++index) {
    if (!IsLongOption(arguments[index])) continue;
    const int used = TakeLongOption(index, count, arguments, Settings());
    if (used > 1) index += used - 1;
  }
}

InformationRequest FindInformationRequest(int count, const DynamicString* arguments) {
  static const char* const kHelpRequests[] = {"--help", "-h", "-H", "-?", "/?", "/h", "/H"};
  for (int index = 0; index < count; ++index) {
    const char* chars = arguments[index].Chars();
    for (const char* help : kHelpRequests) {
      if (std::strcmp(chars, help) == 0) return InformationRequest::kHelp;
    }
    if (std::strcmp(chars, "--version") == 0) return InformationRequest::kVersion;
    if (std::strcmp(chars, "--list-ports") == 0) return InformationRequest::kListPorts;
  }
  return InformationRequest::kNone;
}

DynamicString ProgramVersionText() { return VersionReleaseText(kProgramVersion, kProgramRelease); }

void WriteBanner(OutputChannel& channel) {
  WriteText(channel, "Quillon ");
  WriteString(channel, ProgramVersionText());
  WriteText(channel, "\r\n");
}

namespace {
void WriteLine(OutputChannel& channel, const char* line) {
  WriteText(channel, line);
  WriteText(channel, "\r\n");
}

template <size_t N>
void WriteLines(OutputChannel& channel, const char* const (&lines)[N]) {
  for (const char* line : lines) WriteLine(channel, line);
}

// A list that ends with nullptr.
void WriteListedLines(OutputChannel& channel, const char* const* lines) {
  for (; *lines != nullptr; ++lines) WriteLine(channel, *lines);
}
}  // namespace

void WriteUsage(OutputChannel& channel) {
  static const char* const kLines[] = {
      "Usage: Quillon [options] [Filename] [[COM]<port>]",
      "",
      "-i           Interrogate unit and show information, do not update",
      "-x           Extract debug logs",
      "-y           Yes to prompts (continues without waiting for key)",
      "-v           Verify on",
      "-s           Silence extra information",
      "-w           Write always, even if its the correct version",
      "-l           Update boot loader if needed",
      "-f           only update the first unit directly connected to the serial",
      "             port (no remote updates). Does NOT use update files",
      "-d           Debug on",
      "-dd          Detailed Debug on (shows com data)",
      "-b           Set the initial baud rate",
      "-p<n>        Start with parity setting where n = 0 (none), 1 (even)",
      "-r           Set the baud rate for programming to one of the following:",
      "             115200, 128000, 230400, 460800, 921600",
      "-u<ID>       Unit ID",
      "-o           Overlapped writes to flash, uses sliding window programming",
      "             protocol if possible",
      "",
      "[filename]   Parameter file",
      "",
      "port         1, 2, 3, 4...",
      "",
      "default setting for auto-search are 19200 baud, even parity.",
  };
  WriteLines(channel, kLines);
}

void WriteHelp(OutputChannel& channel) {
  WriteUsage(channel);
  static const char* const kLines[] = {
      "",
      "-h, -?, --help  Show this help",
      "--version       Show the version",
      "--list-ports    List the serial ports with their COM numbers",
      "--report FILE   Write the run's result as JSON to FILE when it ends",
      "--events FILE   Append the run's events to FILE, one JSON object a line",
      "--console live|plain",
      "                live: progress lines and a closing summary (the default",
      "                on a terminal); plain: the console text only",
      "",
  };
  WriteLines(channel, kLines);
  WriteListedLines(channel, platform::PortHelpLines());
  static const char* const kEnvironment[] = {
      "Environment:",
      "VARSELPORTLIST  ports to try first (\"3 COM4\")",
      "VARSELPORT      a single port to try first",
      "VARSELBAUDRATE  initial baud rate when -b is not given",
      "VARSELLOCKDIR   folder of the port lock files",
      "VARSELPATH      the home folder whose bin holds the boot tool",
  };
  WriteLines(channel, kEnvironment);
  WriteListedLines(channel, platform::EnvironmentHelpLines());
}
