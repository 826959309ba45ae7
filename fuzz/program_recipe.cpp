// The recipe generator (program_recipe.h).
//
// Layout of every program: the globals zero (always 0, so (vec zero k) and
// (setv zero k v) reach Memory[k] itself), g and h; `id`; padding functions
// of chosen sizes, which move all code after them; a few functions of
// chosen arities that call each other; `keep`, which stores its argument
// into a chosen stack word (a saved frame pointer, a pushed argument);
// `rec`, which recurses on the stack and then calls with a run of leaves;
// and main, a do of chosen statements.
#include "fuzz/program_recipe.h"

#include <algorithm>
#include <initializer_list>
#include <vector>

namespace varlok::fuzz {

namespace {

// The choices: one byte each (more for a wide range); 0 when used up.
class Choices {
 public:
  explicit Choices(std::string_view bytes) : bytes_(bytes) {}

  // 0 to n - 1.
  int pick(int n) {
    if (n <= 1) return 0;
    std::uint32_t v = next();
    if (n > 0xFF) v = v << 8 | next();
    if (n > 0xFFFF) v = v << 8 | next();
    return static_cast<int>(v % static_cast<std::uint32_t>(n));
  }

 private:
  std::uint32_t next() { return at_ < bytes_.size() ? static_cast<std::uint8_t>(bytes_[at_++]) : 0; }

  std::string_view bytes_;
  std::size_t at_ = 0;
};

std::string number(long long n) { return std::to_string(n); }

// The pieces in order (the elements of a braced list are evaluated in order).
std::string join(std::initializer_list<std::string> pieces) {
  std::string text;
  for (const std::string& piece : pieces) text += piece;
  return text;
}

// An instruction word built at run time (literals cannot have bit 31).
std::string instruction(int opcode, const std::string& operand) {
  return "(+ (<< 1 31) (+ (<< " + number(opcode) + " 24) " + operand + "))";
}

constexpr int kOpLit = 16;
constexpr int kOpCall = 13;
constexpr int kOpFun = 19;
constexpr int kOpGet = 14;
// Code of a small program lies below this index.
constexpr int kCodeReach = 700;
// Past this many bytes of source no more statements are added (the source
// limit is 49998).
constexpr std::size_t kSourceBudget = 36000;

struct Callee {
  std::string name;
  int params;
};

class Generator {
 public:
  Generator(std::string_view choices, std::int64_t max_step_limit)
      : c_(choices), max_step_limit_(max_step_limit) {}

  Recipe recipe() {
    Recipe r;
    r.step_limit = step_limit();
    r.source = program();
    r.input = "12 345 -6 word (list of tokens) 7\n\"text\" 8 9\nlast line";
    return r;
  }

 private:
  std::int64_t step_limit() {
    switch (c_.pick(4)) {
      case 0:
        return max_step_limit_;
      case 1:
        return c_.pick(3000);
      case 2:
        return c_.pick(200000);
      default:
        return std::min<std::int64_t>(max_step_limit_, c_.pick(1 << 20));
    }
  }

  std::string program() {
    std::string out = "(let zero g h)\n(def id (v) () v)\n";
    // Padding: each element of a do is one pair more.
    for (int k = 0, pads = c_.pick(4); k < pads; ++k) {
      out += "(def pad" + number(k) + " () () (do 0";
      for (int e = 0, n = c_.pick(9); e < n; ++e) out += " 0";
      out += "))\n";
    }
    for (int k = 0, functions = 1 + c_.pick(4); k < functions; ++k) out += function(k);
    out += "(def keep (a) (p) (setv zero (+ 100000 " + number(c_.pick(48)) + ") a))\n";
    callees_.push_back({"keep", 1});
    rec_params_ = 1 + c_.pick(3);
    out += "(def rec (n";
    for (int k = 1; k < rec_params_; ++k) out += " x" + number(k);
    out += ") (";
    for (int k = 0, locals = c_.pick(4); k < locals; ++k) out += " l" + number(k);
    out += ") (if n (rec (- n 1)";
    for (int k = 1; k < rec_params_; ++k) out += " " + number(k);
    scope_ = Scope{0, 0, false};  // the leaves read globals only
    out += ") " + leaf_call() + "))\n";
    scope_ = Scope{0, 0, true};
    out += "(def main () (i j k)\n  (do";
    for (int k = 0; k < 8 && out.size() < kSourceBudget; ++k) {
      std::string s = statement();
      if (s.empty()) break;
      out += "\n      " + s;
    }
    out += "\n      (sys 2 10)))\n";
    return out;
  }

