// The two generators of program_generator.h.
#include "tests/differential/program_generator.h"

#include <initializer_list>
#include <random>
#include <sstream>
#include <string_view>
#include <vector>

namespace varlok::differential {

namespace {

// Joins pieces of text (one append each, which also keeps some compilers'
// overlap warnings about chains of + on strings away).
std::string join(std::initializer_list<std::string_view> parts) {
  // Appending in list order after the braces have evaluated each piece keeps the random draws in
  // the order the text is read.
  std::string text;
  for (std::string_view part : parts) text.append(part);
  return text;
}

// Writes one program by mutual recursion: expression and statement call each other with a
// shrinking depth, and every choice comes from the one rng_. Adding, dropping or reordering a draw
// therefore changes all text that follows it for a given seed.
class SourceGenerator {
 public:
  SourceGenerator(std::uint32_t seed, bool self_modifying)
      : rng_(seed), self_modifying_(self_modifying) {}

  std::string program() {
    std::ostringstream out;
    out << "(let g0 g1 g2 arr zero)\n";
    int functions = 1 + pick(4);
    for (int k = 0; k < functions; ++k) {
      // Zero to two parameters besides d, but at least one local, because variable and the loop
      // counter may call pick(current_.locals), and pick(0) would divide by zero.
      int params = pick(3);
      int locals = 1 + pick(2);
      // Both must be set before the body is generated: variable reads current_, and a call of the
      // function to itself looks up its own entry in arities_.
      current_ = Function{k, params, locals};
      arities_.push_back(params);
      out << "(def f" << k << " (d";
      for (int p = 0; p < params; ++p) out << " p" << p;
      out << ") (";
      for (int l = 0; l < locals; ++l) out << " l" << l;
      out << ")\n  " << expression(4) << ")\n";
    }
    // Index -1 marks main, which has no d and no parameters, only l0 and l1.
    current_ = Function{-1, 0, 2};
    out << "(def main () (l0 l1)\n  (do (set arr (new 16)) (set g0 " << pick(9) << ")";
    for (int k = 0; k < 3; ++k) out << "\n      " << statement(4);
    // The last function can call itself and every earlier one, so this call can lead into all of
    // them; its depth argument is 4 to 7.
    out << "\n      (sys 1 " << call_to(functions - 1, 4 + pick(4)) << ")\n      (sys 2 10)))\n";
    return out.str();
  }

 private:
  struct Function {
    int index;
    int params;
    int locals;
  };

  // Gives 0 to n - 1 for a positive n. The standard fixes mt19937's sequence but not the results
  // of its distributions, so the plain remainder gives the same programs with every library.
  int pick(int n) { return static_cast<int>(rng_() % static_cast<std::uint32_t>(n)); }

  // A choice the function cannot serve falls through to the next kind: in main, choices 0 to 4 all
  // give a local and 5 a global. The globals arr and zero are never returned, so no generated set
  // replaces the base of an array access.
  std::string variable() {
    int choice = pick(6);
    if (current_.index >= 0 && choice == 0) return "d";
    if (choice <= 2 && current_.params > 0) return join({"p", number(pick(current_.params))});
    if (choice <= 4) return join({"l", number(pick(current_.locals))});
    return join({"g", number(pick(3))});
  }

  static std::string number(int n) { return std::to_string(n); }

  std::string literal() {
    switch (pick(6)) {
      case 0:
        return number(pick(100000));
      case 1:
        return join({"-", number(pick(5))});
      default:
        return number(pick(12));
    }
  }

  // arities_ does not count d, so a function with two parameters gets three arguments here.
  std::string call_to(int callee, int depth_budget) {
    std::string text = join({"(f", number(callee), " ", number(depth_budget)});
    for (int p = 0; p < arities_[callee]; ++p) text.append(join({" ", leaf_or_small(1)}));
    text.append(")");
    return text;
  }

  std::string leaf_or_small(int depth) {
    if (depth <= 0 || pick(3) == 0) return pick(2) == 0 ? variable() : literal();
    return expression(depth);
  }

  // Braced lists evaluate their elements in order, so every generated text
  // depends on the seed alone.
  std::string expression(int depth) {
    // The test is <= because a call's arguments are made at depth - 2, which from depth 1 gives
    // -1.
    if (depth <= 0) return pick(2) == 0 ? variable() : literal();
    static const char* const kOperators[] = {"+", "-", "*", "/", "=", "<", ">", "&", ">>", "<<"};
    switch (pick(12)) {
      case 0:
      case 1:
      case 2:
        return join({"(", kOperators[pick(10)], " ", expression(depth - 1), " ",
                     expression(depth - 1), ")"});
      case 3:
        // The mask keeps the index in 0 to 15, the words of the block main allocates before it
        // calls anything.
        return join({"(vec arr (& ", expression(depth - 1), " 15))"});
      case 4: {
        std::string text = join({"(if ", expression(depth - 1), " ", expression(depth - 1)});
        if (pick(2) != 0) text.append(join({" ", expression(depth - 1)}));
        text.append(")");
        return text;
      }
      case 5:
        return statement(depth - 1);
      case 6: {
        // A call that recurses only while the depth argument lasts.
        int limit = current_.index >= 0 ? current_.index + 1 : static_cast<int>(arities_.size());
        // The limit lets a function call only itself and earlier ones, whose arities are already
        // known.
        if (limit == 0) return variable();
        int callee = pick(limit);
        std::string text = join({"(f", number(callee), " ", current_.index >= 0 ? "(- d 1)" : "3"});
        for (int p = 0; p < arities_[callee]; ++p) text.append(join({" ", expression(depth - 2)}));
        text.append(")");
        // With d left unchanged, a call from main with 3 passes on 2, 1 and 0, where this guard
        // yields the literal instead of calling.
        if (current_.index >= 0) return join({"(if (> d 0) ", text, " ", literal(), ")"});
        return text;
      }
      case 7:
        return join({"(do ", statement(depth - 1), " ", expression(depth - 1), ")"});
      default:
        return pick(2) == 0 ? variable() : literal();
    }
  }

