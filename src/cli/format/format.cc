// quarnel-format: prepares the drive area of an AutoBoot HDD image for DOS in one step. This
// front end reads the command line, hands the work to dos/format.h, and words what it says:
// the messages and the status are chosen here and nowhere else.
#include "cli/format/format.h"

#include <string>
#include <string_view>

#include "base/say.h"
#include "base/system.h"
#include "dos/code_page.h"
#include "dos/format.h"
#include "dos/mounted.h"
#include "dos/names.h"
#include "dos/system.h"

namespace quarnel {
namespace {

constexpr std::string_view kProgram = "quarnel-format";
constexpr std::string_view kUsage =
    "usage: quarnel-format [--force] [--dos3] [--label NAME] [--system SOURCE] [--codepage N] "
    "IMAGE [FILE...]\n";
constexpr std::string_view kHelp =
    "Partitions and formats the drive area of an AutoBoot HDD image for DOS, with the\n"
    "geometry its AutoBoot sector carries, and copies each FILE onto drive C: (a folder\n"
    "with everything in it). The drive boots any DOS that SYS puts on it; --system puts\n"
    "one on it as the last step.\n"
    "\n"
    "  --force       format a drive whose first sector is not empty; all on it is lost\n"
    "  --dos3        partitions DOS 3.3 can use whole: C: of at most 32 MiB, and logical\n"
    "                drives of at most 32 MiB each in an extended partition\n"
    "  --label NAME  the volume label of C:, at most 11 characters\n"
    "  --system SOURCE\n"
    "                put DOS on C: from SOURCE, a DOS boot floppy image or a folder with\n"
    "                its system files, as quarnel-drive sys does: the drive then boots it\n"
    "  --codepage N  the code page of the DOS names made for the FILEs and the label:\n"
    "                437 (the default) or 850\n"
    "  --help        show this text and end\n"
    "  --version     show the version and end\n"
    "\n"
    "Exit status: 0 done; 1 refused or failed (a refused image is left as it was);\n"
    "2 wrong usage.\n";
constexpr std::string_view kVersion = "quarnel-format 1.0\n";

// "quarnel-format: TEXT" on standard error; the status of a refusal or failure.
int Say(std::string_view text) { return SayAs(kProgram, EscapedLines(text), kFormatFailed); }

// "quarnel-format: WHAT: WHY".
int Complain(std::string_view what, std::string_view why) {
  return Say(std::string(what) + ": " + std::string(why));
}

// "quarnel-format: WHY" (where given) and the usage on standard error; the status of wrong
// usage.
int UsageError(std::string_view why) {
  if (!why.empty()) (void)SayAs(kProgram, why, kFormatUsage);
  (void)Emit(kStderr, std::string(kUsage) + "Try 'quarnel-format --help'.\n");
  return kFormatUsage;
}

// The options that take a value, as `--option value` or `--option=value`.
constexpr std::string_view kValued[] = {"--label", "--system", "--codepage"};

// Reads the command line; the status to end with, or -1 to go on.
int ReadArgs(int argc, char** argv, FormatRequest& request, std::string& label, bool& labelled,
             std::string& system) {
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (!options || arg.size() < 2 || arg[0] != '-') {
      if (request.image.empty() && request.files.empty() && !arg.empty()) {
        request.image = std::string(arg);
      } else {
        request.files.emplace_back(arg);
      }
      continue;
    }
    if (arg == "--") {
      options = false;
      continue;
    }
    // A value follows its option as the next word, or after an = in the same word.
    const std::size_t equals = arg.find('=');
    const std::string_view name = arg.substr(0, equals);
    bool valued = false;
    for (std::string_view v : kValued) valued = valued || name == v;
    std::string_view value;
    if (equals != std::string_view::npos) {
      if (!valued) {
        const bool known = name == "--force" || name == "--dos3" || name == "--help" ||
                           name == "-h" || name == "--version";
        return UsageError(known ? std::string(name) + " takes no value"
                                : "no option " + std::string(name));
      }
      value = arg.substr(equals + 1);
    } else if (valued) {
      if (++i == argc) return UsageError(std::string(name) + " needs a value");
      value = argv[i];
    }
    if (name == "--help" || name == "-h") {
      return Emit(kStdout, std::string(kUsage) + std::string(kHelp)) ? kFormatDone : kFormatFailed;
    }
    if (name == "--version") return Emit(kStdout, kVersion) ? kFormatDone : kFormatFailed;
    if (name == "--force") {
      request.force = true;
    } else if (name == "--dos3") {
      request.options.dos3 = true;
    } else if (name == "--label") {
      label = std::string(value);
      labelled = true;
    } else if (name == "--system") {
      if (value.empty())
        return UsageError("--system needs a value: the DOS's floppy image or folder");
      system = std::string(value);
    } else if (name == "--codepage") {
      const CodePage* page = nullptr;
      for (int n : kCodePageNumbers) {
        if (value == std::to_string(n)) page = CodePageNumbered(n);
      }
      if (page == nullptr) {
        return UsageError(value.empty() ? std::string("--codepage needs a value")
                                        : "--codepage takes 437 or 850, not " + std::string(value));
      }
      UseCodePage(*page);
    } else {
      return UsageError("no option " + std::string(name));
    }
  }
  return request.image.empty() ? UsageError("no IMAGE given") : -1;
}

// Says what failed and gives the status: the one place where a run's failure becomes words.
int Fail(const FormatRequest& request, const FormatRun& run, const Error& error) {
  if (!run.tree_problems.empty()) {
    for (const Error& problem : run.tree_problems) (void)Say(problem.Message());
    return kFormatFailed;
  }
  (void)Say(error.Message());
  if (run.writing && !run.table_written) {
    (void)Complain(ShownPath(request.image),
                   "the drive is left empty; the same command can be run again");
  }
  return kFormatFailed;
}

// Puts the system onto the fresh drive's C:, as quarnel-drive sys does; the error, or none.
Error PutSystemOnC(const std::string& name, const SystemSource& source, std::string& lines) {
  Changing c;
  if (Error e = Start(name, 'C', c)) return e;
  Change change = ChangeOf(c);
  SystemPlan plan;
  if (Error e = PlanSystem(c, source, SystemRequest{}, change, plan)) return e;
  bool clearing = false;  // a fresh drive holds no system to take away first
  if (Error e = PutSystem(change, plan, clearing)) return e;
  for (const std::string& line : plan.lines) lines += line + "\n";
  return CloseAutoBootImage(c.s.image);
}

}  // namespace

