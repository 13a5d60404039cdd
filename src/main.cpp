#include "lib.hpp"

int main() {
  quenvart::run();
  return 0;
}
