// Reading an object file into Memory, and relocation.

#include "simulator/loader.h"

#include <sys/stat.h>

#include <cstdio>
#include <memory>

#include "common/file_lock.h"
#include "common/fun_header.h"
#include "common/object_format.h"
#include "common/output.h"
#include "common/word.h"
#include "simulator/machine.h"

namespace varlok::simulator {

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
  // A compile that writes the file in place holds an exclusive lock while
  // it does: the file is read whole under a shared one (given back when it
  // is closed), so that it is never read half written.
  struct stat status {};
  if (::fstat(::fileno(file.get()), &status) == 0 && S_ISREG(status.st_mode) &&
      !lock_file(::fileno(file.get()), LockKind::Shared, "varlok", "the object file")) {
    cannot_open(path);
  }
  auto in = std::make_unique<NumberReader>(file.get(), path);
  Word entry = in->next();
  Word last_pair = in->next();
  // A file without pairs (last_pair below 2) has no pair lines at all.
  if (last_pair >= kFirstPair) relocate(read_pairs(*in, last_pair), last_pair);
  std::int64_t data_base = object_format::data_base_of(last_pair);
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
    switch (operand_kind_of(d.opcode)) {
      case OperandKind::FrameHeader:
        if (!header_fits_frame(d.operand)) refuse_object_file();
        Memory[a] = encode_word(1, d.opcode, frame_shape_of(d.operand));
        break;
      case OperandKind::DataIndex:
        Memory[a] = encode_word(1, d.opcode,
                                std::int64_t{d.operand} + object_format::data_base_of(last_pair));
        break;
      case OperandKind::None:
      case OperandKind::SlotDistance:
      case OperandKind::Callee:
      case OperandKind::Number:
        break;
    }
  }
}

}  // namespace varlok::simulator
