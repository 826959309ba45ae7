// The one comparison of the two compilers: a source compiled by varlokc and
// by the self-hosted compiler (selfhost/compiler.vl, compiled by varlokc and
// run on varlok) must give the same object file, or the same error line.
//
// What the self-hosted compiler prints for varlokc's error line differs in
// the two ways its notes document, and only there: its error line ends with
// a blank before the newline (the simulator prints the line number as
// " line N "), and a token over 79 bytes stops varlok itself with
// "error: token too long", without a line number. varlok's exit status is
// not compared: a program ends with status 0 after printing an error line.
#pragma once

#include <string>
#include <string_view>

namespace varlok::selfhost {

// The object file that varlokc makes of selfhost/compiler.vl; made once per
// process.
const std::string& selfhost_object_path();
std::string selfhost_object();

struct Outcome {
  int varlokc_status = -1;
  std::string expected;  // varlokc's a.obj, or its error line as the self-host prints it
  std::string selfhost;  // what the self-hosted compiler printed
  std::string selfhost_errors;  // its standard error (must stay empty)
};

// Compiles `source` with both compilers, each in a scratch directory.
Outcome compile_with_both(std::string_view source);

// In a test: the self-host prints exactly what `expected` says.
void expect_agreement(std::string_view source);

// Runs the object file at `object` on varlok with `source` on standard input.
std::string run_selfhost(const std::string& object, std::string_view source);

// varlokc's error line (without its newline) in the self-host's form.
std::string selfhost_error_line(const std::string& varlokc_line);

}  // namespace varlok::selfhost
