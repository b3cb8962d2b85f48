// quarnel-drive's subcommands: what a command line asks of one, and the function of each.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quarnel {

/// The options a subcommand may take, as bits of Command::options.
enum : unsigned {
  kOptRecursive = 1u << 0,     // -r
  kOptParents = 1u << 1,       // -p
  kOptOverwrite = 1u << 2,     // --overwrite
  kOptShortNames = 1u << 3,    // --short-names
  kOptForce = 1u << 4,         // --force
  kOptVhd = 1u << 5,           // --vhd
  kOptChs = 1u << 6,           // -chs C,H,S
  kOptAttributes = 1u << 7,    // +R -R +H -H +S -S +A -A are operands, not options
  kOptDevice = 1u << 8,        // --device
  kOptNoSystemRoom = 1u << 9,  // --no-system-room
  kOptCodePage = 1u << 10,     // --codepage N
  kOptAnyVolume = 1u << 11,    // --any-volume
  kOptDos3 = 1u << 12,         // --dos3
};

/// One command line, read: the operands in order (the image first) and the options given.
struct Call {
  std::string_view command;
  std::vector<std::string> operands;
  bool recursive = false;
  bool parents = false;
  bool overwrite = false;
  bool short_names = false;
  bool force = false;
  bool vhd = false;
  bool device = false;
  bool no_system_room = false;
  bool any_volume = false;
  bool dos3 = false;
  bool has_chs = false;
  std::string chs;
  int code_page = 437;  // the code page of the drive's short names
};

/// Each subcommand: its status is kDriveDone, kDriveFailed or kDriveUsage.
int InfoCommand(const Call& call);
int CheckCommand(const Call& call);
int RepairCommand(const Call& call);
int LsCommand(const Call& call);
int GetCommand(const Call& call);
int PutCommand(const Call& call);
int MkdirCommand(const Call& call);
int RmCommand(const Call& call);
int LabelCommand(const Call& call);
int MvCommand(const Call& call);
int AttribCommand(const Call& call);
int TypeCommand(const Call& call);
int ImportCommand(const Call& call);
int ExportCommand(const Call& call);
int SysCommand(const Call& call);
int ResizeCommand(const Call& call);

}  // namespace quarnel
