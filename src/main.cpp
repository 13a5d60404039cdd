/*
 * Hands the command line to quenvart::run and returns its result.
 */
#include "lib.hpp"

int main(int argc, char** argv) { return quenvart::run(argc, argv); }
