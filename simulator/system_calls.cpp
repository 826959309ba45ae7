#include "simulator/system_calls.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "common/output.h"
#include "common/tokenizer.h"
#include "common/tree_printer.h"
#include "simulator/machine.h"

namespace varlok::simulator {

namespace {

// Before blocking on a terminal, show what the program printed so far, so
// that a prompt appears before its answer is typed.
void flush_before_reading() {
  static const bool interactive = ::isatty(0) == 1;
  if (interactive) flush_output();
}

// Copies Token into the token area, one word per byte (bytes are signed), and
// ends it with a 0 word.
Word copy_token() {
  std::size_t length = std::strlen(Token);
  if (length >= static_cast<std::size_t>(kTokenAreaWords)) fatal_error("token too long");
  for (std::size_t k = 0; k < length; ++k) {
    store_word(std::int64_t{token_area} + static_cast<std::int64_t>(k),
               static_cast<signed char>(Token[k]));
  }
  store_word(std::int64_t{token_area} + static_cast<std::int64_t>(length), 0);
  return token_area;
}

}  // namespace

Word system_call_action(int number, Word v) {
  switch (number) {
    case 1:
    case 2:
    case 9: {
      Word result = 0;
      simple_system_call(number, v, &result);
      return result;
    }
    case 3:
      next_token();
      return copy_token();
    case 4: {
      flush_before_reading();
      int c = std::getc(source_input);
      if (c == EOF && std::ferror(source_input) != 0) fatal_error("cannot read standard input");
      return c == EOF ? -1 : c;
    }
    case 10:
      print_tree<MemoryReader>(v);
      return 0;
    case 11:
      flush_before_reading();
      if (!fill_source()) fatal_error("cannot read standard input");
      return 0;
    case 12:
      print_string(" line ");
      print_number(line_number);
      print_char(' ');
      return 0;
    case 13:
      exit_program(0);
    default:
      fatal_error("undef sys");
  }
}

}  // namespace varlok::simulator
