// A prepared drive booted in a whole emulated PC (qemu-system-i386, SeaBIOS) with the image's
// own geometry: what its screen shows, what the drive's first sector hands over to the boot
// sector, how each failure shows, and that everything that ran from our sectors is 8086 code.
// The boot code in the drives is also checked against its NASM sources, reassembled here.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <regex>
#include <sstream>

#include "drive.h"
#include "harness.h"

namespace {

using namespace harness;

const std::string kBootPy = QUARNEL_SOURCE_DIR "/tests/boot/boot.py";
const std::string kBootSources = QUARNEL_SOURCE_DIR "/src/dos/boot/";

const std::string kVolumeMessage =
    "This drive holds no system yet.\n"
    "To make it bootable, start DOS from a floppy and run SYS C:\n"
    "Press a key to try again.";

// Whether the emulator and the assembler are here; in CI they must be.
bool ToolsHere() {
  if (Shell("command -v qemu-system-i386 && command -v nasm && command -v python3").status == 0) {
    return true;
  }
  EXPECT_EQ(std::getenv("CI"), nullptr) << "CI must have qemu-system-x86 and nasm (scripts/deps)";
  return false;
}

struct Booted {
  std::string screen;
  std::string port;  // what the guest wrote to port E9h
  std::string log;   // qemu's log of the code it ran
};

// Boots hardfile.aboot in `dir` until the screen shows `text` (`times` times, a key pressed
// after each) or the guest ends the run.
Booted Boot(const TempDir& dir, const std::string& chs, const std::string& text, int times = 1) {
  std::string geometry = chs;
  for (char& c : geometry) c = c == ',' ? ' ' : c;
  Result r = Shell("python3 '" + kBootPy + "' hardfile.aboot " + geometry + " '" + text + "' " +
                       std::to_string(times),
                   dir.Path());
  EXPECT_EQ(r.status, 0) << "the screen never showed '" << text << "':\n" << r.out;
  Booted b;
  b.screen = r.out;
  b.port = Exists(dir / "debugcon.out") ? ReadFile(dir / "debugcon.out") : "";
  b.log = ReadFile(dir / "qemu.log");
  return b;
}

// Every instruction that ran below 64 KiB lies in our two sectors (the first sector's copy at
// 0600h and whatever sector runs at 7C00h) and is one an 8088 has: no 186 or later opcode, no
// 32-bit prefix or register, no FPU.
void Expect8086Only(const std::string& log) {
  const std::regex line("^0x0000([0-9a-f]{4}):  ((?:[0-9a-f]{2} )+)");
  std::istringstream lines(log);
  int relocated = 0;
  int loaded = 0;
  for (std::string text; std::getline(lines, text);) {
    std::smatch m;
    if (!std::regex_search(text, m, line)) continue;
    const unsigned address = static_cast<unsigned>(std::stoul(m[1], nullptr, 16));
    if (address < 0x500) continue;  // the BIOS's own vectors and data
    SCOPED_TRACE(text);
    const bool ours =
        (address >= 0x600 && address < 0x800) || (address >= 0x7C00 && address < 0x7E00);
    EXPECT_TRUE(ours) << "code ran outside the boot sectors";
    (address < 0x800 ? relocated : loaded) += 1;
    std::istringstream bytes(m[2]);
    unsigned opcode = 0;
    do {
      bytes >> std::hex >> opcode;
    } while (opcode == 0x26 || opcode == 0x2E || opcode == 0x36 || opcode == 0x3E ||
             opcode == 0xF0 || opcode == 0xF2 || opcode == 0xF3);  // the 8086's prefixes
    const bool later = opcode == 0x0F || (opcode >= 0x60 && opcode <= 0x6F) || opcode == 0xC0 ||
                       opcode == 0xC1 || opcode == 0xC8 || opcode == 0xC9 || opcode == 0xD6 ||
                       opcode == 0xF1 || (opcode >= 0xD8 && opcode <= 0xDF) || opcode == 0x9B;
    EXPECT_FALSE(later) << "not an 8086 instruction";
  }
  EXPECT_GT(relocated, 20) << "the first sector's code never ran from 0600h";
  EXPECT_GT(loaded, 5) << "nothing ran from 7C00h";
}

// An image of `chs` formatted by quarnel-format with `options`; the offset of C:'s boot sector.
std::int64_t Prepare(const TempDir& dir, const std::string& chs, const std::string& options) {
  drive::MakeImage(dir, chs);
  Result formatted = Shell(FormatCommand() + " " + options + " hardfile.aboot", dir.Path());
  EXPECT_EQ(formatted.status, 0) << formatted.out;
  const std::string mbr = ReadFile(dir / "hardfile.aboot", 1024).substr(512);
  std::uint32_t start = 0;
  for (int i = 3; i >= 0; --i) start = start << 8 | static_cast<unsigned char>(mbr[446 + 8 + i]);
  return 512 + std::int64_t{start} * 512;
}

// Changes `count` bytes of the image at `offset`.
void Patch(const TempDir& dir, std::int64_t offset, const std::string& bytes) {
  std::string image = ReadFile(dir / "hardfile.aboot");
  image.replace(static_cast<std::size_t>(offset), bytes.size(), bytes);
  WriteFile(dir / "hardfile.aboot", image);
}

// The bytes of one of the tests' own sectors, assembled here from its source in tests/boot/.
std::string Assembled(const TempDir& dir, const std::string& name) {
  Result r =
      Shell("nasm -f bin -o " + name + ".bin '" QUARNEL_SOURCE_DIR "/tests/boot/" + name + ".asm'",
            dir.Path());
  EXPECT_EQ(r.status, 0) << r.out;
  return ReadFile(dir / (name + ".bin"));
}

std::string Probe(const TempDir& dir) { return Assembled(dir, "probe"); }

TEST(Boot, TheVolumeSaysItHoldsNoSystemYet) {
  if (!ToolsHere()) GTEST_SKIP() << "needs qemu-system-i386, nasm and python3";
  for (const char* options : {"", "--dos3"}) {
    SCOPED_TRACE(options);
    TempDir dir;
    Prepare(dir, "1024,16,63", options);
    Booted b = Boot(dir, "1024,16,63", "Press a key to try again.");
    EXPECT_NE(b.screen.find("Booting from Hard Disk...\n" + kVolumeMessage), std::string::npos)
        << b.screen;
    Expect8086Only(b.log);
  }
}

TEST(Boot, HandsOverWithTheBootDriveAndTheActiveEntry) {
  if (!ToolsHere()) GTEST_SKIP() << "needs qemu-system-i386, nasm and python3";
  struct Case {
    const char* chs;
    const char* options;
  };
  for (const Case& c : {Case{"64,16,32", ""}, Case{"1024,16,63", "--dos3"}, Case{"20,4,17", ""}}) {
    SCOPED_TRACE(std::string(c.chs) + " " + c.options);
    TempDir dir;
    const std::int64_t volume = Prepare(dir, c.chs, c.options);
    Patch(dir, volume + 62, Probe(dir));
    Booted b = Boot(dir, c.chs, "never shown: the probe ends the run");
    const std::string entry = ReadFile(dir / "hardfile.aboot", 512 + 462).substr(512 + 446);
    // DL = 80h; SI = 07BEh, DS = 0 and CS = 0: the first entry of the relocated table.
    EXPECT_EQ(b.port, std::string("\x80\xBE\x07\x00\x00\x00\x00", 7) + entry);
    Expect8086Only(b.log);
  }
}

TEST(Boot, AKeyAsksTheBiosToBootAgain) {
  if (!ToolsHere()) GTEST_SKIP() << "needs qemu-system-i386, nasm and python3";
  TempDir dir;
  Prepare(dir, "64,16,32", "");
  Booted b = Boot(dir, "64,16,32", "Press a key to try again.", 2);
  EXPECT_NE(b.screen.find(kVolumeMessage + "\nBooting from Hard Disk...\n" + kVolumeMessage),
            std::string::npos)
      << b.screen;
}

TEST(Boot, AnUnusableDriveNumberBecomesTheFirstHardDrive) {
  if (!ToolsHere()) GTEST_SKIP() << "needs qemu-system-i386, nasm and python3";
  TempDir dir;
  const std::int64_t volume = Prepare(dir, "64,16,32", "");
  Patch(dir, volume + 62, Probe(dir));
  // Our first sector moves to the second (free: the partition starts a track later), and a
  // stand-in for an old BIOS takes its place, entering it with DL = 00h.
  const std::string first = ReadFile(dir / "hardfile.aboot", 1024).substr(512);
  Patch(dir, 1024, first);
  Patch(dir, 512, Assembled(dir, "chain"));
  Booted b = Boot(dir, "64,16,32", "never shown: the probe ends the run");
  EXPECT_EQ(b.port, std::string("\x80\xBE\x07\x00\x00\x00\x00", 7) + first.substr(446, 16));
}

TEST(Boot, EachFailureShowsItsOwnMessageAndStartsNothing) {
  if (!ToolsHere()) GTEST_SKIP() << "needs qemu-system-i386, nasm and python3";
  const std::string table = "No active partition, or the partition table is invalid.";
  struct Case {
    const char* name;
    std::function<void(const TempDir&, std::int64_t)> spoil;
    std::string message;
  };
  const std::int64_t entry = 512 + 446;
  const Case cases[] = {
      {"no active partition",
       [&](const TempDir& d, std::int64_t) { Patch(d, entry, std::string(1, '\0')); }, table},
      {"a flag other than 00h and 80h",
       [&](const TempDir& d, std::int64_t) { Patch(d, entry, "\x81"); }, table},
      {"two active entries",
       [&](const TempDir& d, std::int64_t) {
         Patch(d, entry + 16, ReadFile(d / "hardfile.aboot", entry + 16).substr(entry));
       },
       table},
      {"no boot sector",
       [&](const TempDir& d, std::int64_t volume) { Patch(d, volume + 510, std::string(2, '\0')); },
       "The active partition holds no boot sector."},
      {"a sector the disk does not have",  // cylinder 1000 of a drive of 64
       [&](const TempDir& d, std::int64_t) { Patch(d, entry + 1, std::string("\x00\xC1\xE8", 3)); },
       "The active partition cannot be read."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::int64_t volume = Prepare(dir, "64,16,32", "");
    Patch(dir, volume + 62, Probe(dir));
    c.spoil(dir, volume);
    Booted b = Boot(dir, "64,16,32", c.message);
    EXPECT_NE(b.screen.find("Booting from Hard Disk...\n" + c.message), std::string::npos)
        << b.screen;
    EXPECT_EQ(b.port, "") << "the probe ran";
    Expect8086Only(b.log);
  }
}

TEST(Boot, TheDrivesCarryTheCodeTheSourcesAssembleTo) {
  if (!ToolsHere()) GTEST_SKIP() << "needs qemu-system-i386, nasm and python3";
  TempDir dir;
  const std::int64_t volume = Prepare(dir, "64,16,32", "");
  ASSERT_EQ(Shell("nasm -f bin -o mbr.bin '" + kBootSources +
                      "mbr.asm' && nasm -f bin -o vol.bin '" + kBootSources + "volume.asm'",
                  dir.Path())
                .status,
            0);
  const std::string mbr = ReadFile(dir / "mbr.bin");
  const std::string vol = ReadFile(dir / "vol.bin");
  ASSERT_EQ(mbr.size(), 446u);
  ASSERT_EQ(vol.size(), 510u);
  const std::string image =
      ReadFile(dir / "hardfile.aboot", static_cast<std::size_t>(volume) + 512);
  EXPECT_TRUE(image.substr(512, 446) == mbr) << "run scripts/bootcode after changing mbr.asm";
  const std::string boot = image.substr(static_cast<std::size_t>(volume), 512);
  EXPECT_TRUE(boot.substr(0, 3) == vol.substr(0, 3) && boot.substr(62, 448) == vol.substr(62))
      << "run scripts/bootcode after changing volume.asm";
}

}  // namespace
