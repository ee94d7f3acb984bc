#include "update/RunReport.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>

#include "firmware/FirmwareCatalogue.h"
#include "runtime/Files.h"
#include "runtime/Input.h"
#include "runtime/Pellux/PelluxPC/Platform.h"
#include "runtime/RunEvents.h"
#include "runtime/Settings.h"
#include "serial/CommLink.h"
#include "update/EventStream.h"

namespace {

RunRecord& Record() {
  static RunRecord* record = new RunRecord();  // read by the exit runner
  return *record;
}

std::string SoftwareText(const UnitRecord& unit) {
  if (unit.softwareversion == 0 && unit.softwarerelease == 0) return "";
  return StdText(unit.mcu == mcuH8S2145 ? VersionText(unit.softwareversion)
                                        : VersionReleaseText(unit.softwareversion, unit.softwarerelease));
}

std::string BootLoaderText(int version, int release) {
  if (version == 0 && release == 0) return "";
  return std::to_string(version) + "r" + std::to_string(release);
}

// "c649r3-0": card, circuit code and, from the unit's software, variant.
std::string CardText(const UnitRecord& unit) {
  std::string text = "c" + std::to_string(unit.cardnumber) + "r" + std::to_string(unit.circuitcode);
  if (unit.mode == modeVarselSoftware) {
    text += unit.variantletter == 0 ? '-' : char(unit.variantletter + 64);
    text += std::to_string(unit.variantnumber);
  }
  return text;
}

UnitEntry* FindEntry(int address) {
  for (UnitEntry& entry : Record().units) {
    if (entry.address == address) return &entry;
  }
  return nullptr;
}

UnitEntry& EntryFor(int address) {
  RunRecord& r = Record();
  UnitEntry* found = FindEntry(address);
  if (found == nullptr) {
    r.units.push_back(UnitEntry());
    r.units.back().address = address;
    found = &r.units.back();
  }
  r.current = static_cast<int>(found - r.units.data());
  return *found;
}

UnitEntry* CurrentEntry() {
  RunRecord& r = Record();
  if (r.current < 0 || r.current >= static_cast<int>(r.units.size())) return nullptr;
  return &r.units[size_t(r.current)];
}

void NoteTransferEnd(const TransferState& transfer, bool whole) {
  UnitEntry* entry = CurrentEntry();
  if (entry == nullptr || !whole) return;
  if (transfer.kind == TransferKind::kFile) entry->filesWritten.push_back(transfer.item);
  if (transfer.kind == TransferKind::kUpdateFile) entry->updateFilesSent.push_back(transfer.item);
}

nlohmann::ordered_json TextOrNull(const std::string& text) {
  return text.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(text);
}

// The unit as the run's end settled it.
nlohmann::ordered_json UnitJson(const UnitEntry& unit) {
  return {
      {"address", unit.address},
      {"unit_type", TextOrNull(unit.unitType)},
      {"card", TextOrNull(unit.card)},
      {"serial_number", unit.serialNumber},
      {"product", TextOrNull(unit.product)},
      {"software_before", TextOrNull(unit.softwareBefore)},
      {"software_after", TextOrNull(unit.softwareAfter)},
      {"boot_loader_before", TextOrNull(unit.bootLoaderBefore)},
      {"boot_loader_after", TextOrNull(unit.bootLoaderAfter)},
      {"files_written", unit.filesWritten},
      {"update_files_sent", unit.updateFilesSent},
      {"action", ActionName(unit.action)},
      {"outcome", OutcomeName(unit.outcome)},
      {"reason", TextOrNull(unit.reason)},
      {"restarted", unit.restarted},
  };
}


}  // namespace

const char* ActionName(UnitAction action) {
  switch (action) {
    case UnitAction::kNone: return "none";
    case UnitAction::kProgrammed: return "programmed";
    case UnitAction::kUpdateFilesSent: return "update_files_sent";
    case UnitAction::kInterrogated: return "interrogated";
    case UnitAction::kLogsExtracted: return "logs_extracted";
  }
  return "none";
}

