/*
 * Hands the words after the program name, and the standard streams, to the command-line interface.
 */
#include <iostream>
#include <string>
#include <vector>

#include "app/cli.h"

int main(int argc, char** argv) {
  std::vector<std::string> words(argv + 1, argv + argc);
  return tarnwick::cli::run(words, tarnwick::cli::Streams{std::cout, std::cerr});
}
