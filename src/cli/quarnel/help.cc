// The banner and the help text.
#include "cli/quarnel/help.h"

#include <cstring>

#include "cli/quarnel/args.h"
#include "cli/quarnel/console.h"
#include "cli/quarnel/settings.h"

namespace quarnel {

// Marked used so that no optimising or stripping build drops it: tools look for it in the file.
[[gnu::used]] constexpr char kVersionCookie[] =
    "$VER: Quarnel 1.0 (26.12.18) Copyright (c) 2026 the Quarnel developers; free to use and "
    "share.";

namespace {

// The maker's notice follows "$VER: Quarnel 1.0 (26.12.18) " in the cookie.
constexpr std::size_t kNoticeOffset = std::string_view("$VER: Quarnel 1.0 (26.12.18) ").size();

// The option column is 14 characters wide; this continues the "-chs" line under its text.
constexpr std::string_view kLimitsLine =
    "              Max values: Cylinders: 1024, Heads: 16, Sectors per track: 63";

// The lines after the file-name options.
constexpr std::string_view kClosingLines[] = {
    "  -d          Use the defaults as listed above",
    "  -n          Do not generate any files, only print calculated sizes.",
    "  -y          Do not ask any question before generating files",
    "  -h          Display this help text, then quit",
    "",
    "  If you want to generate an image with \"default\" parameters only, specify",
    "  the argument '-d'",
};

}  // namespace

void PrintHeader() {
  PrintLn(kBanner);
  PrintLn(std::string_view(kVersionCookie + kNoticeOffset));
}

void PrintHelp(const ShortString& message) {
  PrintHeader();
  PrintLn();
  if (!message.Empty()) {
    PrintLn(message);
    PrintLn();
  }
  PrintLn(Join(std::string_view("Usage: "), Argument(0), std::string_view(" <arguments>")));
  PrintLn("  -chs C,H,S  Geometry for the drive to be generated (default: ",
          std::uint64_t{kDefaultCylinders}, ",", std::uint64_t{kDefaultHeads}, ",",
          std::uint64_t{kDefaultSectors}, ")");
  PrintLn(kLimitsLine);
  PrintLn("  -ab <name>  Name AutoBoot sector file as <name> (default: ", kDefaultAbootName, ")");
  PrintLn("  -img <name> Name output Image file as <name> (default: ", kDefaultImageName, ")");
  for (std::string_view line : kClosingLines) PrintLn(line);
}

}  // namespace quarnel
