// quarnel-drive: the files on a prepared drive, listed, checked, copied out and in.
//
// Every subcommand stands in one table: its name, what it takes, one line of help, the
// options it allows and its function. Dispatch, --help and the shell completions all follow
// the table, so a command is added in one place.
#include "cli/drive/drive.h"

#include <string>
#include <string_view>

#include "base/say.h"
#include "base/system.h"
#include "cli/drive/commands.h"
#include "cli/format/format.h"
#include "dos/code_page.h"

namespace quarnel {
namespace {

constexpr std::string_view kProgram = "quarnel-drive";
constexpr std::string_view kVersion = "quarnel-drive 1.0\n";

// What the table knows of a command that runs through FormatMain with its own arguments.
constexpr unsigned kPassThrough = 1u << 31;

// One row of kCommands. DriveMain compares the name whole with argv[1], and name and synopsis
// together make both the left column of --help and the usage line of an error, so the two cannot
// drift apart.
struct Command {
  std::string_view name;
  std::string_view synopsis;  // what follows the name
  std::string_view help;
  unsigned options;
  // ReadCall compares this with the operands it gathered. Attribute flags count among them:
  // "attrib IMAGE +R" reaches the required 2, and it is AttribCommand that then refuses it for
  // want of a path.
  std::size_t least_operands;  // the image counted
  int (*run)(const Call&);
};

int FormatCommand(const Call&) { return kDriveUsage; }  // never called: passed through

// The rows appear in --help in this order. The options column does two jobs: ReadCall refuses an
// option whose bit is absent, and CommandHelp picks the option texts to show by the same bits.
constexpr Command kCommands[] = {
    {"info", "IMAGE", "the geometry, the partitions and each volume, with warnings", kOptCodePage,
     1, InfoCommand},
    {"check", "IMAGE [X:]", "checks every volume (or one) as CHKDSK does; changes nothing",
     kOptCodePage, 1, CheckCommand},
    {"repair", "IMAGE [X:]", "mends what check finds, keeping every byte of a file; says each mend",
     kOptCodePage, 1, RepairCommand},
    {"ls", "IMAGE [PATH] [-r]", "lists a folder (or the files PATH matches); -r the tree below",
     kOptRecursive | kOptCodePage, 1, LsCommand},
    {"get", "IMAGE PATH... DEST", "copies files and folders out into the folder DEST",
     kOptRecursive | kOptOverwrite | kOptCodePage, 3, GetCommand},
    {"put", "IMAGE FILE... PATH", "copies files and folders in, into the folder PATH",
     kOptOverwrite | kOptShortNames | kOptNoSystemRoom | kOptCodePage, 3, PutCommand},
    {"mkdir", "IMAGE PATH [-p]", "makes a folder (-p: and its parents)",
     kOptParents | kOptNoSystemRoom | kOptCodePage, 2, MkdirCommand},
    {"rm", "IMAGE PATH... [-r] [--force]",
     "removes files and empty folders (-r: trees; --force: read-only)",
     kOptRecursive | kOptForce | kOptCodePage, 2, RmCommand},
    {"label", "IMAGE [X:] [NAME]", "sets a volume's label, or removes it without NAME",
     kOptNoSystemRoom | kOptCodePage, 1, LabelCommand},
    {"mv", "IMAGE PATH... TARGET", "renames, or moves into the folder TARGET on the same drive",
     kOptOverwrite | kOptNoSystemRoom | kOptCodePage, 3, MvCommand},
    {"attrib", "IMAGE [FLAG...] PATH...",
     "shows attributes; FLAG +R -R +H -H +S -S +A -A sets or clears one",
     kOptAttributes | kOptCodePage, 2, AttribCommand},
    {"sys", "IMAGE SOURCE [X:]", "puts on DOS from a boot floppy image or a folder, to boot it",
     kOptOverwrite | kOptAnyVolume | kOptCodePage, 2, SysCommand},
    {"type", "IMAGE PATH", "writes a file's bytes to standard output, unchanged", kOptCodePage, 2,
     TypeCommand},
    {"import", "SOURCE IMAGE [-chs C,H,S]",
     "an AutoBoot image of a raw or VHD drive; --force replaces one",
     kOptChs | kOptForce | kOptDevice, 2, ImportCommand},
    {"export", "IMAGE DEST [--vhd]",
     "writes the drive as a raw image (or a fixed VHD) for an emulator", kOptVhd | kOptDevice, 2,
     ExportCommand},
    {"resize", "IMAGE -chs C,H,S [--dos3]",
     "gives the drive a new size, every volume's files and system kept", kOptChs | kOptDos3, 1,
     ResizeCommand},
    {"format", "IMAGE [FILE...]", "formats the drive, as quarnel-format does (its options too)",
     kPassThrough, 0, FormatCommand},
};

// The options, each with its bit in Command::options.
struct Option {
  // Compared whole with the part of the word before any =. Two spellings may share a bit, as -r
  // and --recursive do, and ReadCall then treats them alike.
  std::string_view text;
  unsigned bit;
};
// A row here only makes a word known. To have an effect, its bit must also stand in the options of
// a command and be stored into Call by ReadCall; without that last step the option is accepted and
// ignored.
constexpr Option kOptions[] = {
    {"-r", kOptRecursive},
    {"--recursive", kOptRecursive},
    {"-p", kOptParents},
    {"--parents", kOptParents},
    {"--overwrite", kOptOverwrite},
    {"--short-names", kOptShortNames},
    {"--no-system-room", kOptNoSystemRoom},
    {"--force", kOptForce},
    {"--vhd", kOptVhd},
    {"--device", kOptDevice},
    {"--any-volume", kOptAnyVolume},
    {"-chs", kOptChs},
    {"--dos3", kOptDos3},
    {"--codepage", kOptCodePage},
};

// The help of the options, each with the bits of those it tells of.
constexpr unsigned kEveryCommand = ~0u;  // an option that every command takes
// An entry is shown for a command when the two share at least one bit. The all-ones mask thus fits
// a command that has any option bit at all, but would not fit one whose options are 0.
struct OptionHelp {
  unsigned bits;
  std::string_view text;  // whole lines
};
constexpr OptionHelp kOptionHelp[] = {
    {kOptRecursive,
     "  -r, --recursive   ls: the whole tree; rm: whole folders; get: accepted, folders always\n"},
    {kOptParents, "  -p, --parents     mkdir: make the missing parents too\n"},
    {kOptOverwrite,
     "  --overwrite       put, get, mv: replace a file that exists already; sys: replace\n"
     "                    the system of another DOS, and files named as its system files\n"},
    {kOptAnyVolume, "  --any-volume      sys: allow a volume the drive does not boot from\n"},
    {kOptShortNames,
     "  --short-names     put: make DOS names for names that are none, as Windows does\n"},
    {kOptNoSystemRoom,
     "  --no-system-room  put, mkdir, mv, label: use the room kept free for a system (the first\n"
     "                    256 KiB and 2 root entries of the volume the drive boots from)\n"},
    {kOptChs,
     "  -chs C,H,S        import: the drive's geometry, where its sectors do not say it; resize:\n"
     "                    the new geometry\n"},
    {kOptDos3,
     "  --dos3            resize: the layout DOS 3.3 can use whole (kept where the drive has "
     "it)\n"},
    {kOptForce,
     "  --force           rm: remove read-only and system files too; import: replace IMAGE\n"
     "                    (rm refuses those files without it, as DOS's DEL does)\n"},
    {kOptVhd, "  --vhd             export: a fixed VHD, its footer carrying the geometry\n"},
    {kOptDevice,
     "  --device          export, import: DEST may be a block device, written over in place\n"},
    {kOptCodePage,
     "  --codepage N      info, check, repair, ls, get, put, mkdir, rm, label, mv, attrib, sys,\n"
     "                    type:"
     " the code page of the drive's DOS names, 437 (the default) or 850\n"},
    {kEveryCommand, "  --help            each command: its own usage and options\n"},
};

constexpr std::string_view kOptionNotes =
    "Options may stand anywhere after COMMAND, a value after a blank or an = (--codepage=850);\n"
    "\"--\" ends them.\n";

constexpr std::string_view kNotes =
    "A PATH is DOS's: C:\\GAMES\\KEEN.EXE; / works as \\, the letter may be left out (C:), and\n"
    "* and ? match in its last part as DIR matches them: H* is H*.*, *. the names without an\n"
    "extension. A pattern of get, rm and mv passes hidden and system files, and one of rm\n"
    "folders unless -r. A PATH (a target of put or mv too), or get's DEST, that ends in \\ or /\n"
    "names a folder: a file so named is refused. rm refuses read-only and system files unless\n"
    "--force, and removes nothing when it refuses one.\n"
    "export's DEST (and import's IMAGE) may be - (standard output) or a FIFO: the bytes go out\n"
    "in order, zeros included.\n"
    "Exit status: 0 done; 1 refused or failed (check: problems found; repair: problems left);\n"
    "2 wrong usage.\n";

std::string UsageText() {
  return "usage: quarnel-drive COMMAND IMAGE [ARGUMENTS]\n"
         "       quarnel-drive --help | --version\n";
}

std::string HelpText() {
  std::string text = UsageText() + "\nCommands:\n";
  for (const Command& c : kCommands) {
    std::string line = "  " + std::string(c.name) + " " + std::string(c.synopsis);
    // Pads the left column to 34 characters. "  mkdir IMAGE PATH [-p]" has 23 and gets 11 blanks;
    // the resize line has exactly 34 and gets the single blank that keeps its help text apart. The
    // test comes first because the subtraction is unsigned and would wrap on a longer line.
    line.append(line.size() < 34 ? 34 - line.size() : 1, ' ');
    text += line + std::string(c.help) + "\n";
  }
  text += "\n" + std::string(kOptionNotes);
  for (const OptionHelp& o : kOptionHelp) text += o.text;
  return text + "\n" + std::string(kNotes);
}

// What `quarnel-drive COMMAND --help` shows: the command's usage, what it does, and the
// options it takes.
std::string CommandHelp(const Command& command) {
  std::string text = "usage: quarnel-drive " + std::string(command.name) + " " +
                     std::string(command.synopsis) + "\n" + std::string(command.help) + "\n";
  text += "\nOptions, anywhere after the command (\"--\" ends them):\n";
  for (const OptionHelp& o : kOptionHelp) {
    // For check, whose one bit is kOptCodePage, this leaves the texts of --codepage and --help.
    if (command.options & o.bits) text += o.text;
  }
  return text + "\n" + std::string(kNotes);
}

// For errors met before a command is known. An empty reason, as when no argument is given, prints
// the usage alone. Results of the writes are dropped, so the status stays kDriveUsage even if
// standard error cannot be written.
int UsageError(std::string_view why) {
  if (!why.empty()) (void)SayAs(kProgram, why, kDriveUsage);
  (void)Emit(kStderr, UsageText() + "Try 'quarnel-drive --help'.\n");
  return kDriveUsage;
}

// A usage error of `command`: WHY (where given), then its own usage line.
int CommandUsageError(const Command& command, std::string_view why) {
  if (!why.empty()) (void)SayAs(kProgram, why, kDriveUsage);
  (void)Emit(kStderr, "usage: quarnel-drive " + std::string(command.name) + " " +
                          std::string(command.synopsis) + "\nTry 'quarnel-drive " +
                          std::string(command.name) + " --help'.\n");
  return kDriveUsage;
}

// One letter of an attribute change: +R, -h, ...
bool AttributeWord(std::string_view arg) {
  if (arg.size() != 2 || (arg[0] != '+' && arg[0] != '-')) return false;
  // Clearing bit 0x20 folds a lower case letter to upper case: 'r' is 0x72 and becomes 0x52, 'R'.
  // AttribCommand folds in the same way and looks the letter up in its own table, so both must
  // know the same letters: one accepted only here would be taken there for a path.
  const char c = static_cast<char>(arg[1] & ~0x20);
  return c == 'R' || c == 'H' || c == 'S' || c == 'A';
}

// Reads the words after the command into `call`; a status to end with, or -1 to go on.
int ReadCall(const Command& command, int argc, char** argv, Call& call) {
  bool options = true;
  // Starts at 2, past the program name and the command word.
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Only the first "--" is swallowed. After it the words are operands, a second "--" included.
    if (options && arg == "--") {
      options = false;
      continue;
    }
    // No DOS name starts with +, and attrib takes no option of two characters: such a word
    // is a flag, and one it does not know is named as such.
    if (options && (command.options & kOptAttributes) && !AttributeWord(arg) &&
        ((arg.size() > 1 && arg[0] == '+') || (arg.size() == 2 && arg[0] == '-'))) {
      return CommandUsageError(command, std::string(command.name) + ": no flag " +
                                            std::string(arg) +
                                            " (the flags are +R -R +H -H +S -S +A -A)");
    }
    // A lone "-" is shorter than two characters and so becomes an operand, which lets it name
    // standard output. Attribute flags are kept among the operands as well, for AttribCommand to
    // sort out from the paths.
    if (!options || arg.size() < 2 || arg[0] != '-' ||
        ((command.options & kOptAttributes) && AttributeWord(arg))) {
      call.operands.emplace_back(arg);
      continue;
    }
    // Answered as soon as it is reached, so missing operands do not matter, but a wrong option
    // standing before it is reported first.
    if (arg == "--help") {
      return Emit(kStdout, CommandHelp(command)) ? kDriveDone : kDriveFailed;
    }
    // An option's value follows it as the next word, or after an = in the same word.
    const std::size_t equals = arg.find('=');
    // With no = in the word, find gives npos and substr keeps the whole word. "--codepage=850"
    // splits into the name "--codepage" and the value "850".
    const std::string_view name = arg.substr(0, equals);
    unsigned bit = 0;
    for (const Option& o : kOptions) {
      if (name == o.text) bit = o.bit;
    }
    // An unknown word leaves bit at 0, which no mask contains, so this one test refuses both
    // options nobody knows and options this command does not take.
    if ((command.options & bit) == 0) {
      return CommandUsageError(command,
                               std::string(command.name) + ": no option " + std::string(name));
    }
    const bool valued = bit == kOptChs || bit == kOptCodePage;
    if (equals != std::string_view::npos && !valued) {
      return CommandUsageError(
          command, std::string(command.name) + ": " + std::string(name) + " takes no value");
    }
    std::string_view value;
    if (equals != std::string_view::npos) {
      value = arg.substr(equals + 1);
    } else if (valued && i + 1 < argc) {
      // Advancing i here keeps the loop from reading the value again as a word of its own. The
      // next word is taken whatever it looks like, even if it starts with a dash. Where there is
      // none, value stays empty and the checks below refuse it.
      value = argv[++i];
    }
    if (bit == kOptChs) {
      if (value.empty()) return CommandUsageError(command, "-chs needs a value C,H,S");
      call.has_chs = true;
      // Kept as text and not parsed here. When -chs is given twice, the later value replaces the
      // earlier.
      call.chs = std::string(value);
    }
    if (bit == kOptCodePage) {
      // Zero marks "not matched yet" and replaces the default of 437. The value is compared as
      // text with each number's decimal form, so "0850" is refused although it would read as 850.
      call.code_page = 0;
      for (int n : kCodePageNumbers) {
        if (value == std::to_string(n)) call.code_page = n;
      }
      if (call.code_page == 0) {
        return CommandUsageError(
            command, "--codepage takes 437 or 850" +
                         (value.empty() ? std::string() : ", not " + std::string(value)));
      }
    }
    // A word carries one bit, so at most one of these flags turns on per pass. The |= matters: a
    // plain assignment would clear a flag set by an earlier word as soon as another option
    // followed.
    call.recursive |= bit == kOptRecursive;
    call.parents |= bit == kOptParents;
    call.overwrite |= bit == kOptOverwrite;
    call.short_names |= bit == kOptShortNames;
    call.force |= bit == kOptForce;
    call.vhd |= bit == kOptVhd;
    call.device |= bit == kOptDevice;
    call.no_system_room |= bit == kOptNoSystemRoom;
    call.any_volume |= bit == kOptAnyVolume;
    call.dos3 |= bit == kOptDos3;
  }
  // Counted after the loop, since options may stand between and after the operands.
  if (call.operands.size() < command.least_operands) {
    return CommandUsageError(command, std::string(command.name) + ": too few arguments");
  }
  // DriveMain ends with any status of 0 or more, so "go on" has to be a negative value.
  return -1;
}

}  // namespace

