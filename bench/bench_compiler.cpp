// Google Benchmark of the compiler on the largest source it accepts.
//
// The source is 49998 bytes (the most that one read of the source takes) and
// declares enough names to fill the symbol table: with the 18 built-in
// names, 400 globals, 399 functions plus `main` and 182 parameter and local
// names make 1000 entries. Every name is found by a linear search of the
// table, so the bodies refer to names from all over it, late ones included.
// Each iteration is one whole compile as varlokc does it: built-in names,
// reading the source, the forms with their listing, resolution and the
// object file, written into a temporary directory. The listing is captured.
// "--write-source FILE" writes the source out instead of measuring.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/bounds.h"
#include "bench/lcg.h"
#include "compiler/driver.h"
#include "common/output.h"
#include "common/standard_streams.h"
#include "compiler/symbols.h"
#include "common/tokenizer.h"

namespace {

using varlok::kMaxSourceBytes;

constexpr int kGlobals = 400;
constexpr int kFunctions = 400;  // the last one is main
constexpr int kLocalNames = 182;

// Joins pieces of text. (Chains of operator+ on strings trip a false
// overlap warning of GCC 12 at -O2.)
std::string join(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (std::string_view part : parts) text.append(part);
  return text;
}

std::string numbered(std::string_view prefix, std::uint32_t k) {
  return join({prefix, std::to_string(k)});
}

struct Function {
  std::string name;
  int arity;
};

class SourceMaker {
 public:
  std::string make() {
    for (int g = 0; g < kGlobals; g += 20) {
      text_ += "(let";
      for (int k = g; k < g + 20; ++k) text_.append(numbered(" g", k));
      text_ += ")\n";
    }
    for (int f = 0; f < kFunctions; ++f) add_function(f);
    // Pad to the exact size with blanks; the last byte is a line end.
    if (text_.size() >= static_cast<std::size_t>(kMaxSourceBytes)) return {};
    text_.append(kMaxSourceBytes - 1 - text_.size(), ' ');
    text_ += '\n';
    return text_;
  }

 private:
  // Parameter and local names are handed out in order until all exist, then
  // drawn at random, so later functions reuse names from the whole table.
  std::string local_name() {
    int k = next_local_ < kLocalNames ? next_local_++ : static_cast<int>(rng_.next(kLocalNames));
    return numbered("a", k);
  }

  std::string atom() {
    switch (rng_.next(4)) {
      case 0:
        return std::to_string(rng_.next(100000));
      case 1:
        return numbered("g", rng_.next(kGlobals));
      default:
        return locals_[rng_.next(static_cast<std::uint32_t>(locals_.size()))];
    }
  }

  std::string expression(int depth) {
    if (depth == 0) return atom();
    static const char* const kOperators[] = {"+", "-", "*", "<", "=", "&"};
    switch (rng_.next(6)) {
      case 0:
      case 1:
        return join({"(", kOperators[rng_.next(6)], " ", expression(depth - 1), " ",
                     expression(depth - 1), ")"});
      case 2:
        return join({"(if ", expression(depth - 1), " ", expression(depth - 1), " ",
                     expression(depth - 1), ")"});
      case 3:
        return join({numbered("(vec g", rng_.next(kGlobals)), " ", expression(depth - 1), ")"});
      case 4:
        if (!functions_.empty()) {
          const Function& callee =
              functions_[rng_.next(static_cast<std::uint32_t>(functions_.size()))];
          std::string call = join({"(", callee.name});
          for (int k = 0; k < callee.arity; ++k) call.append(join({" ", expression(depth - 1)}));
          call.append(")");
          return call;
        }
        return atom();
      default:
        return join({"(set ", locals_[rng_.next(static_cast<std::uint32_t>(locals_.size()))], " ",
                     expression(depth - 1), ")"});
    }
  }

  void add_function(int f) {
    Function fn{f == kFunctions - 1 ? std::string("main") : numbered("f", f),
                static_cast<int>(rng_.next(3))};
    locals_.clear();
    std::string params;
    for (int k = 0; k < fn.arity; ++k) {
      locals_.push_back(local_name());
      params.append(join({k ? " " : "", locals_.back()}));
    }
    std::string locals;
    for (int k = 0, n = 1 + static_cast<int>(rng_.next(2)); k < n; ++k) {
      locals_.push_back(local_name());
      locals.append(join({k ? " " : "", locals_.back()}));
    }
    // Each function takes an equal share of the bytes still free.
    std::size_t budget = (kMaxSourceBytes - 200 - text_.size()) / (kFunctions - f);
    std::string head = join({"(def ", fn.name, " (", params, ") (", locals, ")\n  (do"});
    std::string body;
    while (head.size() + body.size() + 60 < budget) {
      std::string statement = join({" ", expression(1 + static_cast<int>(rng_.next(2)))});
      if (head.size() + body.size() + statement.size() + 3 > budget) break;
      body += statement;
    }
    if (body.empty()) body = join({" ", atom()});
    text_.append(join({head, body, "))\n"}));
    functions_.push_back(fn);
  }

  std::string text_;
  Lcg rng_{12345};
  int next_local_ = 0;
  std::vector<std::string> locals_;
  std::vector<Function> functions_;
};

void BM_CompileFullSource(benchmark::State& state) {
  static const std::string source = SourceMaker().make();
  if (source.size() != static_cast<std::size_t>(kMaxSourceBytes)) {
    state.SkipWithError("the generated source does not have the intended size");
    return;
  }
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() /
      numbered("varlok-bench-compiler.", static_cast<std::uint32_t>(getpid()));
  std::filesystem::create_directories(dir);
  const std::string object_path = (dir / "a.obj").string();
  std::string listing;
  int status = 0;
  for (auto _ : state) {
    state.PauseTiming();
    varlok::compiler::reset_compiler();
    listing.clear();
    std::optional<varlok::StandardStreams> streams(std::in_place, source, &listing);
    state.ResumeTiming();
    status = varlok::compiler::run_compiler(object_path.c_str());
    state.PauseTiming();
    streams.reset();
    state.ResumeTiming();
    if (status != 0) break;
  }
  std::filesystem::remove_all(dir);
  if (status != 0) {
    std::size_t error = listing.rfind("error:");
    std::string message = error == std::string::npos ? "no message" : listing.substr(error);
    state.SkipWithError(join({"compile failed: ", message}).c_str());
    return;
  }
  if (varlok::compiler::symbol_count != varlok::kMaxSymbols) {
    state.SkipWithError("the source does not fill the symbol table");
    return;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(source.size()));
  state.counters["symbols"] = varlok::compiler::symbol_count;
  state.counters["listing_bytes"] = static_cast<double>(listing.size());
}
BENCHMARK(BM_CompileFullSource)->Unit(benchmark::kMillisecond);

}  // namespace

// "bench_compiler --write-source FILE" writes the benchmark's source into FILE
// instead, so that the same compile can be run with varlokc; any other
// arguments go to Google Benchmark.
int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--write-source") {
    std::string source = SourceMaker().make();
    std::FILE* out = std::fopen(argv[2], "w");
    if (out == nullptr) return 1;
    bool written = std::fwrite(source.data(), 1, source.size(), out) == source.size();
    return std::fclose(out) == 0 && written ? 0 : 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
