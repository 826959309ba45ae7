// The comparison and the object-file edits of compare.h.
#include "tests/differential/compare.h"

#include <gtest/gtest.h>

#include <cctype>
#include <sstream>

#include "tests/support/scratch_directory.h"

namespace varlok::differential {

// Runs one object file through both evaluators and supports tests that first patch its pair lines.
// A table row goes through compilation into a scratch file, parsing into ObjectText, an optional
// edit, and back to text that is written out and run. Only the header and pairs are parsed; what
// follows them is carried through as raw text. Edits change the parsed pairs or the header in
// place and take effect once text() is called.
Compared compare_object(const std::string& object, const std::string& input,
                        std::int64_t step_limit) {
  Compared c;
  c.reference = run_object(object, input, false, step_limit);
  c.fast = run_object(object, input, true, step_limit);
  return c;
}

ObjectText::ObjectText(const std::string& text) {
  std::istringstream in(text);
  std::int64_t entry = 0;
  in >> entry >> last_pair_;
  header_ = std::to_string(entry) + " " + std::to_string(last_pair_) + "\n";
  if (last_pair_ >= kFirstPair) {
    for (;;) {
      Pair p{};
      if (!(in >> p.index >> p.flag >> p.opcode >> p.operand >> p.tail)) break;
      pairs_.push_back(p);
      // The last pair's index is the only end mark: reading on would take the numbers of the next
      // section for a pair.
      if (p.index >= last_pair_) break;
    }
  }
  std::string line;
  // Extraction stops before the newline, and text() writes its own; left in, it would add a blank
  // line ahead of the rest.
  std::getline(in, line);  // the end of the last pair line
  std::ostringstream rest;
  rest << in.rdbuf();
  rest_ = rest.str();
}

std::string ObjectText::text() const {
  std::string out = header_;
  for (const Pair& p : pairs_) {
    out += std::to_string(p.index) + " " + std::to_string(p.flag) + " " +
           std::to_string(p.opcode) + " " + std::to_string(p.operand) + " " +
           std::to_string(p.tail) + "\n";
  }
  return out + rest_;
}

int ObjectText::find_head(int opcode, std::int64_t operand) const {
  int found = -1;
  for (const Pair& p : pairs_) {
    if (p.flag != 1 || p.opcode != opcode || p.operand != operand) continue;
    // A second match makes the head ambiguous, so the search gives up rather than pick one.
    if (found >= 0) return -1;
    found = p.index;
  }
  return found;
}

std::vector<int> ObjectText::heads_with(int opcode) const {
  std::vector<int> found;
  for (const Pair& p : pairs_) {
    if (p.flag == 1 && p.opcode == opcode) found.push_back(p.index);
  }
  return found;
}

std::int64_t ObjectText::link(int index) const {
  for (const Pair& p : pairs_) {
    if (p.index == index) return p.flag == 0 && p.opcode == 0 ? p.operand : -1;
  }
  return -1;
}

std::int64_t ObjectText::tail(int index) const {
  for (const Pair& p : pairs_) {
    if (p.index == index) return p.tail;
  }
  return -1;
}

void ObjectText::set_tail(int index, std::int64_t tail) {
  for (Pair& p : pairs_) {
    if (p.index == index) {
      p.tail = tail;
      return;
    }
  }
  // This failure is non-fatal: the test goes on with the pairs unchanged.
  ADD_FAILURE() << "no pair " << index;
}

std::vector<int> ObjectText::heads_with(int opcode, std::int64_t operand) const {
  std::vector<int> found;
  for (const Pair& p : pairs_) {
    if (p.flag == 1 && p.opcode == opcode && p.operand == operand) found.push_back(p.index);
  }
  return found;
}

void ObjectText::set_link(int index, std::int64_t to) {
  for (Pair& p : pairs_) {
    if (p.index != index) continue;
    // Flag and opcode must both be 0, or link() would not recognise the head as a link. The tail
    // is kept.
    p.flag = 0;
    p.opcode = 0;
    p.operand = to;
    return;
  }
  ADD_FAILURE() << "no pair " << index;
}

void ObjectText::set_entry(std::int64_t entry) {
  header_ = std::to_string(entry) + " " + std::to_string(last_pair_) + "\n";
}

void ObjectText::set_head(int index, int opcode, std::int64_t operand) {
  for (Pair& p : pairs_) {
    if (p.index != index) continue;
    p.flag = 1;
    p.opcode = opcode;
    p.operand = operand;
    return;
  }
  ADD_FAILURE() << "no pair " << index;
}

std::int64_t ObjectText::data_operand_for(std::int64_t index) const {
  const std::int64_t mask = (std::int64_t{1} << 24) - 1;
  // The loader adds the data base, last_pair_ + 2, modulo 2^24, so an index below the base wraps.
  // With last pair 40, index 13 gives 13 - 42 = -29, masked to 16777187; adding 42 brings back 13.
  return (index - (std::int64_t{last_pair_} + 2)) & mask;
}

bool compile_to(const std::string& source, const std::string& object) {
  int status = compile_source(source, object);
  EXPECT_EQ(status, 0) << source;
  return status == 0;
}

std::string instruction_expression(int opcode, int operand) {
  // The parts are added, so the operand must lie within 0 to 2^24 - 1 or it would disturb the
  // opcode bits.
  return "(+ (<< 1 31) (+ (<< " + std::to_string(opcode) + " 24) " + std::to_string(operand) +
         "))";
}

std::string test_name(const std::string& text) {
  std::string name;
  // The cast matters because isalnum is undefined for negative char values. Distinct texts can
  // give one name: "a b" and "a-b" both become a_b.
  for (char c : text) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

std::string object_of(const std::string& source, const std::function<void(ObjectText&)>& edit) {
  test_support::ScratchDirectory scratch;
  std::string path = scratch.file("row.obj");
  if (!compile_to(source, path)) return "";
  ObjectText text(test_support::read_file(path));
  if (edit) edit(text);
  return text.text();
}

void expect_same_everywhere(const Row& row) {
  // A row that already holds object text is used as it stands, and its edit is not applied.
  std::string object = row.object ? row.source : object_of(row.source, row.edit);
  ASSERT_FALSE(object.empty()) << row.name;
  test_support::ScratchDirectory scratch;
  std::string path = scratch.file("row.obj");
  test_support::write_file(path, object);
  Compared whole = compare_object(path, row.input);
  EXPECT_EQ(differences(whole.reference, whole.fast), "") << row.name << ", the whole run";
  if (!row.expected.empty()) {
    EXPECT_EQ(whole.reference.output, row.expected) << row.name;
  }
  if (!row.every_limit) return;
  std::int64_t end = whole.reference.steps;
  for (std::int64_t limit = -1; limit <= end; ++limit) {
    // The jump happens at most once, as end - 100 is then above 200. For end = 1000 the limits are
    // -1 to 99, then 900 to 1000.
    if (limit == 100 && end > 300) limit = end - 100;
    Compared c = compare_object(path, row.input, limit);
    EXPECT_EQ(differences(c.reference, c.fast), "") << row.name << ", limit " << limit;
  }
}

}  // namespace varlok::differential
