/*
 * Wraps dlopen, dlsym and dlclose so that failures become LibraryError; addresses from symbol are
 * valid only while the object lives.
 */
#include "platform/shared_library.hpp"

#include <dlfcn.h>

#include <fmt/format.h>

namespace quenvart::platform {

SharedLibrary::SharedLibrary(const std::string& file_name, const std::string& purpose) : file_name_(file_name) {
  // RTLD_NOW resolves the library's functions here, so a missing dependency fails at loading and
  // not in a later call.
  handle_ = ::dlopen(file_name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    const char* why = ::dlerror();
    throw LibraryError(fmt::format("cannot load {}, needed for {}: {}", file_name, purpose,
                                   why ? why : "unknown error"));
  }
}

SharedLibrary::~SharedLibrary() {
  if (handle_) ::dlclose(handle_);
}

void* SharedLibrary::symbol(const char* name) const {
  ::dlerror();
  void* address = ::dlsym(handle_, name);
  if (!address) throw LibraryError(fmt::format("{} has no function {}", file_name_, name));
  return address;
}

}  // namespace quenvart::platform
