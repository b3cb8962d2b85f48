// The program's entry: one run, then its buffered output, then the exit status.
#include "front/console.h"
#include "front/flow.h"

int main(int argc, char** argv) {
  int status = quarnel::RUN(argc, argv);
  quarnel::FINISHOUTPUT();  // the one way out: every ending passes here
  return status;
}
