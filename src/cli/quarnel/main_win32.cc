// The program's entry on Windows: the arguments arrive as UTF-16 and go on as UTF-8 bytes.
#include "base/system.h"
#include "cli/quarnel/flow.h"

int wmain(int argc, wchar_t** argv) {
  return quarnel::Main(argc, quarnel::Utf8Arguments(argc, argv));
}
