// quarnel-drive's entry: the arguments as the system passes them, as bytes.
#include "cli/drive/drive.h"

int main(int argc, char** argv) { return quarnel::DriveMain(argc, argv); }
