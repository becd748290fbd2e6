// What the fuzz target shares with the native stand-ins.
#pragma once

#include <setjmp.h>

// A fatal report or an exceeded bound ends the launcher; here it ends the
// fuzz iteration, through this jump back into the target.
extern jmp_buf iterationEnd;

// How the last iteration ended.
enum class IterationEnd { completed = 0, reported = 1, bound = 2 };
