// quarnel-format's entry on Windows: the arguments arrive as UTF-16 and go on as UTF-8 bytes.
#include "base/system.h"
#include "front/format.h"

int wmain(int argc, wchar_t** argv) {
  return quarnel::FORMATMAIN(argc, quarnel::UTF8ARGUMENTS(argc, argv));
}
