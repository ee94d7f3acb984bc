// Yes/no questions to the user at the console.
#pragma once

// Writes the question and " (y/n)", reads one key and ends the line; true
// only for "Y" or "y". Asked even when the command line says yes to
// prompts.
bool AskKeyYes(const char* question);
// As AskKeyYes, except that with yes to prompts it answers true at once and
// writes nothing.
bool AskYesNo(const char* question);
