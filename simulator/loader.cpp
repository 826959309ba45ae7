#include "loader.h"

#include <cstdio>
#include <memory>
#include <stdexcept>

#include "big_stack.h"
#include "fast_evaluator.h"
#include "machine.h"
#include "output.h"
#include "tokenizer.h"

namespace varlok::simulator {

Word token_area = 0;

namespace {

[[noreturn]] void refuse_object_file() { fatal_error("bad object file"); }

// A path that cannot be opened, or read as a file (a directory).
[[noreturn]] void cannot_open(const char* path) {
  print_string("error: cannot open ");
  print_escaped(path);
  print_char('\n');
  exit_program(1);
}

// Reads signed decimal integers from a file, skipping white space before
// each, in blocks; it never reads past the end of the file.
class NumberReader {
 public:
  NumberReader(std::FILE* file, const char* path) : file_(file), path_(path) {}

  // The next integer; anything else, a number outside 32 bits or the end of
  // the file refuses the object file.
  Word next() {
    int c = peek();
    while (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
      ++pos_;
      c = peek();
    }
    bool negative = false;
    if (c == '-' || c == '+') {
      negative = c == '-';
      ++pos_;
      c = peek();
    }
    if (c < '0' || c > '9') refuse_object_file();
    std::int64_t value = 0;
    while (c >= '0' && c <= '9') {
      value = value * 10 + (c - '0');
      if (value > std::int64_t{1} << 31) refuse_object_file();
      ++pos_;
      c = peek();
    }
    if (negative) value = -value;
    if (value > INT32_MAX) refuse_object_file();
    return static_cast<Word>(value);
  }

 private:
  int peek() {
    if (pos_ == length_) {
      length_ = std::fread(buffer_, 1, sizeof buffer_, file_);
      pos_ = 0;
      if (length_ == 0 && std::ferror(file_) != 0) cannot_open(path_);
      if (length_ == 0) return EOF;
    }
    return static_cast<unsigned char>(buffer_[pos_]);
  }

  std::FILE* file_;
  const char* path_;
  char buffer_[1 << 16];
  std::size_t pos_ = 0;
  std::size_t length_ = 0;
};

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Reads the pair lines into Memory and returns the first pair's index.
Word read_pairs(NumberReader& in, Word last_pair) {
  Word first_pair = 0;
  Word previous = 0;
  for (;;) {
    Word index = in.next();
    Word flag = in.next();
    Word opcode = in.next();
    Word operand = in.next();
    Word tail = in.next();
    if (index < kFirstPair || index > kLastPairLimit || index % 2 != 0 || index <= previous)
      refuse_object_file();
    if (flag != 0 && flag != 1) refuse_object_file();
    if (opcode < 0 || opcode > 127) refuse_object_file();
    Memory[index] = encode_word(flag, opcode, operand);
    Memory[index + 1] = tail;
    if (first_pair == 0) first_pair = index;
    previous = index;
    if (index >= last_pair) {
      // Data follows the last pair; a last index other than last_pair would
      // put it over a pair or leave pairs unrelocated.
      if (index != last_pair) refuse_object_file();
      return first_pair;
    }
  }
}

}  // namespace

Word load_object_file(const char* path) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path, "r"));
  if (!file) cannot_open(path);
  auto in = std::make_unique<NumberReader>(file.get(), path);
  Word entry = in->next();
  Word last_pair = in->next();
  // A file without pairs (last_pair below 2) has no pair lines at all.
  if (last_pair >= kFirstPair) relocate(read_pairs(*in, last_pair), last_pair);
  std::int64_t data_base = std::int64_t{last_pair} + 2;
  Word data_count = in->next();
  if (data_count < 0 || data_count > kMaxDataWords) refuse_object_file();
  // Words 0 and 1 are never part of a program (0 is nil).
  if (data_base < kFirstPair || data_base + data_count > kMemoryWords) refuse_object_file();
  for (Word k = 0; k < data_count; ++k) Memory[data_base + k] = in->next();
  heap_top = static_cast<Word>(data_base + data_count);
  return entry;
}

void relocate(Word first_pair, Word last_pair) {
  for (Word a = first_pair; a <= last_pair; a += 2) {
    Decoded d = decode_word(Memory[a]);
    switch (d.opcode) {
      case OpFun: {
        std::uint32_t args = (static_cast<std::uint32_t>(d.operand) >> 8) & 0xFF;
        std::uint32_t slots = static_cast<std::uint32_t>(d.operand) & 0xFF;
        // slot_count + 1 must fit the 8 bits the frame shape keeps.
        if (slots == 0xFF) refuse_object_file();
        std::uint32_t s1 = slots + 1;
        Memory[a] = encode_word(1, OpFun, ((s1 - args) << 8) | s1);
        break;
      }
      case OpLd:
      case OpSt:
      case OpLdy:
      case OpSty:
      case OpStr:
        Memory[a] = encode_word(1, d.opcode, std::int64_t{d.operand} + last_pair + 2);
        break;
      default:
        break;
    }
  }
}

void reset_simulator() {
  reset_machine();
  reset_tokenizer(kSimulatorTokenSize);
  token_area = 0;
}

int run_simulator(int argc, char** argv) {
  int status = 0;
  try {
    if (argc < 2) {
      print_string("usage : varlok objfile\n");
      exit_program(1);
    }
    Word entry = load_object_file(argv[1]);
    token_area = alloc_memory(kTokenAreaWords);
    // Keep heap_top even, so that blocks from `new` start at even indexes.
    if (token_area % 2 != 0) alloc_memory(1);
    run_program(entry);
  } catch (const ProgramExit& e) {
    status = e.status;
  }
  flush_output();
  return status;
}

int run_simulator_process(const char* program, int argc, char** argv) {
  int status = 1;
  reset_simulator();
  try {
    run_with_stack(kEvalStackBytes, [&] { status = run_simulator(argc, argv); });
  } catch (const std::runtime_error& e) {
    std::fprintf(stderr, "%s: %s\n", program, e.what());
    return 1;
  }
  if (output_failed()) {
    std::fprintf(stderr, "%s: cannot write standard output\n", program);
    return 1;
  }
  return status;
}

}  // namespace varlok::simulator