int FormatMain(int argc, char** argv) {
  SysStart();
  FormatRequest request;
  std::string label;
  bool labelled = false;
  std::string system;
  if (int status = ReadArgs(argc, argv, request, label, labelled, system); status >= 0) {
    return status;
  }
  if (labelled) {
    if (NameProblem why = DosLabel(label, request.options.label)) {
      return Complain("label '" + label + "'", why);
    }
    request.options.labelled = !label.empty();
  }
  if (!Now(request.options.made, request.options.made_utc)) {
    return Complain("SOURCE_DATE_EPOCH", "not a whole number of seconds since 1970");
  }
  // The system is read and judged before the drive is touched.
  SystemSource source;
  if (!system.empty()) {
    if (Error e = ReadSystemSource(system, request.options.made_utc, source)) {
      return Say(e.Message() + "; nothing was changed");
    }
  }
  if (!system.empty()) request.system = &source;
  AutoBootImage image;
  FormatRun run;
  // Where the drive got its table but not the system, the words say how to go on.
  const auto no_system = [&](int status) {
    if (system.empty()) return status;
    return Complain(ShownPath(request.image),
                    "formatted, but without a system; quarnel-drive sys can put one on it");
  };
  if (Error e = FormatDrive(request, image, run)) {
    const int status = Fail(request, run, e);
    return run.table_written ? no_system(status) : status;
  }
  if (!Emit(kStdout,
            EscapedLines(FormatReport(request.image, image.geometry, run.plan, !system.empty())))) {
    return no_system(Complain("standard output", "writing failed"));
  }
  if (system.empty()) return kFormatDone;
  std::string lines;
  if (Error e = PutSystemOnC(request.image, source, lines)) {
    (void)Say(e.Message());
    return no_system(kFormatFailed);
  }
  return Emit(kStdout, EscapedLines(lines)) ? kFormatDone
                                            : Complain("standard output", "writing failed");
}

}  // namespace quarnel
