// Libraries that only some commands need (libcurl for HTTP, libzip for the
// driver archive) are loaded when they are first used rather than linked, so
// that the program's start neither maps nor relocates them.
#pragma once

#include <string>

#include "error.hpp"

namespace quenvart::platform {

// A library that cannot be loaded, or that lacks a function.
class LibraryError : public Error {
 public:
  explicit LibraryError(const std::string& what) : Error(what) {}
};

class SharedLibrary {
 public:
  // Loads the library by its file name (its SONAME); `purpose` names it in
  // the error ("cannot load libcurl (libcurl.so.4), needed for HTTP: ...").
  SharedLibrary(const std::string& file_name, const std::string& purpose);
  ~SharedLibrary();
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // The address of a function of the library; throws LibraryError when it
  // has none of that name.
  void* symbol(const char* name) const;

  // Fills a function pointer of the library's own type.
  template <class F>
  void bind(F*& fn, const char* name) const {
    fn = reinterpret_cast<F*>(symbol(name));
  }

 private:
  void* handle_ = nullptr;
  std::string file_name_;
};

}  // namespace quenvart::platform