const char* OutcomeName(UnitOutcome outcome) {
  switch (outcome) {
    case UnitOutcome::kPending: return "pending";
    case UnitOutcome::kUpdated: return "updated";
    case UnitOutcome::kCurrent: return "current";
    case UnitOutcome::kRefused: return "refused";
    case UnitOutcome::kFailed: return "failed";
    case UnitOutcome::kSkipped: return "skipped";
    case UnitOutcome::kShown: return "shown";
    case UnitOutcome::kStopped: return "stopped";
  }
  return "pending";
}

RunRecord& RunResult() { return Record(); }

std::string UtcNow() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t seconds = system_clock::to_time_t(now);
  const int millis = int(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
  const std::tm* utc = std::gmtime(&seconds);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc->tm_year + 1900, utc->tm_mon + 1,
                utc->tm_mday, utc->tm_hour, utc->tm_min, utc->tm_sec, millis);
  return text;
}

void StartRunReport(int argc, char** argv, const DynamicString& programVersion) {
  RunRecord& r = Record();
  r = RunRecord();
  r.programVersion = StdText(programVersion);
  for (int i = 1; i < argc; ++i) r.arguments.emplace_back(argv[i]);
  r.start = UtcNow();
  r.startTick = TickCount();
  RunListener listener;
  listener.transferEnded = NoteTransferEnd;
  AddRunListener(listener);
}

void ResetRunReport() { Record() = RunRecord(); }

int ReportAddress(const UnitRecord& unit) {
  return unit.modbusaddress != 0 ? unit.modbusaddress : unit.unitid;
}

void ReportUnitMet(const UnitRecord& unit) {
  const bool known = FindEntry(ReportAddress(unit)) != nullptr;
  UnitEntry& entry = EntryFor(ReportAddress(unit));
  entry.unitType = StdText(CardName(unit.cardnumber));
  entry.model = StdText(CardModel(unit.cardnumber));
  entry.card = CardText(unit);
  entry.product = unit.productcode != 0 ? "RX" + std::to_string(unit.productcode) : "";
  if (unit.serialnumber != 0) entry.serialNumber = unit.serialnumber;
  const std::string software = SoftwareText(unit);
  const std::string bootLoader = BootLoaderText(unit.bootversion, unit.bootrelease);
  if (!known) {
    entry.softwareBefore = software;
    entry.bootLoaderBefore = bootLoader;
  }
  entry.softwareAfter = software;
  entry.bootLoaderAfter = bootLoader;
  StreamUnitEvent(entry.address, entry.serialNumber, entry.product, software);
}

void ReportUnitTargets(const UnitRecord& unit, bool software, bool bootLoader) {
  UnitEntry& entry = EntryFor(ReportAddress(unit));
  if (software) entry.softwareAfter = StdText(VersionReleaseText(catalogueSoftwareVersion, catalogueSoftwareRelease));
  if (bootLoader) entry.bootLoaderAfter = BootLoaderText(unit.bootversion, catalogueBootRelease);
}

void ReportUnitAction(const UnitRecord& unit, UnitAction action) { EntryFor(ReportAddress(unit)).action = action; }

void ReportUnitOutcome(int address, UnitOutcome outcome, const std::string& reason, bool onlyIfUndecided) {
  UnitEntry& entry = EntryFor(address);
  if (onlyIfUndecided && entry.outcome != UnitOutcome::kPending) return;
  entry.outcome = outcome;
  entry.reason = reason;
}

void ReportUnitRestarted(const UnitRecord& unit) { EntryFor(ReportAddress(unit)).restarted = true; }

void ReportAllUnitsRestarted() {
  for (UnitEntry& entry : Record().units) entry.restarted = true;
}

void ReportPartialResult() { Record().partial = true; }

void ReportLogFile(const DynamicString& name) { Record().logFile = StdText(name); }

void ReportConnection() {
  RunRecord& r = Record();
  const int16_t port = Comm().portNumber;
  r.port = port > 0 ? "COM" + std::to_string(port) : "";
  r.rate = Comm().baudRate;
}

