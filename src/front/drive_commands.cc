// quarnel-drive's subcommands over the drive's volumes.
#include "front/commands.h"

#include "front/drive.h"
#include "front/say.h"

namespace quarnel {

namespace {
// Each command here ends the same way: it opens no image and looks at no operand, but passes its
// call to one shared helper, which says that the command is not built yet and gives DRIVEFAILED as
// the status.
int NOTYET(const Call& call) {
  return SAYAS("quarnel-drive", std::string(call.command) + ": not built yet", DRIVEFAILED);
}
}  // namespace

int INFOCOMMAND(const Call& call) { return NOTYET(call); }
int CHECKCOMMAND(const Call& call) { return NOTYET(call); }
int LSCOMMAND(const Call& call) { return NOTYET(call); }
int GETCOMMAND(const Call& call) { return NOTYET(call); }
int PUTCOMMAND(const Call& call) { return NOTYET(call); }
int MKDIRCOMMAND(const Call& call) { return NOTYET(call); }
int RMCOMMAND(const Call& call) { return NOTYET(call); }
int LABELCOMMAND(const Call& call) { return NOTYET(call); }

}  // namespace quarnel
