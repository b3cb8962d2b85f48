// The yes/no question before each file.
#include "front/prompt.h"

#include "base/ioerror.h"
#include "front/console.h"
#include "front/settings.h"

namespace quarnel {
namespace {

constexpr char LF = '\n';
constexpr char CR = '\r';

// After a carriage return, a line feed right behind it belongs to the same line end. Without
// this an empty "\r\n" line would leave its line feed to answer the next question yes.
void TAKELFAFTERCR() {
  char next;
  if (PEEKCHAR(next) && next == LF) READCHAR(next);
}

// Reads up to and including the end of the current line, or to the end of input.
void DISCARDLINE() {
  char c;
  while (READCHAR(c)) {
    if (c == LF) return;
    if (c == CR) return TAKELFAFTERCR();
  }
}

}  // namespace

bool ASKYES(const SHORTSTRING& question) {
  if (SETTINGS.ALWAYSNO) return false;
  if (SETTINGS.ALWAYSYES) return true;
  if (IOPENDING()) return false;
  PRINT(JOIN(question, std::string_view(" ")));
  char c;
  if (!READCHAR(c)) return false;
  if (c == CR) {
    TAKELFAFTERCR();
  } else if (c != LF) {
    DISCARDLINE();
  }
  if (IOPENDING()) return false;  // a read that failed gives no answer
  return c == 'y' || c == 'Y' || c == LF || c == CR;
}

}  // namespace quarnel
