#include <cstdio>

// The window is not built yet: the program says so and ends.
int main() {
  std::puts("Tonvale: the audio library is built; the recorder window is not part of this build yet.");
  return 0;
}
