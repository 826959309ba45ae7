// The object file loader and the simulator's driver.
//
// An object file is text: decimal integers separated by white space.
//   entry last_pair
//   index flag opcode operand tail      one line per pair, indexes 2, 4, ...
//   data_count
//   data words                          "%d " each, broken into lines
//   symbol section                      never read here
//
// The loader reads exactly that far, refuses anything a compiler could not
// have written in a way that would make it read past the file or write
// outside Memory ("bad object file"), and then relocates the code: function
// headers become frame shapes and data references move behind the code.
#pragma once

#include "common/bounds.h"

namespace varlok::simulator {

// Memory index of the 80 words where system call 3 leaves each token.
extern Word token_area;

Word load_object_file(const char* path);
void relocate(Word first_pair, Word last_pair);

// The whole run: arguments in, exit status out. Prints the usage line, a
// loader refusal or a fatal error itself.
int run_simulator(int argc, char** argv);

// Back to the state at program start (machine, tokenizer, token area).
void reset_simulator();

// A whole process's run: reset, run_simulator on the evaluation stack, and a
// line on standard error (naming `program`) when that stack cannot be had or
// standard output could not be written; returns the exit status.
int run_simulator_process(const char* program, int argc, char** argv);

}  // namespace varlok::simulator
