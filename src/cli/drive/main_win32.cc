// quarnel-drive's entry on Windows: the arguments arrive as UTF-16 and go on as UTF-8 bytes.
#include "base/system.h"
#include "cli/drive/drive.h"

int wmain(int argc, wchar_t** argv) {
  return quarnel::DriveMain(argc, quarnel::Utf8Arguments(argc, argv));
}
