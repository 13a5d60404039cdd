// The one base of the back end's errors. what() is the text a caller shows
// or answers with; kind() says which part of the program failed, so that code
// that must tell failures apart can do so without knowing every class.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace quenvart {

enum class ErrorKind {
  Command,       // a command handler's failure (CommandError)
  Argument,      // a command argument that cannot be read (ArgumentError)
  Record,        // a JSON value that is not the record asked for (record::ReadError)
  Process,       // starting, waiting for or signalling a child process
  File,          // reading or writing a file
  Http,          // an HTTP transfer
  WebDriver,     // a WebDriver reply or the way to the driver
  Interrupted,   // a request stopped by its thread's guard (cancel, time limit)
  Provisioning,  // Chrome detection, driver download and installation
  Service,       // the local driver service
  Database,      // the project store
  Extraction,    // the data commands' files and records
  Browser,       // finding the browser and its driver for a run
  EngineCommand, // one engine command's failure
  Usage,         // a command line the program does not take
  Library,       // a library loaded on first use that cannot be loaded
};

class Error : public std::runtime_error {
 public:
  Error(ErrorKind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}
  ErrorKind kind() const noexcept { return kind_; }
  // "Command", "Database", ...
  static std::string_view kind_name(ErrorKind kind) noexcept;

 private:
  ErrorKind kind_;
};

}  // namespace quenvart
