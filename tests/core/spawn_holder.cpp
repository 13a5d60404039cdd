// Starts its arguments as a child that ends with this program, passes the
// child's output through, prints "ready" once the child's group is guarded,
// and waits to be killed.
#include <unistd.h>

#include "platform/process.hpp"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  quenvart::platform::SpawnOptions options;
  options.out = quenvart::platform::Output::Inherit;
  options.end_with_parent = true;
  auto child = quenvart::platform::spawn(std::vector<std::string>(argv + 1, argv + argc), options);
  (void)!::write(1, "ready\n", 6);
  for (;;) ::pause();
}
