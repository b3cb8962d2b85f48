// The yes/no question before each file.
#include "cli/quarnel/prompt.h"

#include "base/ioerror.h"
#include "cli/quarnel/console.h"
#include "cli/quarnel/settings.h"

namespace quarnel {
namespace {

constexpr char kLf = '\n';
constexpr char kCr = '\r';

// After a carriage return, a line feed right behind it belongs to the same line end. Without
// this an empty "\r\n" line would leave its line feed to answer the next question yes.
void TakeLfAfterCr() {
  char next;
  if (PeekChar(next) && next == kLf) ReadChar(next);
}

// Reads up to and including the end of the current line, or to the end of input.
void DiscardLine() {
  char c;
  while (ReadChar(c)) {
    if (c == kLf) return;
    if (c == kCr) return TakeLfAfterCr();
  }
}

}  // namespace

bool AskYes(const ShortString& question) {
  if (settings.always_no) return false;
  if (settings.always_yes) return true;
  if (IoPending()) return false;
  Print(Join(question, std::string_view(" ")));
  char c;
  if (!ReadChar(c)) return false;
  if (c == kCr) {
    TakeLfAfterCr();
  } else if (c != kLf) {
    DiscardLine();
  }
  if (IoPending()) return false;  // a read that failed gives no answer
  return c == 'y' || c == 'Y' || c == kLf || c == kCr;
}

}  // namespace quarnel