  // No depth test stops this method. Once depth is used up, expressions are leaves, and the eight
  // common cases hold five nested statements between them, on average fewer than one each, so the
  // nesting dies out.
  std::string statement(int depth) {
    // The ninth case is reachable only when self_modifying_ is set; the flag also changes the
    // remainder, so one seed gives unrelated programs with and without it.
    switch (pick(self_modifying_ ? 9 : 8)) {
      case 0:
      case 1:
        return join({"(set ", variable(), " ", expression(depth - 1), ")"});
      case 2:
        return join({"(setv arr (& ", expression(depth - 1), " 15) ", expression(depth - 1), ")"});
      case 3: {
        std::string counter = join({"l", number(pick(current_.locals))});
        std::string bound = number(1 + pick(6));
        return join({"(do (set ", counter, " 0) (while (< ", counter, " ", bound, ") (do ",
                     statement(depth - 1), " (set ", counter, " (+ ", counter, " 1)))))"});
      }
      case 4:
        return join({"(sys 1 ", expression(depth - 1), ")"});
      case 5:
        // Prints a character code from 65 to 80, the letters A to P.
        return join({"(sys 2 (+ 65 (& ", expression(depth - 1), " 15)))"});
      case 6:
        return join({"(do ", statement(depth - 1), " ", statement(depth - 1), ")"});
      case 7:
        return join({"(if ", expression(depth - 1), " ", statement(depth - 1), " ",
                     statement(depth - 1), ")"});
      default: {
        // A store through a global that holds 0: any word of low Memory,
        // where the code lies; the value is sometimes an instruction word.
        std::string index = expression(depth - 1);
        // The instruction word has bit 31 set, a number from 0 to 35 from bit 24 up, and the
        // expression added below; a negative expression borrows from the upper fields.
        std::string value = pick(2) == 0 ? expression(depth - 1)
                                         : join({"(+ (<< 1 31) (+ (<< ", number(pick(36)), " 24) ",
                                                 expression(depth - 1), "))"});
        return join({"(setv zero (+ 2 (& ", index, " 127)) ", value, ")"});
      }
    }
  }

  std::mt19937 rng_;
  bool self_modifying_;
  Function current_{-1, 0, 2};
  std::vector<int> arities_;
};

}  // namespace

std::string generate_source(std::uint32_t seed, bool self_modifying) {
  return SourceGenerator(seed, self_modifying).program();
}

std::string generate_object(std::uint32_t seed) {
  std::mt19937 rng(seed);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<std::uint32_t>(n)); };
  int pairs = 4 + pick(40);
  int last_pair = 2 * pairs;
  // Pairs stand at even indexes from 2: with four pairs this gives 2, 4, 6 or 8, and last_pair is
  // 8. A link may thus point backwards or at its own pair.
  auto pair_index = [&] { return 2 + 2 * pick(pairs); };
  static const int kOpcodes[] = {1,  2,  3,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                 17, 18, 19, 20, 25, 26, 27, 28, 32, 33, 34, 35, 0,  4,  40};
  std::ostringstream out;
  out << pair_index() << " " << last_pair << "\n";
  for (int p = 2; p <= last_pair; p += 2) {
    int flag = 1;
    int opcode = 0;
    long operand = 0;
    switch (pick(10)) {
      case 0:
        flag = 0;
        operand = pair_index();
        break;
      case 1:
        flag = 0;
        break;
      default: {
        opcode = kOpcodes[pick(sizeof kOpcodes / sizeof kOpcodes[0])];
        switch (opcode) {
          case 13:
            operand = pick(8) == 0 ? 0 : pair_index();
            break;
          case 14:
          case 15:
          case 17:
          case 18:
            operand = pick(6);
            break;
          case 19:
            // Two counts packed in one operand, the first from bit 8 up: 2 and 3 give 515.
            operand = (pick(3) << 8) | pick(4);
            break;
          case 20: {
            static const int kCalls[] = {1, 2, 9, 10, 12, 1, 2, 7};
            operand = kCalls[pick(8)];
            break;
          }
          case 25:
          case 26:
          case 27:
          case 28:
          case 32:
            operand = pick(4);
            break;
          default:
            operand = pick(20);
        }
      }
    }
    long tail = pick(4) == 0 ? 0 : pair_index();
    // Now and then the tail is replaced by 100000 to 100002, indexes past the pairs, so that
    // following it meets the bound.
    if (pick(40) == 0) tail = 100000 + pick(3);
    out << p << " " << flag << " " << opcode << " " << operand << " " << tail << "\n";
  }
  int data = pick(5);
  out << data << "\n";
  for (int k = 0; k < data; ++k) out << pick(3) << " ";
  out << "\n0\n";
  return out.str();
}

}  // namespace varlok::differential
