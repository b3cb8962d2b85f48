// Holds an image open and locked, as a change (`change`) or a reader (`read`) of the drive
// programs holds it, until the writer of the FIFO it is given lets go (then it says "gone"):
// the other side of the lock tests.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "dos/image.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    (void)std::fprintf(stderr, "usage: lock_holder IMAGE change|read FIFO\n");
    return 2;
  }
  const bool change = std::strcmp(argv[2], "change") == 0;
  quarnel::AutoBootImage image;
  if (quarnel::Error e = quarnel::OpenAutoBootImage(argv[1], change, image)) {
    (void)std::fprintf(stderr, "lock_holder: %s\n", e.Message().c_str());
    return 1;
  }
  (void)std::printf("held\n");
  (void)std::fflush(stdout);
  const int fifo = ::open(argv[3], O_RDONLY);
  char byte;
  while (fifo >= 0 && ::read(fifo, &byte, 1) > 0) {
  }
  const bool closed = !quarnel::CloseAutoBootImage(image).failed();
  (void)std::printf("gone\n");
  return closed ? 0 : 1;
}
