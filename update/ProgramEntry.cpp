#include "update/ProgramEntry.h"

#include <string>
#include <vector>

#include "config/LogFile.h"
#include "config/ParameterFile.h"
#include "runtime/FatalError.h"
#include "runtime/Files.h"
#include "runtime/OutputChannel.h"
#include "packet/PacketLink.h"
#include "rpc/ProxyServices.h"
#include "runtime/Pellux/PelluxPC/Platform.h"
#include "runtime/RunEvents.h"
#include "runtime/Settings.h"
#include "serial/CommLink.h"
#include "unit/UnitRecord.h"
#include "update/BootTool.h"
#include "update/CommandLine.h"
#include "update/EventStream.h"
#include "update/LiveView.h"
#include "update/MainAction.h"
#include "update/NetworkRate.h"
#include "update/ProgrammerLeft.h"
#include "update/PortListing.h"
#include "update/RunReport.h"
#include "update/UnitLayers.h"

namespace {

void WriteParameterMessage(const DynamicString& fileName,
                           const DynamicString& message) {
  WriteKey(fileName, DynamicString::Literal("Message"), message);
  ReportParameterFileMessage(message);
}

std::vector<DynamicString> ArgumentsAfterName() {
  std::vector<DynamicString> arguments;
  for (int i = 1; i < ArgumentCount(); ++i) arguments.push_back(Argument(i));
  return arguments;
}

// True when the command line asked only for information, now given.
bool AnswerInformationRequest() {
  if (!EveryArgumentFits()) return false;  // refused as they are parsed
  std::vector<DynamicString> arguments = ArgumentsAfterName();
  switch (FindInformationRequest(static_cast<int>(arguments.size()), arguments.data())) {
    case InformationRequest::kHelp:
      WriteHelp(Screen);
      return true;
    case InformationRequest::kVersion:  // the banner is out already
      return true;
    case InformationRequest::kListPorts:
      ListPorts();
      return true;
    case InformationRequest::kNone:
      return false;
  }
  return false;
}

void ParseArguments() {
  std::vector<DynamicString> arguments = ArgumentsAfterName();
  std::string deviceRefusal;
  // An argument too long to hold would otherwise be dropped, and the run
  // go on without it.
  if (!EveryArgumentFits() ||
      !ParseCommandLine(static_cast<int>(arguments.size()), arguments.data(), Comm(),
                        &deviceRefusal)) {
    if (!deviceRefusal.empty()) {
      // Said at once, and nothing is written anywhere: no log, no
      // parameter file.
      WriteText(Screen, deviceRefusal.c_str());
      WriteText(Screen, "\r\n");
      ExitProgram(1);
    }
    WriteUsage(Screen);
    FatalError(DynamicString::Literal("Incorrect arguments"));
  }
  ProgramSettings& settings = Settings();
  if (!settings.parameterFileName.IsEmpty()) {
    settings.manufacturingMode = ReadBoolKey(
        settings.parameterFileName, DynamicString::Literal("Brakken"));
  }
}

// A blank chip is programmed by the boot tool in manufacturing mode and
// refused otherwise.
void HandleBlankChip() {
  if (TargetUnit().mode != modeBlankChip) return;
  if (!Settings().manufacturingMode) {
    ResetBlankChipUnit();
    FatalError(DynamicString::Literal("Cannot update this unit (blank mcu)"));
  }
  WriteText(Debug, "-- programming blank chip with Tessary\r\n");
  // The unit is sought again on the port the tool handed back.
  if (!ProgramBlankChip() || !DetectUnitAgain()) {
    FatalError(DynamicString::Literal("Unable to connect to Varsel unit"));
  }
}

// However the run ends, a network left at the programming rate is returned
// to its own, and a unit left programming is restarted, before the port
// closes; on a line that is gone nothing more is sent.
void CloseCommLinkAtEnd() {
  if (!CommLineLost()) {
    ReturnNetworkRate();
    RestartUnitLeftProgramming();
  }
  CloseCommLink();
}

void RunOneAction() {
  const MainAction action = ChooseMainAction();
  switch (action) {
    case MainAction::kManufacturingUpdate:
      WriteText(Debug, "-- updating varsel software (manufacturing)\r\n");
      RunMainAction(action);
      break;
    case MainAction::kShowUnitInformation:
      RunMainAction(action);
      WriteText(Message, "-- nothing to do\r\n");
      break;
    case MainAction::kInterrogate:
      WriteText(Message, "-- interrogating unit\r\n");
      RunMainAction(action);
      break;
    case MainAction::kExtractLogs:
    case MainAction::kFieldUpdate:
      RunMainAction(action);
      break;
  }
}

bool WantLiveView() {
  switch (Settings().consoleForm) {
    case ProgramSettings::ConsoleForm::kLive: return true;
    case ProgramSettings::ConsoleForm::kPlain: return false;
    case ProgramSettings::ConsoleForm::kAuto: return platform::ConsoleIsTerminal();
  }
  return false;
}

// The live view's last lines: the transfer broken off, if one is under
// way, and the summary. Before the closing pause when there is one.
void FinishLiveView(int exitCode) {
  if (!LiveViewStarted()) return;
  if (CurrentTransfer().active) EndTransfer(false);
  WriteSummary(exitCode);
  StopLiveView();
}

// The end of every run: the closing summary on the live view, the end
// event and the report.
void EndRunOutputs(int exitCode) {
  if (CurrentTransfer().active) EndTransfer(false);
  AnnouncePhase(RunPhase::kDone);
  FinishLiveView(exitCode);
  StreamEndEvent(exitCode, RunOutcome(exitCode));
  const DynamicString& report = Settings().reportFileName;
  if (!report.IsEmpty() && !WriteReportFile(StdText(report), exitCode)) {
    const std::string warning = "quillon: cannot write the report " + StdText(report) + "\n";
    platform::WriteStandardError(warning.data(), int(warning.size()));
  }
}

// What the run gives besides the console text, from its first moment.
void StartRunOutputs(int argc, char** argv) {
  std::vector<DynamicString> arguments = ArgumentsAfterName();
  ReadOutputOptions(static_cast<int>(arguments.size()), arguments.data());
  StartRunReport(argc, argv, ProgramVersionText());
  const ProgramSettings& settings = Settings();
  if (!settings.eventsFileName.IsEmpty() && !OpenEventStream(StdText(settings.eventsFileName))) {
    const std::string warning = "quillon: cannot open the event file " + StdText(settings.eventsFileName) + "\n";
    platform::WriteStandardError(warning.data(), int(warning.size()));
  }
  if (WantLiveView()) StartLiveView();
  SetEndOfRunHook(EndRunOutputs);
  SetBeforePauseHook(FinishLiveView);
}

}  // namespace

