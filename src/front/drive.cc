// quarnel-drive: the files on a prepared drive, listed, checked, copied out and in.
//
// Every subcommand stands in one table: its name, what it takes, one line of help, the
// options it allows and its function. Dispatch, --help and the shell completions all follow
// the table, so a command is added in one place.
#include "front/drive.h"

#include <string>
#include <string_view>

#include "base/system.h"
#include "front/commands.h"
#include "front/format.h"
#include "front/say.h"

namespace quarnel {
namespace {

constexpr std::string_view PROGRAM = "quarnel-drive";
constexpr std::string_view VERSION = "quarnel-drive 1.0\n";

// What the table knows of a command that runs through FORMATMAIN with its own arguments.
constexpr unsigned PASSTHROUGH = 1u << 31;

// One row of the table. HELP prints the name, synopsis and help text; READCALL enforces the option
// bits and the operand minimum; DRIVEMAIN finds the row by name and returns what its function
// returns.
struct Command {
  std::string_view name;
  // Also the text of the usage line READCALL prints when operands are lacking, so it must agree
  // with leastoperands.
  std::string_view synopsis;  // what follows the name
  std::string_view help;
  // OPT... bits that READCALL accepts for this command, or PASSTHROUGH, which makes DRIVEMAIN skip
  // READCALL altogether.
  unsigned options;
  std::size_t leastoperands;  // the image counted
  int (*run)(const Call&);
};

int FORMATCOMMAND(const Call&) { return DRIVEUSAGE; }  // never called: passed through

// Rows appear in --help in this order, and DRIVEMAIN takes the first row whose name is equal, so
// names must be unique. In each row the option bits come before the least number of operands.
constexpr Command COMMANDS[] = {
    {"info", "IMAGE", "the geometry, the partitions and each volume, with warnings", 0, 1,
     INFOCOMMAND},
    {"check", "IMAGE [X:]", "checks every volume (or one) as CHKDSK does; changes nothing", 0, 1,
     CHECKCOMMAND},
    {"ls", "IMAGE [PATH] [-r]", "lists a folder (or the files PATH matches); -r the tree below",
     OPTRECURSIVE, 1, LSCOMMAND},
    {"get", "IMAGE PATH... DEST", "copies files and folders out into the folder DEST",
     OPTRECURSIVE | OPTOVERWRITE, 3, GETCOMMAND},
    {"put", "IMAGE FILE... PATH", "copies files and folders in, into the folder PATH",
     OPTOVERWRITE | OPTSHORTNAMES, 3, PUTCOMMAND},
    {"mkdir", "IMAGE PATH [-p]", "makes a folder (-p: and its parents)", OPTPARENTS, 2,
     MKDIRCOMMAND},
    {"rm", "IMAGE PATH... [-r]", "removes files and empty folders (-r: whole trees)", OPTRECURSIVE,
     2, RMCOMMAND},
    {"label", "IMAGE [X:] [NAME]", "sets a volume's label, or removes it without NAME", 0, 1,
     LABELCOMMAND},
    {"mv", "IMAGE PATH... TARGET", "renames, or moves into the folder TARGET on the same drive",
     OPTOVERWRITE, 3, MVCOMMAND},
    {"attrib", "IMAGE [FLAG...] PATH...",
     "shows attributes; FLAG +R -R +H -H +S -S +A -A sets or clears one", OPTATTRIBUTES, 2,
     ATTRIBCOMMAND},
    {"type", "IMAGE PATH", "writes a file's bytes to standard output, unchanged", 0, 2,
     TYPECOMMAND},
    {"import", "SOURCE IMAGE [-chs C,H,S]",
     "an AutoBoot image of a raw or VHD drive; --force replaces one", OPTCHS | OPTFORCE, 2,
     IMPORTCOMMAND},
    {"export", "IMAGE DEST [--vhd]",
     "writes the drive as a raw image (or a fixed VHD) for an emulator", OPTVHD, 2, EXPORTCOMMAND},
    {"format", "IMAGE [FILE...]", "formats the drive, as quarnel-format does (its options too)",
     PASSTHROUGH, 0, FORMATCOMMAND},
};

// The options, each with its bit in Command::options.
struct Option {
  std::string_view text;
  unsigned bit;
};
// Two spellings may share a bit, and READCALL looks only at the bit from then on. A new option
// needs a row here, its bit in the rows of the commands that take it, and a field of Call set in
// READCALL.
constexpr Option OPTIONS[] = {
    {"-r", OPTRECURSIVE},
    {"--recursive", OPTRECURSIVE},
    {"-p", OPTPARENTS},
    {"--parents", OPTPARENTS},
    {"--overwrite", OPTOVERWRITE},
    {"--short-names", OPTSHORTNAMES},
    {"--force", OPTFORCE},
    {"--vhd", OPTVHD},
    {"-chs", OPTCHS},
};

constexpr std::string_view OPTIONHELP =
    "Options may stand anywhere after COMMAND; \"--\" ends them.\n"
    "  -r, --recursive   ls: the whole tree; rm: whole folders; get: accepted, folders always\n"
    "  -p, --parents     mkdir: make the missing parents too\n"
    "  --overwrite       put, get, mv: replace a file that exists already\n"
    "  --short-names     put: make DOS names for names that are none, as Windows does\n"
    "  -chs C,H,S        import: the drive's geometry, where its sectors do not say it\n"
    "  --force           import: replace an IMAGE that exists already\n"
    "  --vhd             export: a fixed VHD, its footer carrying the geometry\n"
    "\n"
    "A PATH is DOS's: C:\\GAMES\\KEEN.EXE; / works as \\, the letter may be left out (C:), and\n"
    "* and ? match in its last part as in DOS.\n"
    "Exit status: 0 done; 1 refused or failed (check: problems found); 2 wrong usage.\n";

std::string USAGE() {
  return "usage: quarnel-drive COMMAND IMAGE [ARGUMENTS]\n"
         "       quarnel-drive --help | --version\n";
}

std::string HELP() {
  std::string text = USAGE() + "\nCommands:\n";
  for (const Command& c : COMMANDS) {
    std::string line = "  " + std::string(c.name) + " " + std::string(c.synopsis);
    // Help texts start at column 34: "  info IMAGE" is 12 characters long and gets 22 blanks. A
    // line of 34 or more, such as import's, still gets one blank, and the subtraction cannot wrap
    // below zero.
    line.append(line.size() < 34 ? 34 - line.size() : 1, ' ');
    text += line + std::string(c.help) + "\n";
  }
  return text + "\n" + std::string(OPTIONHELP);
}

// An empty `why` leaves out the message and prints the usage alone. The status is DRIVEUSAGE even
// if writing to standard error fails, so callers can return the result directly.
int USAGEERROR(std::string_view why) {
  if (!why.empty()) (void)SAYAS(PROGRAM, why, DRIVEUSAGE);
  (void)EMIT(STDERR, USAGE() + "Try 'quarnel-drive --help'.\n");
  return DRIVEUSAGE;
}

// One letter of an attribute change: +R, -h, ...
bool ATTRIBUTEWORD(std::string_view arg) {
  if (arg.size() != 2 || (arg[0] != '+' && arg[0] != '-')) return false;
  // Clearing bit 5 turns a lower-case ASCII letter into its capital: 'r' (72h) becomes 'R' (52h).
  const char c = static_cast<char>(arg[1] & ~0x20);
  return c == 'R' || c == 'H' || c == 'S' || c == 'A';
}

// Reads the words after the command into `call`; a status to end with, or -1 to go on.
int READCALL(const Command& command, int argc, char** argv, Call& call) {
  bool options = true;
  // Words 0 and 1 are the program and the command, so reading starts at 2.
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (options && arg == "--") {
      options = false;
      continue;
    }
    // A lone "-" and an empty word count as operands. After "--" everything does, even a second
    // "--", which is how a name starting with a dash is given. The attribute test matters for
    // words like "-R", which would otherwise be looked up as options; "+R" has no leading dash and
    // is an operand anyway.
    if (!options || arg.size() < 2 || arg[0] != '-' ||
        ((command.options & OPTATTRIBUTES) && ATTRIBUTEWORD(arg))) {
      call.operands.emplace_back(arg);
      continue;
    }
    unsigned bit = 0;
    for (const Option& o : OPTIONS) {
      if (arg == o.text) bit = o.bit;
    }
    // An unknown word leaves `bit` at 0, so this one test refuses both unknown options and known
    // ones that this command does not take.
    if ((command.options & bit) == 0) {
      return USAGEERROR(std::string(command.name) + ": no option " + std::string(arg));
    }
    if (bit == OPTCHS) {
      // The value is the next word whatever it looks like, even one with a leading dash. It is
      // kept as text here, not parsed; if -chs is repeated, the last value stands.
      if (++i == argc) return USAGEERROR("-chs needs a value C,H,S");
      call.haschs = true;
      call.chs = argv[i];
    }
    // Or-ing keeps a flag set by an earlier word, since each pass matches just one bit.
    call.recursive |= bit == OPTRECURSIVE;
    call.parents |= bit == OPTPARENTS;
    call.overwrite |= bit == OPTOVERWRITE;
    call.shortnames |= bit == OPTSHORTNAMES;
    call.force |= bit == OPTFORCE;
    call.vhd |= bit == OPTVHD;
  }
  // Checked after the loop because options and operands may be mixed. Only the minimum is tested:
  // "get IMAGE A" has two operands of three and is refused, while surplus operands reach the
  // command's function.
  if (call.operands.size() < command.leastoperands) {
    return USAGEERROR(std::string("usage: quarnel-drive ") + std::string(command.name) + " " +
                      std::string(command.synopsis));
  }
  return -1;
}

}  // namespace

int DRIVEMAIN(int argc, char** argv) {
  SYSSTART();
  if (argc < 2) return USAGEERROR("");
  const std::string_view word = argv[1];
  if (word == "--help" || word == "-h" || word == "help") {
    return EMIT(STDOUT, HELP()) ? DRIVEDONE : DRIVEFAILED;
  }
  if (word == "--version") return EMIT(STDOUT, VERSION) ? DRIVEDONE : DRIVEFAILED;
  for (const Command& command : COMMANDS) {
    if (word != command.name) continue;
    // Must come before READCALL, which would refuse options missing from OPTIONS. Dropping the
    // first word puts "format" where the program name stood, so the arguments after it keep the
    // positions they have in a direct call.
    if (command.options & PASSTHROUGH) return FORMATMAIN(argc - 1, argv + 1);
    Call call;
    call.command = command.name;
    // Any status of 0 or more ends the run before the command's function is called; only -1 lets
    // it start.
    if (int status = READCALL(command, argc, argv, call); status >= 0) return status;
    return command.run(call);
  }
  return USAGEERROR("no command '" + std::string(word) + "'");
}

}  // namespace quarnel
