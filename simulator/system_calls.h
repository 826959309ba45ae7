// System calls: the running program's only way to the outside world.
//
//   1  print a number          2  print a character (low 8 bits)
//   3  next input token        4  read one character (-1 at the end)
//   9  heap top               10  print a tree
//  11  read an input block    12  print the input line number
//  13  stop with status 0     others: "undef sys"
//
// The argument is evaluated first, for every number.
#pragma once

#include "common/bounds.h"
#include "common/output.h"

namespace varlok::simulator {

// Evaluates the argument (the first element of args), then performs the call.
Word system_call(int number, Word args);

// Performs system call `number` on the argument value v that has already
// been evaluated.
Word system_call_action(int number, Word v);

// System calls 1 and 2 print their argument and give 0; the fast evaluator
// runs them in place.
inline bool is_print_call(int number) { return number == 1 || number == 2; }
inline void print_call(int number, Word v) {
  if (number == 1) {
    print_number(v);
  } else {
    print_char(static_cast<char>(v & 0xFF));
  }
}

}  // namespace varlok::simulator
