// quarnel's texts as a user sees them, built independently of the program's own code.
#pragma once

#include <string>

namespace expected {

inline const std::string kBanner =
    "Quarnel 1.0 (26.12.18), AutoBoot Image Creator for CBM PC Bridgeboards\n"
    "Copyright (c) 2026 the Quarnel developers; free to use and share.\n";

/// The help text: the banner, the message (if any) between empty lines, then the usage, whose
/// first line quarnel cuts at 255 characters.
inline std::string HelpText(const std::string& argv0, const std::string& message) {
  std::string usage = "Usage: " + argv0 + " <arguments>";
  if (usage.size() > 255) usage.resize(255);
  std::string text = kBanner + "\n";
  if (!message.empty()) text += message + "\n\n";
  return text + usage + "\n" +
         "  -chs C,H,S  Geometry for the drive to be generated (default: 128,16,63)\n"
         "              Max values: Cylinders: 1024, Heads: 16, Sectors per track: 63\n"
         "  -ab <name>  Name AutoBoot sector file as <name> (default: absector.bin)\n"
         "  -img <name> Name output Image file as <name> (default: hardfile.aboot)\n"
         "  -d          Use the defaults as listed above\n"
         "  -n          Do not generate any files, only print calculated sizes.\n"
         "  -y          Do not ask any question before generating files\n"
         "  -h          Display this help text, then quit\n"
         "\n"
         "  If you want to generate an image with \"default\" parameters only, specify\n"
         "  the argument '-d'\n";
}

/// Banner, empty line and the geometry and size report.
inline std::string ReportText(int c, int h, int s, const std::string& drive,
                              const std::string& file) {
  return kBanner + "\n" + "Cylinders ....... : " + std::to_string(c) + "\n" +
         "Heads ........... : " + std::to_string(h) + "\n" +
         "Sectors Per Track : " + std::to_string(s) + "\n\n" + "Drive size: " + drive + "\n" +
         "File size : " + file + "\n\n";
}

inline const std::string kDefaultReport = ReportText(
    128, 16, 63, "66060288 bytes / 66.06 MB / 63.00 MiB", "66060800 bytes / 66.06 MB / 63.00 MiB");

/// The report for the smallest drive, 1,1,1, which most runs that write files use.
inline const std::string kReport111 = ReportText(1, 1, 1, "512 bytes / 512.00 bytes / 512.00 bytes",
                                                 "1024 bytes / 1.02 KB / 1024.00 bytes");

/// The questions -y skips, cut at 255 characters as quarnel prints them, and what is said after
/// each file is written or fails to be.
inline std::string SectorQuestion(const std::string& name) {
  std::string q = "Write Janus AutoBoot bootsector file '" + name + "'? (Y/n) ";
  if (q.size() > 255) q.resize(255);
  return q;
}
inline std::string ImageQuestion(const std::string& name) {
  std::string q = "Write Janus AutoBoot HDD image file '" + name + "'? (Y/n) ";
  if (q.size() > 255) q.resize(255);
  return q;
}
inline std::string SectorDone(const std::string& name) {
  return "Writing Janus AutoBoot bootsector file... (" + name + ") ... Done.\n";
}
inline std::string ImageDone(const std::string& name) {
  return "Writing empty Janus AutoBoot HDD image... (" + name + ") ... Done.\n";
}
/// With `in_use`, the failure names another program's lock on the file.
inline std::string SectorFailed(const std::string& name, bool in_use = false) {
  return "Writing Janus AutoBoot bootsector file... (" + name +
         ")\nError writing bootsector file '" + name + "'" +
         (in_use ? ": in use by another program" : "") + "\n";
}
inline std::string ImageFailed(const std::string& name, bool in_use = false) {
  return "Writing empty Janus AutoBoot HDD image... (" + name + ")\nError writing image file '" +
         name + "'" + (in_use ? ": in use by another program" : "") + "\n";
}

/// The sector's first 16 bytes for a geometry; the rest of its 512 bytes are zero.
inline std::string AbootSectorBytes(int c, int h, int s) {
  std::string sector(512, '\0');
  sector.replace(0, 5, "ABOOT");
  sector[8] = static_cast<char>(h >> 8);
  sector[9] = static_cast<char>(h & 0xFF);
  sector[10] = static_cast<char>(s >> 8);
  sector[11] = static_cast<char>(s & 0xFF);
  sector[12] = static_cast<char>(c >> 8);
  sector[13] = static_cast<char>(c & 0xFF);
  return sector;
}

}  // namespace expected