void WireFatalCleanup() {
  FatalCleanup& steps = FatalCleanupSteps();
  steps.noteMessage = ReportFatalMessage;
  steps.closeCommLink = CloseCommLinkAtEnd;
  steps.closeLog = CloseLog;
  steps.writeParameterMessage = WriteParameterMessage;
}

void StopHandler() {
  WriteText(Message, "\r\n-- stopped\r\n");
  RemoveToolOutput();
  CloseCommLinkAtEnd();
  CloseLog();
}

int RunQuillon(int argc, char** argv) {
  SetArguments(argc, argv);
  RunModuleInitialisers();
  WireFatalCleanup();
  InstallProxyRateChange();
  StartRunOutputs(argc, argv);
  WriteBanner(Screen);
  SetTraceHook(TraceLineWriter);
  if (AnswerInformationRequest()) {
    RunModuleFinalisers();
    return 0;
  }
  ParseArguments();
  Link().frameTrace = true;
  OpenLog();
  if (Log().file != nullptr) ReportLogFile(Log().file->path);
  SetExitHook(StopHandler);
  InstallStopSignals();

  AnnouncePhase(RunPhase::kSearching);
  FindPortAndUnit();
  HandleBlankChip();
  ReportConnection();
  AnnouncePhase(RunPhase::kConnecting);
  if (!ConnectToUnit()) {
    FatalError(DynamicString::Literal("Unable to connect to Varsel unit"));
  }
  ReadUnitDetails();
  RunOneAction();

  Link().frameTrace = false;
  SetExitHook(nullptr);
  CloseCommLink();
  CloseLog();
  PauseBeforeExit(0);
  RunModuleFinalisers();
  return 0;
}
