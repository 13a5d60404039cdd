/*
 * Maps an error kind to its name as a view of a string literal, which stays valid for the whole
 * run and needs no allocation.
 */
#include "error.hpp"

namespace quenvart {

std::string_view Error::kind_name(ErrorKind kind) noexcept {
  switch (kind) {
    case ErrorKind::Command: return "Command";
    case ErrorKind::Argument: return "Argument";
    case ErrorKind::Record: return "Record";
    case ErrorKind::Process: return "Process";
    case ErrorKind::File: return "File";
    case ErrorKind::Http: return "Http";
    case ErrorKind::WebDriver: return "WebDriver";
    case ErrorKind::Interrupted: return "Interrupted";
    case ErrorKind::Provisioning: return "Provisioning";
    case ErrorKind::Service: return "Service";
    case ErrorKind::Database: return "Database";
    case ErrorKind::Extraction: return "Extraction";
    case ErrorKind::Browser: return "Browser";
    case ErrorKind::EngineCommand: return "EngineCommand";
    case ErrorKind::Usage: return "Usage";
    case ErrorKind::Library: return "Library";
  }
  // Reached only by a value outside the listed cases. Without a default label, compilers can warn
  // when a new kind lacks its case.
  return "Unknown";
}

}  // namespace quenvart