  // --- Functions ------------------------------------------------------------

  struct Scope {
    int params;
    int locals;
    bool main;
  };

  std::string function(int k) {
    std::string name = "f" + number(k);
    int params = c_.pick(4);
    int locals = c_.pick(3);
    std::string out = "(def " + name + " (";
    for (int p = 0; p < params; ++p) out += std::string(p == 0 ? "" : " ") + "a" + number(p);
    out += ") (";
    for (int l = 0; l < locals; ++l) out += std::string(l == 0 ? "" : " ") + "p" + number(l);
    out += ")\n  ";
    scope_ = Scope{params, locals, false};
    // The function may call itself: its recursion ends at the stack's end
    // or at the step limit.
    callees_.push_back({name, params});
    out += expression(3) + ")\n";
    return out;
  }

  // A call of a known function with a run of leaf arguments (joined pushes).
  std::string leaf_call() {
    const Callee& f = pick_callee();
    std::string out = "(" + f.name;
    for (int k = 0, n = 2 + c_.pick(3); k < n; ++k) out += " " + leaf();
    return out + ")";
  }

  const Callee& pick_callee() { return callees_[c_.pick(static_cast<int>(callees_.size()))]; }

  // --- Statements of main -----------------------------------------------------

  // (The pieces of each text are joined from a braced list, whose elements
  // are evaluated in order, so that every compiler reads the choices alike.)
  std::string statement() {
    switch (c_.pick(12)) {
      case 0:
        return "";
      case 1:
        return join({"(sys 1 ", expression(3), ")"});
      case 2:  // a counted loop, whose literals and step are code too
        return join({"(do (set i 0) (while (< i ", number(1 + c_.pick(30)), ") (do ",
                     expression(2), " ", expression(2), " (set i (+ i ",
                     number(1 + c_.pick(2)), ")))))"});
      case 3:
        return code_store();
      case 4:  // calls with too few arguments move the stack down to the code
        return join({"(do (set j 0) (while (< j ", number(1 + c_.pick(20000)), ") (do ",
                     call(0), " ", leaf_call(), " (set j (+ j 1)) (sys 1 j))))"});
      case 5:  // a while whose condition stores into code, its value used
        return join({"(do (set k 0) (sys 1 (while (do ", code_store(), " (< k ",
                     number(c_.pick(6)), ")) (set k (+ k 1)))))"});
      case 6:
        return join({"(sys 1 ", nest(), ")"});
      case 7:
        return many_arguments();
      case 8:  // recursion to near or past the stack's end, then a run of leaves
        return join({"(sys 1 (rec ",
                     number(c_.pick(2) == 0 ? 2000 + c_.pick(2000) : 100000),
                     rec_arguments(), "))"});
      case 9:
        return "(do (set k (sys 3 0)) (sys 1 (vec k 0)) (sys 1 (sys 4 0)))";
      case 10:
        return join({"(keep ", code_value(), ")"});
      default:
        return expression(3);
    }
  }

  std::string rec_arguments() {
    std::string out;
    for (int k = 1; k < rec_params_; ++k) out += " " + leaf();
    return out;
  }

  // A call of 4090 to 4099 leaf arguments (or a few), to any function.
  std::string many_arguments() {
    const Callee& f = pick_callee();
    int n = c_.pick(2) == 0 ? c_.pick(8) : 4090 + c_.pick(10);
    std::string out = "(" + f.name;
    for (int k = 0; k < n; ++k) out += " " + number(k % 10);
    return out + ")";
  }

  // A nest of 150 to 250 or 350 to 450 forms around an expression, so that
  // the compiler's split into nested code falls at every form.
  std::string nest() {
    static const char* const kForms[][2] = {
        {"(+ 1 ", ")"},          {"(if (< g 1000000) ", " 0)"}, {"(do (set g (+ g 1)) ", ")"},
        {"(id ", ")"},           {"(setv zero 1 ", ")"},        {"(- (vec zero 1) ", ")"},
    };
    int levels = 150 + c_.pick(100);
    levels += 200 * c_.pick(2);
    int shift = c_.pick(6);
    int stride = 1 + c_.pick(5);
    std::string open;
    std::string close;
    for (int k = 0; k < levels; ++k) {
      int f = (shift + k * stride) % 6;
      open += kForms[f][0];
      close += kForms[f][1];
    }
    std::string bottom = c_.pick(2) == 0 ? code_store() : expression(2);
    return open + bottom + close;
  }

