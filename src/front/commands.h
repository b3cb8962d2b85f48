// quarnel-drive's subcommands: what a command line asks of one, and the function of each.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quarnel {

/// The options a subcommand may take, as bits of Command::options.
enum : unsigned {
  OPTRECURSIVE = 1u << 0,   // -r
  OPTPARENTS = 1u << 1,     // -p
  OPTOVERWRITE = 1u << 2,   // --overwrite
  OPTSHORTNAMES = 1u << 3,  // --short-names
  OPTFORCE = 1u << 4,       // --force
  OPTVHD = 1u << 5,         // --vhd
  OPTCHS = 1u << 6,         // -chs C,H,S
  OPTATTRIBUTES = 1u << 7,  // +R -R +H -H +S -S +A -A are operands, not options
};

/// One command line, read: the operands in order (the image first) and the options given.
struct Call {
  std::string_view command;
  std::vector<std::string> operands;
  bool recursive = false;
  bool parents = false;
  bool overwrite = false;
  bool shortnames = false;
  bool force = false;
  bool vhd = false;
  bool haschs = false;
  std::string chs;
};

/// Each subcommand: its status is DRIVEDONE, DRIVEFAILED or DRIVEUSAGE.
int INFOCOMMAND(const Call& call);
int CHECKCOMMAND(const Call& call);
int LSCOMMAND(const Call& call);
int GETCOMMAND(const Call& call);
int PUTCOMMAND(const Call& call);
int MKDIRCOMMAND(const Call& call);
int RMCOMMAND(const Call& call);
int LABELCOMMAND(const Call& call);
int MVCOMMAND(const Call& call);
int ATTRIBCOMMAND(const Call& call);
int TYPECOMMAND(const Call& call);
int IMPORTCOMMAND(const Call& call);
int EXPORTCOMMAND(const Call& call);

}  // namespace quarnel
