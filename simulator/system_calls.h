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

namespace varlok::simulator {

// Evaluates the argument (the first element of args), then performs the call.
Word system_call(int number, Word args);

// Performs system call `number` on the argument value v that has already
// been evaluated.
Word system_call_action(int number, Word v);

}  // namespace varlok::simulator
