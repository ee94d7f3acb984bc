// An in-process port for the unit tests: the unit's side of the line is a
// script of expected requests and their replies. Every write completes at
// once; what was written, and the line settings applied, are recorded.
//
// Install with UseScriptedPort(); the CommPort front then opens this
// driver instead of a device. All drivers it makes share one line state,
// Scripted(), which ResetScriptedLine() returns to its start.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "serial/CommPort.h"

using ScriptBytes = std::vector<uint8_t>;

struct ScriptedExchange {
  ScriptBytes request;           // the bytes of one write; empty: any write
  ScriptBytes reply;             // queued for reading when the request is heard
  int32_t onlyAtRate = 0;  // heard only at this rate; 0: at any rate
};

struct ScriptedWrite {
  ScriptBytes bytes;
  int32_t baudRate = 0;
  bool answered = false;
};

struct ScriptedLine {
  std::deque<ScriptedExchange> script;  // consumed in order
  // Replaces the script when set: the reply to each write heard.
  std::function<ScriptBytes(const ScriptBytes& request)> responder;
  // The unit hears nothing at any other rate (0: every rate).
  int32_t answerOnlyAtRate = 0;

  ScriptBytes incoming;  // bytes waiting to be read by the program
  std::vector<ScriptedWrite> writes;
  std::vector<LineSettings> settings;  // at every open and settings change
  std::vector<int> waits;              // the time of every wait for bytes
  LineSettings current;
  bool open = false;
  int opens = 0;
  int closes = 0;
  int purges = 0;

  // Failure switches.
  int openErrorCode = 0;          // Open fails with this system code
  std::vector<int32_t> refusedRates;  // Open and ApplySettings refuse these
  bool failReads = false;         // Read answers -1
  bool shortWrites = false;       // writes complete with one byte fewer
  uint32_t lineErrors = 0;        // handed out once by TakeLineErrors
  bool ctsOn = true;
};

ScriptedLine& Scripted();
void ResetScriptedLine();

// Installs the scripted driver for every port opened from now on.
void UseScriptedPort();

// Adds an exchange to the script.
void Expect(const ScriptBytes& request, const ScriptBytes& reply, int32_t onlyAtRate = 0);
// ScriptBytes that arrive without being asked for.
void Arrive(const ScriptBytes& bytes);
// All bytes written so far, in order.
ScriptBytes AllWritten();
