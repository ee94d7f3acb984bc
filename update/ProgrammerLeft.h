// A run that ends early (a fatal error, a stop signal) while the unit on
// the line runs its flash programmer, or its boot loader at a rate the
// programming raised, leaves it where no probe of the next run reaches it.
// It is restarted from its flash before the port closes, so that the next
// run finds it without the unit being switched off and on.
#pragma once

// For the ends of the run, before the port closes: bounded and best
// effort, at most once; a unit that could not be restarted is said on the
// console.
void RestartUnitLeftProgramming();