void ReportFatalMessage(const DynamicString& message) {
  RunRecord& r = Record();
  if (r.fatal) return;  // the first one ended the run
  r.fatal = true;
  r.fatalMessage = StdText(message);
}

void ReportParameterFileMessage(const DynamicString& message) {
  Record().parameterFileWritten = true;
  Record().parameterFileMessage = StdText(message);
}

void ReportUpload(const DynamicString& name, uint64_t size, bool whole) {
  Record().uploads.push_back({StdText(name), size, whole});
}

UnitEntry SettledEntry(const UnitEntry& unit, int exitCode) {
  UnitEntry settled = unit;
  if (unit.outcome != UnitOutcome::kPending) return settled;
  // The unit the run ended on: how the run ended is how it ended for it.
  const RunRecord& r = Record();
  if (r.fatal) {
    settled.outcome = UnitOutcome::kFailed;
    settled.reason = r.fatalMessage;
  } else {
    settled.outcome = exitCode != 0 ? UnitOutcome::kStopped : UnitOutcome::kShown;
  }
  return settled;
}

const char* RunOutcome(int exitCode) {
  const RunRecord& r = Record();
  if (r.fatal) return "failed";
  if (exitCode != 0) return "stopped";
  if (r.partial) return "partial";
  bool refused = false;
  bool updated = false;
  for (const UnitEntry& unit : r.units) {
    refused = refused || unit.outcome == UnitOutcome::kRefused;
    updated = updated || unit.outcome == UnitOutcome::kUpdated;
  }
  if (refused) return updated ? "partial" : "refused";
  return "complete";
}

std::string ReportText(int exitCode) {
  const RunRecord& r = Record();
  nlohmann::ordered_json units = nlohmann::ordered_json::array();
  for (const UnitEntry& unit : r.units) units.push_back(UnitJson(SettledEntry(unit, exitCode)));
  nlohmann::ordered_json report = {
      {"schema", "quillon-report/1"},
      {"program_version", r.programVersion},
      {"arguments", r.arguments},
      {"port", TextOrNull(r.port)},
      {"rate", r.rate != 0 ? nlohmann::ordered_json(r.rate) : nlohmann::ordered_json(nullptr)},
      {"programming_rate", Comm().programmingRate != 0 ? nlohmann::ordered_json(Comm().programmingRate)
                                                       : nlohmann::ordered_json(nullptr)},
      {"start", r.start},
      {"end", UtcNow()},
      {"log_file", TextOrNull(r.logFile)},
      {"exit_code", exitCode},
      {"outcome", RunOutcome(exitCode)},
      {"message", r.fatal ? nlohmann::ordered_json(r.fatalMessage) : nlohmann::ordered_json(nullptr)},
      {"parameter_file_message",
       r.parameterFileWritten ? nlohmann::ordered_json(r.parameterFileMessage) : nlohmann::ordered_json(nullptr)},
      {"units", units},
  };
  if (Settings().extractLogs) {
    nlohmann::ordered_json uploads = nlohmann::ordered_json::array();
    for (const UploadEntry& upload : r.uploads) {
      uploads.push_back({{"name", upload.name}, {"size", upload.size}, {"whole", upload.whole}});
    }
    report["uploads"] = uploads;
  }
  // Invalid UTF-8 from a unit's text is replaced, never a reason to lose
  // the report.
  return report.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

bool WriteReportFile(const std::string& name, int exitCode) {
  const std::string text = ReportText(exitCode);
  const DynamicString final(name.c_str());
  const DynamicString temporary((name + ".tmp").c_str());
  const int descriptor = CreateRaw(temporary, true);
  if (descriptor < 0) return false;
  const bool written = WriteRaw(descriptor, text.data(), int(text.size())) == int(text.size());
  CloseRaw(descriptor);
  if (!written || !RenameFile(temporary, final)) {
    RemoveFile(temporary);
    return false;
  }
  return true;
}
