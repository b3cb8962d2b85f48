// The command line: the argument vector, the argument walk and the numeral rules.
#include "cli/quarnel/args.h"

#include <cstring>

#include "cli/quarnel/help.h"
#include "cli/quarnel/settings.h"

namespace quarnel {
namespace {

int process_argc = 0;  // as the process received it: the invocation name counts
char** process_argv = nullptr;

enum class Action { kYes, kNo, kImage, kHelp, kDefault, kGeometry, kAboot };

struct Option {
  std::string_view text;  // lower case; an argument matches after its A-Z are lowered
  Action action;
};

// Compared in this order; the first option of the same length and bytes wins.
constexpr Option kOptions[] = {
    {"-y", Action::kYes},
    {"-n", Action::kNo},
    {"-img", Action::kImage},
    {"-h", Action::kHelp},
    {"-d", Action::kDefault},
    {"-chs", Action::kGeometry},
    {"-ab", Action::kAboot},
    {"--yes", Action::kYes},
    {"--no", Action::kNo},
    {"--imagefile", Action::kImage},
    {"--help", Action::kHelp},
    {"--geometry", Action::kGeometry},
    {"--default", Action::kDefault},
    {"--autobootsector", Action::kAboot},
};

struct Limit {
  std::uint64_t lowest;
  std::uint64_t highest;
};

// Cylinders, heads, sectors per track: the order of the geometry value.
constexpr Limit kGeometryLimits[] = {{1, kMostCylinders}, {1, kMostHeads}, {1, kMostSectors}};

constexpr int kExitHelp = 0;
constexpr int kExitInvalid = 20;

ShortString Lowered(ShortString text) {
  for (std::size_t i = 0; i < text.Size(); ++i) {
    char& c = text.chars[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

bool MatchOption(const ShortString& argument, Action& action) {
  ShortString lowered = Lowered(argument);
  for (const Option& option : kOptions) {
    if (lowered == option.text) {
      action = option.action;
      return true;
    }
  }
  return false;
}

// A file name must be whole: one cut to 255 characters would name another file, perhaps in
// another folder, which the run would then create or empty.
bool TakeName(int i, ShortString& name) {
  if (i > ArgCount() || std::strlen(process_argv[i]) > ShortString::kCapacity) return false;
  ShortString value = Argument(i);
  if (value.Empty()) return false;
  name = value;
  return true;
}

bool TakeGeometry(const ShortString& value) {
  ShortString rest = value;
  std::uint64_t numbers[3];
  for (std::uint64_t& number : numbers) {
    if (!ConsumeWord(rest, ',', number)) return false;
  }
  // Whatever follows the third number is ignored.
  for (int k = 0; k < 3; ++k) {
    if (numbers[k] < kGeometryLimits[k].lowest || numbers[k] > kGeometryLimits[k].highest)
      return false;
  }
  settings.cylinders = static_cast<std::uint16_t>(numbers[0]);
  settings.heads = static_cast<std::uint16_t>(numbers[1]);
  settings.sectors = static_cast<std::uint16_t>(numbers[2]);
  return true;
}

// Carries out one matched option whose argument stands at `i`; a value-taking option moves `i`
// onto its value, which it never examines as an option. False when the argument is invalid.
bool Apply(Action action, int& i) {
  switch (action) {
    case Action::kYes:
      settings.always_yes = true;
      return true;
    case Action::kNo:
      settings.always_no = true;
      return true;
    case Action::kDefault:
      return true;
    case Action::kImage:
      return TakeName(++i, settings.image_name);
    case Action::kAboot:
      return TakeName(++i, settings.aboot_name);
    case Action::kGeometry:
      return TakeGeometry(Argument(++i));
    case Action::kHelp:
      break;
  }
  return false;
}

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;  // above every base
}

// Takes a base prefix off `text`; base 10 when there is none.
unsigned TakeBase(std::string_view& text) {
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

void SetArgs(int argc, char** argv) {
  process_argc = argc;
  process_argv = argv;
}

int ArgCount() { return process_argc > 0 ? process_argc - 1 : 0; }

ShortString Argument(int i) {
  if (i < 0 || i >= process_argc || process_argv[i] == nullptr) return {};
  return ShortString(
      std::string_view(process_argv[i], ::strnlen(process_argv[i], ShortString::kCapacity)));
}

bool ParseArgs(int& status) {
  for (int i = 1; i <= ArgCount(); ++i) {
    Action action = Action::kDefault;
    bool accepted = MatchOption(Argument(i), action);
    if (accepted && action == Action::kHelp) {
      PrintHelp(ShortString());
      status = kExitHelp;
      return false;
    }
    if (accepted) accepted = Apply(action, i);
    if (!accepted) {
      PrintHelp(ShortString("ERROR: Invalid arguments"));
      status = kExitInvalid;
      return false;
    }
  }
  return true;
}

bool ConsumeWord(ShortString& text, char separator, std::uint64_t& value) {
  std::string_view whole = text.View();
  std::size_t p = whole.find(separator);
  std::string_view head = whole;
  std::string_view rest;
  if (p != std::string_view::npos) {
    head = std::string_view(whole.data(), p);
    rest = std::string_view(whole.data() + p + 1, whole.size() - p - 1);
  }
  std::uint64_t number;
  if (!ReadNumeral(head, number)) return false;
  value = number;
  text = ShortString(rest);
  return true;
}

bool ReadNumeral(std::string_view head, std::uint64_t& value) {
  while (!head.empty() && (head[0] == ' ' || head[0] == '\t')) head.remove_prefix(1);
  if (!head.empty() && head[0] == '+') head.remove_prefix(1);
  if (!head.empty() && head[0] == '-') return false;
  unsigned base = TakeBase(head);
  if (head.empty()) return false;
  std::uint64_t number = 0;
  for (char c : head) {
    unsigned digit = static_cast<unsigned>(DigitValue(c));
    if (digit >= base) return false;
    if (number > (UINT64_MAX - digit) / base) return false;  // would not fit in 64 bits
    number = number * base + digit;
  }
  value = number;
  return true;
}

}  // namespace quarnel
