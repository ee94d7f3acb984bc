#include "update/CommandLine.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/Pellux/PelluxPC/Platform.h"
#include "runtime/Settings.h"
#include "unit/UnitRecord.h"

namespace {

// Everything the parser may set, as one line: the flags that are on, then
// the values.
std::string Summary(const CommLink& link) {
  const ProgramSettings& s = Settings();
  std::ostringstream out;
  const std::pair<bool, const char*> flags[] = {
      {s.interrogateOnly, "i"}, {s.extractLogs, "x"},
      {s.yesToPrompts, "y"},    {s.verifyMode, "v"},
      {s.silentMode, "s"},      {s.writeAlways, "w"},
      {s.bootLoaderUpdate, "l"}, {s.firstUnitOnly, "f"},
      {s.debugMode, "d"},       {s.detailMode, "dd"},
      {s.overlappedRequested, "o"}, {s.unitIdGiven, "u!"},
      {s.initialBaudGiven, "b!"},
  };
  for (const auto& [on, name] : flags) {
    if (on) out << name << ' ';
  }
  out << "b=" << link.baudRate << " p=" << link.parityEven
      << " r=" << link.programmingRate << " u=" << int{UnitIds().directUnitId}
      << " port=" << link.portNumber << " file=" << s.parameterFileName.Chars();
  return out.str();
}

struct ParseResult {
  bool ok;
  std::string summary;
};

ParseResult Parse(const std::vector<const char*>& words) {
  ResetSettings();
  ResetUnitState();
  auto link = std::make_unique<CommLink>();
  std::vector<DynamicString> arguments;
  for (const char* w : words) arguments.emplace_back(w);
  const bool ok = ParseCommandLine(static_cast<int>(arguments.size()),
                                   arguments.data(), *link);
  return {ok, Summary(*link)};
}

const char kDefaults[] = "b=19200 p=0 r=0 u=0 port=0 file=";

struct Case {
  std::vector<const char*> words;
  const char* summary;
};

TEST(CommandLine, OptionsSettingsAndValues) {
  const Case cases[] = {
      {{}, kDefaults},
      {{"-dd"}, "d dd b=19200 p=0 r=0 u=0 port=0 file="},
      {{"-dy"}, "y d b=19200 p=0 r=0 u=0 port=0 file="},
      {{"-D"}, "d b=19200 p=0 r=0 u=0 port=0 file="},
      {{"-dD"}, "d dd b=19200 p=0 r=0 u=0 port=0 file="},
      {{"-ddd"}, "d dd b=19200 p=0 r=0 u=0 port=0 file="},
      {{"-ixyvswlfo"}, "i x y v s w l f o b=19200 p=0 r=0 u=0 port=0 file="},
      {{"/i"}, "i b=19200 p=0 r=0 u=0 port=0 file="},
      {{"+i"}, "i b=19200 p=0 r=0 u=0 port=0 file="},
      {{"/ys"}, "y s b=19200 p=0 r=0 u=0 port=0 file="},
      {{"-Y", "+S"}, "y s b=19200 p=0 r=0 u=0 port=0 file="},
      {{"-"}, kDefaults},
  };
  for (const Case& c : cases) {
    ParseResult r = Parse(c.words);
    EXPECT_TRUE(r.ok) << c.summary;
    EXPECT_EQ(r.summary, c.summary);
  }
}

TEST(CommandLine, BaudAndProgrammingRates) {
  const Case cases[] = {
      {{"-b38400"}, "b! b=38400 p=0 r=115200 u=0 port=0 file="},
      {{"-b", "38400"}, "b! b=38400 p=0 r=115200 u=0 port=0 file="},
      {{"-b9600"}, "b! b=9600 p=0 r=115200 u=0 port=0 file="},
      {{"-b230400"}, "b! b=230400 p=0 r=230400 u=0 port=0 file="},
      {{"-r460800", "-b9600"}, "b! b=9600 p=0 r=460800 u=0 port=0 file="},
      {{"-b9600", "-r460800"}, "b! b=9600 p=0 r=460800 u=0 port=0 file="},
      {{"-p1"}, "b=19200 p=1 r=0 u=0 port=0 file="},
      {{"-p1", "-p", "0"}, kDefaults},
      {{"-u5"}, "u! b=19200 p=0 r=0 u=5 port=0 file="},
      {{"-U", "12"}, "u! b=19200 p=0 r=0 u=12 port=0 file="},
      // The value ends the argument: "i" here is part of the number text.
      {{"-yu7i"}, "y u! b=19200 p=0 r=0 u=7 port=0 file="},
  };
  for (const Case& c : cases) {
    ParseResult r = Parse(c.words);
    EXPECT_TRUE(r.ok) << c.summary;
    EXPECT_EQ(r.summary, c.summary);
  }
}

TEST(CommandLine, PortsAndParameterFile) {
  const Case cases[] = {
      {{"3"}, "b=19200 p=0 r=0 u=0 port=3 file="},
      {{"COM3"}, "b=19200 p=0 r=0 u=0 port=3 file="},
      {{"com12"}, "b=19200 p=0 r=0 u=0 port=12 file="},
      {{"COMX"}, kDefaults},  // a port name without a number: search
      {{"COM"}, "b=19200 p=0 r=0 u=0 port=0 file=COM"},
      {{"job.ini", "7"}, "b=19200 p=0 r=0 u=0 port=7 file=job.ini"},
      {{"a.ini", "b.ini"}, "b=19200 p=0 r=0 u=0 port=0 file=b.ini"},
  };
  for (const Case& c : cases) {
    ParseResult r = Parse(c.words);
    EXPECT_TRUE(r.ok) << c.summary;
    EXPECT_EQ(r.summary, c.summary);
  }
}

TEST(CommandLine, ArgumentsStartingWithASlash) {
  // Where "/" starts absolute paths these are parameter files; where it is
  // always an option prefix they are option groups of unknown letters, so
  // the usage is shown and nothing is taken as a file.
  for (const char* path : {"/home/line3/job.ini", "/tmp"}) {
    ParseResult r = Parse({path});
    if (platform::SlashIsOptionPrefix()) {
      EXPECT_FALSE(r.ok) << path;
      EXPECT_EQ(r.summary, kDefaults) << path;
    } else {
      EXPECT_TRUE(r.ok) << path;
      EXPECT_EQ(r.summary, std::string(kDefaults) + path);
    }
  }
}

TEST(CommandLine, MistakesAskForTheUsage) {
  const std::vector<const char*> cases[] = {
      {"-q"}, {"-b"}, {"-i", "-r"}, {"-p2"}, {"-p", "10"}, {"-p"},
      {"/q"}, {"-i-"}, {"-yz"},
  };
  for (const auto& words : cases) {
    EXPECT_FALSE(Parse(words).ok) << words.front();
  }
}

// A number that does not fit where it goes is refused with a line that
// names it, never wrapped into another port, rate or address.
TEST(CommandLine, NumbersThatDoNotFitAreRefusedByName) {
  struct BadNumber {
    std::vector<const char*> words;
    const char* told;
  };
  const BadNumber cases[] = {
      {{"4294967299"}, "Not a port number: 4294967299\r\n"},  // would wrap to 3
      {{"COM99999999999"}, "Not a port number: 99999999999\r\n"},
      {{"COM-1"}, "Not a port number: -1\r\n"},
      {{"32768"}, "Not a port number: 32768\r\n"},
      {{"-b", "abc"}, "Not a baud rate: abc\r\n"},
      {{"-b4294986496"}, "Not a baud rate: 4294986496\r\n"},  // would wrap to 19200
      {{"-b", "-9600"}, "Not a baud rate: -9600\r\n"},
      {{"-r", "fast"}, "Not a baud rate: fast\r\n"},
      {{"-u", "496"}, "Not a unit ID: 496\r\n"},  // would wrap to 0xF0
      {{"-ux"}, "Not a unit ID: x\r\n"},
  };
  for (const BadNumber& c : cases) {
    DynamicString told;
    const OutputChannel saved = Screen;
    Screen = StringSink(&told);
    ParseResult r = Parse(c.words);
    Screen = saved;
    EXPECT_FALSE(r.ok) << c.told;
    EXPECT_STREQ(told.Chars(), c.told);
  }
  // At the edges they still fit.
  EXPECT_EQ(Parse({"32767", "-u255", "-b2147483647"}).summary,
            "u! b! b=2147483647 p=0 r=2147483647 u=255 port=32767 file=");
}

// The long options take their value after "=" or as the next argument,
// leave the rest of the line to its letters and refuse what they do not
// know; the information requests pass through unread.
TEST(CommandLine, LongOptions) {
  struct LongCase {
    std::vector<const char*> words;
    bool ok;
    const char* report;
    const char* events;
    ProgramSettings::ConsoleForm console;
    const char* summary;
  };
  using Form = ProgramSettings::ConsoleForm;
  const LongCase cases[] = {
      {{"--report", "r.json", "-y", "3"}, true, "r.json", "", Form::kAuto, "y b=19200 p=0 r=0 u=0 port=3 file="},
      {{"--report=r.json", "job.ini"}, true, "r.json", "", Form::kAuto, "b=19200 p=0 r=0 u=0 port=0 file=job.ini"},
      {{"--events", "e.jsonl", "--console", "live"}, true, "", "e.jsonl", Form::kLive, kDefaults},
      {{"--console=plain", "-i"}, true, "", "", Form::kPlain, "i b=19200 p=0 r=0 u=0 port=0 file="},
      // The value is taken whole, even one that looks like an option.
      {{"--report", "-y"}, true, "-y", "", Form::kAuto, kDefaults},
      {{"--help", "-i"}, true, "", "", Form::kAuto, "i b=19200 p=0 r=0 u=0 port=0 file="},
      {{"--report"}, false, "", "", Form::kAuto, kDefaults},
      {{"--report="}, false, "", "", Form::kAuto, kDefaults},
      {{"--console", "fancy"}, false, "", "", Form::kAuto, kDefaults},
      {{"--reports", "x"}, false, "", "", Form::kAuto, kDefaults},
      {{"--help=1"}, false, "", "", Form::kAuto, kDefaults},
  };
  for (const LongCase& c : cases) {
    SCOPED_TRACE(c.words.front());
    ParseResult r = Parse(c.words);
    EXPECT_EQ(r.ok, c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(r.summary, c.summary);
    EXPECT_STREQ(Settings().reportFileName.Chars(), c.report);
    EXPECT_STREQ(Settings().eventsFileName.Chars(), c.events);
    EXPECT_EQ(Settings().consoleForm, c.console);
  }
}

// Read before the rest of the line, so that a run that ends on a mistake
// further on still has them.
TEST(CommandLine, OutputOptionsAreReadAheadOfAMistake) {
  ResetSettings();
  std::vector<DynamicString> arguments;
  for (const char* w : {"-q", "--report", "r.json", "--console=live"}) arguments.emplace_back(w);
  ReadOutputOptions(static_cast<int>(arguments.size()), arguments.data());
  EXPECT_STREQ(Settings().reportFileName.Chars(), "r.json");
  EXPECT_EQ(Settings().consoleForm, ProgramSettings::ConsoleForm::kLive);
}

TEST(CommandLine, InformationRequests) {
  const std::pair<std::vector<const char*>, InformationRequest> cases[] = {
      {{"--help"}, InformationRequest::kHelp},   {{"-h"}, InformationRequest::kHelp},
      {{"-?"}, InformationRequest::kHelp},       {{"-y", "/?"}, InformationRequest::kHelp},
      {{"--version", "-h"}, InformationRequest::kVersion},
      {{"--list-ports"}, InformationRequest::kListPorts},
      {{"-hy"}, InformationRequest::kNone},      {{"-i", "3"}, InformationRequest::kNone},
  };
  for (const auto& [words, request] : cases) {
    std::vector<DynamicString> arguments;
    for (const char* w : words) arguments.emplace_back(w);
    EXPECT_EQ(FindInformationRequest(static_cast<int>(arguments.size()), arguments.data()), request)
        << words.back();
  }
}

TEST(CommandLine, HelpNamesEveryOptionAndVariable) {
  DynamicString help;
  OutputChannel sink = StringSink(&help);
  WriteHelp(sink);
  DynamicString usage;
  OutputChannel usageSink = StringSink(&usage);
  WriteUsage(usageSink);
  const std::string text = help.Chars();
  EXPECT_EQ(text.rfind(usage.Chars(), 0), 0u) << "the help starts with the usage";
  for (const char* word : {"--help", "--version", "--list-ports", "--report", "--events", "--console",
                           "VARSELPORTLIST", "VARSELPORT ", "VARSELBAUDRATE", "VARSELLOCKDIR", "VARSELPATH"}) {
    EXPECT_NE(text.find(word), std::string::npos) << word;
  }
  // And this system's own lines, each whole.
  for (const char* const* lines : {platform::PortHelpLines(), platform::EnvironmentHelpLines()}) {
    for (; *lines != nullptr; ++lines) EXPECT_NE(text.find(std::string(*lines) + "\r\n"), std::string::npos) << *lines;
  }
}

TEST(CommandLine, BannerAndUsage) {
  DynamicString banner, usage;
  OutputChannel bannerSink = StringSink(&banner);
  OutputChannel usageSink = StringSink(&usage);
  WriteBanner(bannerSink);
  WriteUsage(usageSink);
  EXPECT_STREQ(banner.Chars(), "Quillon 6.09r38\r\n");

  std::vector<std::string> lines;
  std::string text = usage.Chars();
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find("\r\n", at);
    ASSERT_NE(end, std::string::npos) << "every line ends in CR LF";
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  ASSERT_EQ(lines.size(), 26u);
  EXPECT_EQ(lines[0], "Usage: Quillon [options] [Filename] [[COM]<port>]");
  EXPECT_EQ(lines[25],
            "default setting for auto-search are 19200 baud, even parity.");
  // Option texts and their continuation lines start in column 13.
  for (int i : {2, 10, 12, 14, 15, 16, 18, 19, 21, 23}) {
    ASSERT_GT(lines[i].size(), 13u) << i;
    EXPECT_EQ(lines[i][12], ' ') << lines[i];
    EXPECT_NE(lines[i][13], ' ') << lines[i];
  }
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[20], "");
}

}  // namespace
