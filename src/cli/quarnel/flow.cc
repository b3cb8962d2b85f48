// The program flow: defaults, command line, report, and the two confirm-and-write phases.
#include "cli/quarnel/flow.h"

#include "base/system.h"
#include "cli/quarnel/args.h"
#include "cli/quarnel/console.h"
#include "cli/quarnel/help.h"
#include "cli/quarnel/prompt.h"
#include "cli/quarnel/settings.h"
#include "cli/quarnel/units.h"
#include "image/sector.h"
#include "image/writer.h"

namespace quarnel {
namespace {

void PrintSize(std::string_view label, std::int64_t size) {
  std::uint64_t bytes = static_cast<std::uint64_t>(size);
  PrintLn(label, bytes, " bytes / ", GetMbStr(bytes), " / ", GetMibStr(bytes));
}

void PrintReport() {
  PrintLn("Cylinders ....... : ", std::uint64_t{settings.cylinders});
  PrintLn("Heads ........... : ", std::uint64_t{settings.heads});
  PrintLn("Sectors Per Track : ", std::uint64_t{settings.sectors});
  PrintLn();
  PrintSize("Drive size: ", settings.drive_size);
  PrintSize("File size : ", settings.file_size);
  PrintLn();
}

// The texts of one confirm-and-write phase; the file name goes between each piece and the next.
struct Phase {
  std::string_view question;
  std::string_view progress;
  std::string_view failure;
};

constexpr Phase kSectorPhase = {"Write Janus AutoBoot bootsector file '",
                                "Writing Janus AutoBoot bootsector file... (",
                                "Error writing bootsector file '"};
constexpr Phase kImagePhase = {"Write Janus AutoBoot HDD image file '",
                               "Writing empty Janus AutoBoot HDD image... (",
                               "Error writing image file '"};

enum class Outcome { kDeclined, kWritten, kFailed };

Outcome RunPhase(const Phase& phase, const ShortString& name, std::int64_t length) {
  if (!AskYes(Join(phase.question, name, std::string_view("'? (Y/n)")))) return Outcome::kDeclined;
  // No line end: on a terminal the progress text stands on screen while the file is written.
  Print(phase.progress, name, ")");
  bool in_use = false;
  if (WriteImageFile(name, length, settings.aboot_sector, in_use)) {
    PrintLn(" ... Done.");
    return Outcome::kWritten;
  }
  PrintLn();
  PrintLn(phase.failure, name,
          in_use ? std::string_view("': in use by another program") : std::string_view("'"));
  return Outcome::kFailed;
}

}  // namespace

int Run(int argc, char** argv) {
  // A reader that has gone away, or a file-size limit, must not end the run: both come back as
  // failed calls instead. A console write into a closed pipe becomes the pending I/O error,
  // which the file writer clears, so "quarnel -y -d | head -n 1" still makes both files; a
  // length change past the size limit fails the image phase with its own message.
  SysStart();
  ConsoleInit();
  SetArgs(argc, argv);
  SetDefaults();

  if (ArgCount() == 0) {
    PrintHelp(ShortString("ERROR: No arguments specified."));
    return kExitOk;
  }
  int status;
  if (!ParseArgs(status)) return status;

  ComputeSizes();
  PrintHeader();
  PrintLn();
  PrintReport();
  FillAbootSector(settings.aboot_sector, settings.cylinders, settings.heads, settings.sectors);

  if (RunPhase(kSectorPhase, settings.aboot_name, kAbootSectorSize) == Outcome::kFailed) {
    return kExitFailed;
  }
  if (RunPhase(kImagePhase, settings.image_name, settings.file_size) == Outcome::kFailed) {
    return kExitFailed;
  }
  return kExitOk;
}

int Main(int argc, char** argv) {
  int status = Run(argc, argv);
  FinishOutput();  // the one way out: every ending passes here
  return status;
}

}  // namespace quarnel
