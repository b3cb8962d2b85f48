// quarnel-format's entry: the arguments as the system passes them, as bytes.
#include "cli/format/format.h"

int main(int argc, char** argv) { return quarnel::FormatMain(argc, argv); }