  // --- Expressions ------------------------------------------------------------

  std::string code_store() {
    return join({"(setv zero ", number(2 + c_.pick(kCodeReach)), " ", code_value(), ")"});
  }

  // An index near the code or near Memory's end.
  std::string address() {
    return number(c_.pick(2) == 0 ? 2 + c_.pick(kCodeReach) : 99990 + c_.pick(20020));
  }

  // A word worth writing into code: nil, a literal, a pair link, a call of
  // any target (a function or not), a fun header, a frame read.
  std::string code_value() {
    switch (c_.pick(8)) {
      case 0:
        return "0";
      case 1:
        return instruction(kOpLit, number(c_.pick(50)));
      case 2:
        return number(2 + 2 * c_.pick(kCodeReach / 2));
      case 3:
        return instruction(kOpCall, address());
      case 4:
        return instruction(kOpFun, number(c_.pick(1 << 12)));
      case 5:
        return instruction(kOpGet, number(c_.pick(8)));
      case 6:
        return number(c_.pick(2) == 0 ? 110000 : 99990 + c_.pick(20));
      default:
        return expression(1);
    }
  }

  std::string variable() {
    int choice = c_.pick(6);
    if (scope_.main) return choice < 2 ? "g" : choice < 4 ? "h" : "k";
    if (choice < 3 && scope_.params > 0) return "a" + number(c_.pick(scope_.params));
    if (choice < 5 && scope_.locals > 0) return "p" + number(c_.pick(scope_.locals));
    return choice % 2 == 0 ? "g" : "h";
  }

  std::string leaf() {
    switch (c_.pick(5)) {
      case 0:
        return number(c_.pick(20));
      case 1:
        return variable();
      case 2:
        return "\"s\"";
      case 3:
        return number(c_.pick(1 << 20));
      default:
        return number(c_.pick(3));
    }
  }

  // A call of a known function with `extra` - 1 to `extra` + 1 arguments
  // more than its parameters (none: too few).
  std::string call(int extra) {
    const Callee& f = pick_callee();
    int n = extra == 0 ? c_.pick(f.params + 1) : std::max(0, f.params + extra - 1 + c_.pick(3));
    std::string out = "(" + f.name;
    for (int k = 0; k < n; ++k) out += " " + (c_.pick(3) == 0 ? expression(1) : leaf());
    return out + ")";
  }

  std::string expression(int budget) {
    if (budget <= 0) return leaf();
    static const char* const kOperators[] = {"+", "-", "*", "/", "=", "<", ">", "&", ">>", "<<"};
    switch (c_.pick(16)) {
      case 0:
        return leaf();
      case 1:
      case 2:
      case 3:
        return join({"(", kOperators[c_.pick(10)], " ", expression(budget - 1), " ",
                     expression(budget - 1), ")"});
      case 4:
        return join({"(if ", expression(budget - 1), " ", expression(budget - 1),
                     c_.pick(2) == 0 ? "" : " " + expression(budget - 1), ")"});
      case 5:
        return join({"(do ", expression(budget - 1), " ", expression(budget - 1), ")"});
      case 6:
        return join({"(set ", variable(), " ", expression(budget - 1), ")"});
      case 7:
        return callees_.empty() ? leaf() : call(1);
      case 8:
        return join({"(vec zero ", address(), ")"});
      case 9:
        return code_store();
      case 10:
        return join({"(while (< ", variable(), " ", number(c_.pick(8)), ") (set ", variable(),
                     " (+ ", variable(), " 1)))"});
      case 11:
        return join({"(sys 1 ", expression(budget - 1), ")"});
      case 12:
        return join({"(new ", number(c_.pick(64)), ")"});
      case 13:
        return "(sys 9 0)";
      case 14:  // a stack word: a saved frame pointer or an argument
        return join({"(setv zero (+ 100000 ", number(c_.pick(64)), ") ", expression(budget - 1),
                     ")"});
      default:
        return join({"(setv zero ", address(), " ", expression(budget - 1), ")"});
    }
  }

  Choices c_;
  std::int64_t max_step_limit_;
  std::vector<Callee> callees_;
  Scope scope_{0, 0, true};
  int rec_params_ = 1;
};

}  // namespace

bool is_recipe(std::string_view input) {
  return input.substr(0, kRecipeLine.size()) == kRecipeLine;
}

Recipe program_of_recipe(std::string_view choices, std::int64_t max_step_limit) {
  Generator g(choices, max_step_limit);
  return g.recipe();
}

}  // namespace varlok::fuzz
