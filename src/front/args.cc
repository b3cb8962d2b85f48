// The command line: the argument vector, the argument walk and the numeral rules.
#include "front/args.h"

#include <cstring>

#include "front/help.h"
#include "front/settings.h"

namespace quarnel {
namespace {

int ARGC = 0;  // as the process received it: the invocation name counts
char** ARGV = nullptr;

enum class Action { YES, NO, IMAGE, HELP, DEFAULT, GEOMETRY, ABOOT };

struct Option {
  std::string_view text;  // lower case; an argument matches after its A-Z are lowered
  Action action;
};

// Compared in this order; the first option of the same length and bytes wins.
constexpr Option OPTIONS[] = {
    {"-y", Action::YES},
    {"-n", Action::NO},
    {"-img", Action::IMAGE},
    {"-h", Action::HELP},
    {"-d", Action::DEFAULT},
    {"-chs", Action::GEOMETRY},
    {"-ab", Action::ABOOT},
    {"--yes", Action::YES},
    {"--no", Action::NO},
    {"--imagefile", Action::IMAGE},
    {"--help", Action::HELP},
    {"--geometry", Action::GEOMETRY},
    {"--default", Action::DEFAULT},
    {"--autobootsector", Action::ABOOT},
};

struct Limit {
  std::uint64_t lowest;
  std::uint64_t highest;
};

// Cylinders, heads, sectors per track: the order of the geometry value.
constexpr Limit GEOMETRYLIMITS[] = {{1, MOSTCYLINDERS}, {1, MOSTHEADS}, {1, MOSTSECTORS}};

constexpr int EXITHELP = 0;
constexpr int EXITINVALID = 20;

SHORTSTRING LOWERED(SHORTSTRING text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    char& c = text.chars[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

bool MATCHOPTION(const SHORTSTRING& argument, Action& action) {
  SHORTSTRING lowered = LOWERED(argument);
  for (const Option& option : OPTIONS) {
    if (lowered == option.text) {
      action = option.action;
      return true;
    }
  }
  return false;
}

// A file name must be whole: one cut to 255 characters would name another file, perhaps in
// another folder, which the run would then create or empty.
bool TAKENAME(int i, SHORTSTRING& name) {
  if (i > ARGCOUNT() || std::strlen(ARGV[i]) > SHORTSTRING::CAPACITY) return false;
  SHORTSTRING value = ARGUMENT(i);
  if (value.empty()) return false;
  name = value;
  return true;
}

bool TAKEGEOMETRY(const SHORTSTRING& value) {
  SHORTSTRING rest = value;
  std::uint64_t numbers[3];
  for (std::uint64_t& number : numbers) {
    if (!CONSUME_WORD(rest, ',', number)) return false;
  }
  // Whatever follows the third number is ignored.
  for (int k = 0; k < 3; ++k) {
    if (numbers[k] < GEOMETRYLIMITS[k].lowest || numbers[k] > GEOMETRYLIMITS[k].highest)
      return false;
  }
  SETTINGS.CYLINDERS = static_cast<std::uint16_t>(numbers[0]);
  SETTINGS.HEADS = static_cast<std::uint16_t>(numbers[1]);
  SETTINGS.SECTORS = static_cast<std::uint16_t>(numbers[2]);
  return true;
}

// Carries out one matched option whose argument stands at `i`; a value-taking option moves `i`
// onto its value, which it never examines as an option. False when the argument is invalid.
bool APPLY(Action action, int& i) {
  switch (action) {
    case Action::YES:
      SETTINGS.ALWAYSYES = true;
      return true;
    case Action::NO:
      SETTINGS.ALWAYSNO = true;
      return true;
    case Action::DEFAULT:
      return true;
    case Action::IMAGE:
      return TAKENAME(++i, SETTINGS.IMAGENAME);
    case Action::ABOOT:
      return TAKENAME(++i, SETTINGS.ABOOTNAME);
    case Action::GEOMETRY:
      return TAKEGEOMETRY(ARGUMENT(++i));
    case Action::HELP:
      break;
  }
  return false;
}

int DIGITVALUE(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;  // above every base
}

// Takes a base prefix off `text`; base 10 when there is none.
unsigned TAKEBASE(std::string_view& text) {
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    return 16;
  }
  if (text.empty()) return 10;
  switch (text[0]) {
    case '$':
    case 'x':
    case 'X':
      text.remove_prefix(1);
      return 16;
    case '%':
      text.remove_prefix(1);
      return 2;
    case '&':
      text.remove_prefix(1);
      return 8;
    default:
      return 10;
  }
}

}  // namespace

void SETARGS(int argc, char** argv) {
  ARGC = argc;
  ARGV = argv;
}

int ARGCOUNT() { return ARGC > 0 ? ARGC - 1 : 0; }

SHORTSTRING ARGUMENT(int i) {
  if (i < 0 || i >= ARGC || ARGV[i] == nullptr) return {};
  return SHORTSTRING(std::string_view(ARGV[i], ::strnlen(ARGV[i], SHORTSTRING::CAPACITY)));
}

bool PARSEARGS(int& status) {
  for (int i = 1; i <= ARGCOUNT(); ++i) {
    Action action = Action::DEFAULT;
    bool accepted = MATCHOPTION(ARGUMENT(i), action);
    if (accepted && action == Action::HELP) {
      PRINTHELP(SHORTSTRING());
      status = EXITHELP;
      return false;
    }
    if (accepted) accepted = APPLY(action, i);
    if (!accepted) {
      PRINTHELP(SHORTSTRING("ERROR: Invalid arguments"));
      status = EXITINVALID;
      return false;
    }
  }
  return true;
}

bool CONSUME_WORD(SHORTSTRING& text, char separator, std::uint64_t& value) {
  std::string_view whole = text.view();
  std::size_t p = whole.find(separator);
  std::string_view head = whole;
  std::string_view rest;
  if (p != std::string_view::npos) {
    head = std::string_view(whole.data(), p);
    rest = std::string_view(whole.data() + p + 1, whole.size() - p - 1);
  }
  std::uint64_t number;
  if (!READNUMERAL(head, number)) return false;
  value = number;
  text = SHORTSTRING(rest);
  return true;
}

bool READNUMERAL(std::string_view head, std::uint64_t& value) {
  while (!head.empty() && (head[0] == ' ' || head[0] == '\t')) head.remove_prefix(1);
  if (!head.empty() && head[0] == '+') head.remove_prefix(1);
  if (!head.empty() && head[0] == '-') return false;
  unsigned base = TAKEBASE(head);
  if (head.empty()) return false;
  std::uint64_t number = 0;
  for (char c : head) {
    unsigned digit = static_cast<unsigned>(DIGITVALUE(c));
    if (digit >= base) return false;
    if (number > (UINT64_MAX - digit) / base) return false;  // would not fit in 64 bits
    number = number * base + digit;
  }
  value = number;
  return true;
}

}  // namespace quarnel
