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
#include "simulator/machine.h"

namespace varlok::simulator {

// system_call_action (machine.h) performs every call. Calls 1, 2 and 9, which
// neither read input nor stop the run, are also made here, in place, by the
// fast evaluator: true with their result in *result, false for any other
// number.
[[gnu::always_inline]] inline bool simple_system_call(int number, Word v, Word* result) {
  switch (number) {
    case 1:
      print_number(v);
      *result = 0;
      return true;
    case 2:
      print_char(static_cast<char>(v & 0xFF));
      *result = 0;
      return true;
    case 9:
      *result = heap_top;
      return true;
    default:
      return false;
  }
}

}  // namespace varlok::simulator