// Takes the first word as the command, and for the matching row lets ReadCall fill a Call, sets
// the code page and runs the row's function, whose status becomes the program's. The help and
// version words are recognised ahead of the table, so a command of such a name could not be
// reached.
int DriveMain(int argc, char** argv) {
  SysStart();
  if (argc < 2) return UsageError("");
  const std::string_view word = argv[1];
  if (word == "--help" || word == "-h" || word == "help") {
    return Emit(kStdout, HelpText()) ? kDriveDone : kDriveFailed;
  }
  if (word == "--version") return Emit(kStdout, kVersion) ? kDriveDone : kDriveFailed;
  for (const Command& command : kCommands) {
    if (word != command.name) continue;
    // Handed on before ReadCall sees the words, so the options of format are not checked against
    // kOptions. Shifting argv by one puts "format" in the place of the program name, with its
    // arguments from index 1 as FormatMain's own.
    if (command.options & kPassThrough) return FormatMain(argc - 1, argv + 1);
    Call call;
    call.command = command.name;
    if (int status = ReadCall(command, argc, argv, call); status >= 0) return status;
    // Set before the command runs, so that the names it handles go by the chosen page. The result
    // is dereferenced untested, which relies on ReadCall leaving either the default 437 or a
    // number found in kCodePageNumbers.
    UseCodePage(*CodePageNumbered(call.code_page));
    return command.run(call);
  }
  return UsageError("no command '" + std::string(word) + "'");
}

}  // namespace quarnel
