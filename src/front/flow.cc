// The program flow: defaults, command line, report, and the two confirm-and-write phases.
#include "front/flow.h"

#include "base/system.h"
#include "front/args.h"
#include "front/console.h"
#include "front/help.h"
#include "front/prompt.h"
#include "front/settings.h"
#include "front/units.h"
#include "image/sector.h"
#include "image/writer.h"

namespace quarnel {
namespace {

void PRINTSIZE(std::string_view label, std::int64_t size) {
  std::uint64_t bytes = static_cast<std::uint64_t>(size);
  PRINTLN(label, bytes, " bytes / ", GETMBSTR(bytes), " / ", GETMIBSTR(bytes));
}

void PRINTREPORT() {
  PRINTLN("Cylinders ....... : ", std::uint64_t{SETTINGS.CYLINDERS});
  PRINTLN("Heads ........... : ", std::uint64_t{SETTINGS.HEADS});
  PRINTLN("Sectors Per Track : ", std::uint64_t{SETTINGS.SECTORS});
  PRINTLN();
  PRINTSIZE("Drive size: ", SETTINGS.DRIVESIZE);
  PRINTSIZE("File size : ", SETTINGS.FILESIZE);
  PRINTLN();
}

// The texts of one confirm-and-write phase; the file name goes between each piece and the next.
struct Phase {
  std::string_view question;
  std::string_view progress;
  std::string_view failure;
};

constexpr Phase SECTORPHASE = {"Write Janus AutoBoot bootsector file '",
                               "Writing Janus AutoBoot bootsector file... (",
                               "Error writing bootsector file '"};
constexpr Phase IMAGEPHASE = {"Write Janus AutoBoot HDD image file '",
                              "Writing empty Janus AutoBoot HDD image... (",
                              "Error writing image file '"};

enum class Outcome { DECLINED, WRITTEN, FAILED };

Outcome RUNPHASE(const Phase& phase, const SHORTSTRING& name, std::int64_t length) {
  if (!ASKYES(JOIN(phase.question, name, std::string_view("'? (Y/n)")))) return Outcome::DECLINED;
  // No line end: on a terminal the progress text stands on screen while the file is written.
  PRINT(phase.progress, name, ")");
  if (WRITEIMAGEFILE(name, length)) {
    PRINTLN(" ... Done.");
    return Outcome::WRITTEN;
  }
  PRINTLN();
  PRINTLN(phase.failure, name, "'");
  return Outcome::FAILED;
}

}  // namespace

int RUN(int argc, char** argv) {
  // A reader that has gone away, or a file-size limit, must not end the run: both come back as
  // failed calls instead. A console write into a closed pipe becomes the pending I/O error,
  // which the file writer clears, so "quarnel -y -d | head -n 1" still makes both files; a
  // length change past the size limit fails the image phase with its own message.
  SYSSTART();
  CONSOLEINIT();
  SETARGS(argc, argv);
  SETDEFAULTS();

  if (ARGCOUNT() == 0) {
    PRINTHELP(SHORTSTRING("ERROR: No arguments specified."));
    return EXITOK;
  }
  int status;
  if (!PARSEARGS(status)) return status;

  COMPUTESIZES();
  PRINTHEADER();
  PRINTLN();
  PRINTREPORT();
  FILLABOOTSECTOR(SETTINGS.ABOOTSECTOR, SETTINGS.CYLINDERS, SETTINGS.HEADS, SETTINGS.SECTORS);

  if (RUNPHASE(SECTORPHASE, SETTINGS.ABOOTNAME, ABOOTSECTORSIZE) == Outcome::FAILED) {
    return EXITFAILED;
  }
  if (RUNPHASE(IMAGEPHASE, SETTINGS.IMAGENAME, SETTINGS.FILESIZE) == Outcome::FAILED) {
    return EXITFAILED;
  }
  return EXITOK;
}

int MAIN(int argc, char** argv) {
  int status = RUN(argc, argv);
  FINISHOUTPUT();  // the one way out: every ending passes here
  return status;
}

}  // namespace quarnel
