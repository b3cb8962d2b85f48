// quarnel-format's entry on Windows: the arguments arrive as UTF-16 and go on as UTF-8 bytes.
#include "base/system.h"
#include "cli/format/format.h"

int wmain(int argc, wchar_t** argv) {
  return quarnel::FormatMain(argc, quarnel::Utf8Arguments(argc, argv));
}
