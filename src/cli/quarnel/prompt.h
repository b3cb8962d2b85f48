// The yes/no question before each file.
#pragma once

#include "base/shortstring.h"

namespace quarnel {

/// Asks `question` and returns the answer: no under "-n", yes under "-y", otherwise the first
/// character of one line of standard input ("y", "Y" or an empty line mean yes). End of input,
/// a failed read and a pending I/O error answer no.
bool AskYes(const ShortString& question);

}  // namespace quarnel
