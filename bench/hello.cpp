// The reference for start-up time: the smallest C++ program that writes a
// line through iostreams, built with the project's compiler flags.
#include <iostream>

int main() {
  std::cout << "hello, world\n";
  return 0;
}
