// The program's entry: the arguments as the system passes them, as bytes.
#include "cli/quarnel/flow.h"

int main(int argc, char** argv) { return quarnel::Main(argc, argv); }
