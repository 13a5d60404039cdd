// The program's console texts: everything it prints for a person watching the
// terminal goes through here (the log file is separate, see logging.hpp).
// Tests point the two streams elsewhere with ConsoleCapture.
#pragma once

#include <ostream>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace quenvart::platform::console {

// Writes the whole text to standard output (standard error) and flushes it.
// Safe from any thread; one call's text is never split by another's.
void out(std::string_view text);
void err(std::string_view text);

template <class... Args>
void print(fmt::format_string<Args...> format, Args&&... args) {
  out(fmt::format(format, std::forward<Args>(args)...));
}

template <class... Args>
void eprint(fmt::format_string<Args...> format, Args&&... args) {
  err(fmt::format(format, std::forward<Args>(args)...));
}

// While it lives, console texts go to the given streams instead.
class Capture {
 public:
  Capture(std::ostream& out, std::ostream& err);
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

 private:
  std::ostream* previous_out_;
  std::ostream* previous_err_;
};

}  // namespace quenvart::platform::console
