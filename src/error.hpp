// The one base of the back end's errors. what() is the text a caller shows
// or answers with; each part of the program throws a class of its own
// (derived from this one), so that code that must tell failures apart
// catches the class it means.
#pragma once

#include <stdexcept>
#include <string>

namespace quenvart {

class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& what) : std::runtime_error(what) {}
};

}  // namespace quenvart
