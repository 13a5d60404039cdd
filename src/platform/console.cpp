/*
 * Writes each text to the stream that a Capture has set, or else to the process's own. One mutex
 * covers the two pointers and the writing, so a switch of streams never falls inside a text.
 */
#include "platform/console.hpp"

#include <cstdio>
#include <mutex>

namespace quenvart::platform::console {

namespace {

std::mutex g_mutex;
std::ostream* g_out = nullptr;  // null: the process's standard stream
std::ostream* g_err = nullptr;

void write(bool to_err, std::string_view text) {
  std::lock_guard lock(g_mutex);
  std::ostream* stream = to_err ? g_err : g_out;
  std::FILE* standard = to_err ? stderr : stdout;
  if (stream) {
    stream->write(text.data(), static_cast<std::streamsize>(text.size()));
    stream->flush();
    return;
  }
  std::fwrite(text.data(), 1, text.size(), standard);
  std::fflush(standard);
}

}  // namespace

void out(std::string_view text) { write(false, text); }
void err(std::string_view text) { write(true, text); }

Capture::Capture(std::ostream& out, std::ostream& err) {
  std::lock_guard lock(g_mutex);
  // Keeping the previous pointers lets captures nest. They must end in reverse order, or a stream
  // that is already gone may be put back.
  previous_out_ = g_out;
  previous_err_ = g_err;
  g_out = &out;
  g_err = &err;
}

Capture::~Capture() {
  std::lock_guard lock(g_mutex);
  g_out = previous_out_;
  g_err = previous_err_;
}

}  // namespace quenvart::platform::console
