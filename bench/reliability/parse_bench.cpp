// Reading a message object of n keys: the JSON library's own reader, which
// inserts every key into the ordered object by searching the keys before it
// (quadratic), against the program's reader (linear), side by side. Run:
//   build/bench/reliability/parse_bench
#include <chrono>
#include <cstdio>
#include <string>

#include "record/record.hpp"

using quenvart::json;

namespace {

std::string message(int keys) {
  std::string text = R"({"cmd":"greet","args":{"name":"x")";
  for (int i = 0; i < keys; ++i) text += ",\"k" + std::to_string(i) + "\":" + std::to_string(i);
  return text + "}}";
}

template <class F>
double seconds(F&& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main() {
  std::printf("%9s %9s %14s %14s %8s\n", "keys", "MB", "library s", "program s", "ratio");
  for (int keys : {10000, 50000, 100000, 200000}) {
    const std::string text = message(keys);
    std::size_t a = 0, b = 0;
    const double library = seconds([&] { a = json::parse(text)["args"].size(); });
    const double program = seconds([&] { b = quenvart::record::parse_json(text)["args"].size(); });
    if (a != b) return 1;
    std::printf("%9d %9.1f %14.3f %14.3f %8.0f\n", keys, text.size() / 1e6, library, program, library / program);
    std::fflush(stdout);
  }
  // The program's reader alone on larger objects.
  for (int keys : {1000000, 4000000}) {
    const std::string text = message(keys);
    const double program = seconds([&] { quenvart::record::parse_json(text); });
    std::printf("%9d %9.1f %14s %14.3f\n", keys, text.size() / 1e6, "-", program);
  }
  return 0;
}
