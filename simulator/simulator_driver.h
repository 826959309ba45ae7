// The simulator's driver: the whole run of varlok, from its arguments to its
// exit status, and the choice of evaluator.
//
// One run: check that an object file is named, load it, reserve the token
// area, evaluate the entry word with the selected evaluator, flush the
// output. Every way a run ends (a fault, system call 13, the end of `main`)
// comes back here as an exit status.
#pragma once

#include <string>
#include <string_view>

#include "common/bounds.h"

namespace varlok::simulator {

enum class EvaluatorKind { Fast, Reference };

// Which evaluator run_program (and so run_simulator) uses; Fast by default.
extern EvaluatorKind selected_evaluator;

// Evaluates `entry` with the selected evaluator.
Word run_program(Word entry);

// Back to the state at program start (machine, tokenizer, token area).
void reset_simulator();

// The whole run: arguments in, exit status out. Prints the usage line, a
// loader refusal or a fatal error itself.
int run_simulator(int argc, char** argv);

// A whole process's run: reset, run_simulator on the evaluation stack, and a
// line on standard error (naming `program`) when that stack cannot be had or
// standard output could not be written; returns the exit status.
int run_simulator_process(const char* program, int argc, char** argv);

// A run of an object file in the host's own process, exactly as
// `varlok PATH` runs it (simulator/simulator_driver_in_memory.cpp): resets the
// simulator and runs on one scoped redirection of the standard streams,
// `input` as standard input and the output appended to `*output` (or written
// to standard output when `output` is null). It runs on the calling stack,
// with the selected evaluator and the step limit as they are set. Returns
// varlok's exit status.
int run_object_file(const char* path, std::string_view input, std::string* output);
// The same for an object file held in memory, first written at `path` (a
// file of the host's own, which the loader reads and its messages name);
// -1 when it cannot be written.
int run_object(std::string_view object, const char* path, std::string_view input,
               std::string* output);

}  // namespace varlok::simulator
