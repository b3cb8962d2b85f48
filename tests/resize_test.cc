// quarnel-drive resize as a black box. Drives grown and shrunk are judged by programs we did
// not write, mtools (the tree with its long names, every file's bytes, the listing with its
// sizes and times), mattrib (the attributes) and fsck.fat -n, and by a reader of the folder
// entries of this file's own: every byte each used slot holds but its first cluster, in order,
// so that names, long names, attributes, every time and date and the case flags come over as
// they were. The new layout is what quarnel-format makes of that size. The refusals each leave
// the image byte for byte; a failing or killed system call at any point leaves the old image
// or the whole new one, and nothing else in the folder.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "drive.h"
#include "harness.h"

namespace {

using namespace harness;

constexpr const char* kImage = "hardfile.aboot";
// The moment a run takes, so that the same drive gives the same new image.
constexpr const char* kFixed = "SOURCE_DATE_EPOCH=1000000000 ";

// A volume's partition: its first sector in the drive area, its length and its type.
struct Part {
  std::int64_t start = 0;
  std::int64_t sectors = 0;
  unsigned type = 0;
  std::int64_t Offset() const { return 512 + start * 512; }
  bool operator==(const Part& o) const {
    return start == o.start && sectors == o.sectors && type == o.type;
  }
};

std::string Read(const std::string& path, std::int64_t at, std::size_t count) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(at);
  std::string bytes(count, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(count));
  EXPECT_TRUE(in.good()) << path << " has no " << count << " bytes at " << at;
  return bytes;
}

std::uint32_t Le(const std::string& b, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
  return v;
}

// The partitions of the volumes of `image` in DOS's letter order: the primary ones, then the
// logical drives along the chain of the extended partition.
std::vector<Part> Partitions(const std::string& image) {
  std::vector<Part> parts;
  const std::string mbr = Read(image, 512, 512);
  std::int64_t extended = -1;
  for (std::size_t e = 446; e < 510; e += 16) {
    const unsigned type = static_cast<unsigned char>(mbr[e + 4]);
    if (type == 0x05) {
      extended = Le(mbr, e + 8, 4);
    } else if (type != 0) {
      parts.push_back({Le(mbr, e + 8, 4), Le(mbr, e + 12, 4), type});
    }
  }
  for (std::int64_t next = 0; extended >= 0 && parts.size() < 26;) {
    const std::string ebr = Read(image, 512 + (extended + next) * 512, 512);
    if (Le(ebr, 446 + 12, 4) == 0) break;
    parts.push_back({extended + next + Le(ebr, 446 + 8, 4), Le(ebr, 446 + 12, 4),
                     static_cast<unsigned char>(ebr[446 + 4])});
    next = Le(ebr, 446 + 16 + 8, 4);
    if (next == 0) break;
  }
  return parts;
}

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (char c : bytes) {
    out += kDigits[static_cast<unsigned char>(c) >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// Every used slot of every folder of the volume at `p`, in order, as "FOLDER|SLOT": the slot's
// 32 bytes in hex, its first cluster (bytes 26 and 27) left out. Folders are followed along
// the first FAT; the root comes first, then each folder as it is met.
std::vector<std::string> Slots(const std::string& image, const Part& p) {
  const std::string boot = Read(image, p.Offset(), 512);
  const std::uint32_t cs = Le(boot, 13, 1);
  const std::uint32_t reserved = Le(boot, 14, 2);
  const std::uint32_t fats = Le(boot, 16, 1);
  const std::uint32_t root_entries = Le(boot, 17, 2);
  const std::uint32_t fat_sectors = Le(boot, 22, 2);
  const std::uint32_t total = Le(boot, 19, 2) != 0 ? Le(boot, 19, 2) : Le(boot, 32, 4);
  const std::uint32_t root = reserved + fats * fat_sectors;
  const std::uint32_t data = root + (root_entries * 32 + 511) / 512;
  const bool fat12 = (total - data) / cs < 4085;
  const std::string fat = Read(image, p.Offset() + std::int64_t{reserved} * 512, fat_sectors * 512);
  const auto next = [&](std::uint32_t c) {
    if (!fat12) return Le(fat, c * 2, 2);
    const std::uint32_t pair = Le(fat, c * 3 / 2, 2);
    return c % 2 ? pair >> 4 : pair & 0xFFF;
  };
  std::vector<std::string> out;
  std::vector<std::pair<std::string, std::uint32_t>> pending{{"\\", 0}};
  for (std::size_t i = 0; i < pending.size() && i < 10000; ++i) {
    const auto [path, first] = pending[i];
    std::string bytes;
    if (first == 0) {
      bytes = Read(image, p.Offset() + std::int64_t{root} * 512, root_entries * 32);
    } else {
      for (std::uint32_t c = first, n = 0; c >= 2 && c < (fat12 ? 0xFF8u : 0xFFF8u) && n < 70000;
           c = next(c), ++n) {
        bytes += Read(image, p.Offset() + (std::int64_t{data} + (c - 2) * std::int64_t{cs}) * 512,
                      cs * 512);
      }
    }
    for (std::size_t s = 0; s + 32 <= bytes.size(); s += 32) {
      const std::string slot = bytes.substr(s, 32);
      if (slot[0] == 0) break;
      if (static_cast<unsigned char>(slot[0]) == 0xE5) continue;
      out.push_back(path + "|" + Hex(slot.substr(0, 26)) + Hex(slot.substr(28)));
      const unsigned attributes = static_cast<unsigned char>(slot[11]);
      if (attributes != 0x0F && (attributes & 0x10) != 0 && slot[0] != '.') {
        pending.emplace_back(path + slot.substr(0, 11) + "\\", Le(slot, 26, 2));
      }
    }
  }
  return out;
}

// What mtools makes of the volume at `p` of `image` in `dir`.
Result Mtools(const TempDir& dir, const std::string& image, const Part& p,
              const std::string& command) {
  return Shell("TZ=UTC0 MTOOLS_SKIP_CHECK=1 " + command.substr(0, command.find(' ')) + " -i " +
                   image + "@@" + std::to_string(p.Offset()) + command.substr(command.find(' ')),
               dir.Path());
}

// The listing without its line of free bytes, which a new size changes.
std::string Listing(const TempDir& dir, const std::string& image, const Part& p) {
  Result r = Mtools(dir, image, p, "mdir -/ -a ::");
  EXPECT_EQ(r.status, 0) << r.out;
  std::string out;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("bytes free") == std::string::npos) out += line + "\n";
  }
  return out;
}

// The volume `old_p` of `old` and `new_p` of kImage hold the same: every slot's bytes, the
// tree and the bytes of every file as mtools copies them out, the listing and the attributes;
// and fsck.fat finds nothing wrong with the new one.
void ExpectSameVolume(const TempDir& dir, const std::string& old, const Part& old_p,
                      const Part& new_p, char letter) {
  SCOPED_TRACE(std::string(1, letter) + ":");
  EXPECT_EQ(Slots(dir / old, old_p), Slots(dir / kImage, new_p));
  EXPECT_EQ(Listing(dir, old, old_p), Listing(dir, kImage, new_p));
  Result a = Mtools(dir, old, old_p, "mattrib -/ ::");
  Result b = Mtools(dir, kImage, new_p, "mattrib -/ ::");
  EXPECT_EQ(a.status, 0) << a.out;
  EXPECT_EQ(a.out, b.out);
  const std::string was = std::string("was") + letter, is = std::string("is") + letter;
  Result copied = Shell("rm -rf " + was + " " + is + " && mkdir " + was + " " + is, dir.Path());
  ASSERT_EQ(copied.status, 0);
  EXPECT_EQ(Mtools(dir, old, old_p, "mcopy -s -n -m '::*' " + was).status, 0);
  EXPECT_EQ(Mtools(dir, kImage, new_p, "mcopy -s -n -m '::*' " + is).status, 0);
  Result diff = Shell("diff -r " + was + " " + is + " && rm -rf " + was + " " + is, dir.Path());
  EXPECT_EQ(diff.status, 0) << diff.out;
  Result fsck = drive::Fsck(dir, new_p.start, new_p.sectors);
  EXPECT_EQ(fsck.status, 0) << fsck.out;
}

// A DOS's system files as a folder of stand-ins: what sys and --system take.
enum class System { kNone, kMsDos, kFreeDos };

// Makes kImage of `chs`, formatted with `options` and the system, and fills each of `letters`:
// files of many sizes in folders, a folder of several clusters, a long name, names in small
// letters that mtools keeps with case flags and creation times, and attributes set.
void MakeDrive(const TempDir& dir, const std::string& chs, const std::string& options,
               System system, const std::string& letters) {
  drive::MakeImage(dir, chs);
  Result r = Shell(
      "mkdir -p sys/ms sys/free tree/DOCS/DEEP/DEEPER tree/GAMES tree/EMPTY"
      " && head -c 20000 /dev/urandom > sys/ms/IO.SYS && head -c 30000 /dev/urandom >"
      " sys/ms/MSDOS.SYS && head -c 25000 /dev/urandom > sys/ms/COMMAND.COM"
      " && head -c 45000 /dev/urandom > sys/free/KERNEL.SYS && cp sys/ms/COMMAND.COM sys/free/"
      " && : > tree/ZERO.TXT && printf x > tree/ONE.TXT && head -c 511 /dev/urandom > tree/A.BIN"
      " && head -c 512 /dev/urandom > tree/DOCS/B.BIN && head -c 5000 /dev/urandom >"
      " tree/DOCS/DEEP/C.BIN && head -c 70000 /dev/urandom > tree/DOCS/DEEP/DEEPER/D.BIN"
      " && head -c 8192 /dev/zero > tree/GAMES/ZEROS.BIN && head -c 3000 /dev/urandom >>"
      " tree/GAMES/ZEROS.BIN && printf 'long\\r\\n' > 'tree/GAMES/A Long Name.txt'"
      " && TZ=UTC touch -d '2001-02-03 04:05:06' tree/ONE.TXT && printf small > small.txt"
      " && mkdir tree/MANY && for i in $(seq 1 90); do printf $i > tree/MANY/F$i.TXT; done",
      dir.Path());
  ASSERT_EQ(r.status, 0) << r.out;
  const char* source = system == System::kMsDos ? "sys/ms" : "sys/free";
  r = Shell(FormatCommand() + " --label WORK " + options +
                (system == System::kNone ? std::string() : std::string(" --system ") + source) +
                " hardfile.aboot",
            dir.Path());
  ASSERT_EQ(r.status, 0) << r.out;
  const std::vector<Part> parts = Partitions(dir / kImage);
  for (char letter : letters) {
    const std::string x = std::string(1, letter) + ":\\";
    r = drive::RunDrive(dir,
                        "put --short-names hardfile.aboot tree/ZERO.TXT tree/ONE.TXT "
                        "tree/A.BIN tree/DOCS tree/GAMES tree/EMPTY tree/MANY '" +
                            x + "'");
    ASSERT_EQ(r.status, 0) << r.out;
    r = drive::RunDrive(dir, "attrib hardfile.aboot +R +H '" + x + "ONE.TXT' && " + DriveCommand() +
                                 " attrib hardfile.aboot +S '" + x + "DOCS\\B.BIN'");
    ASSERT_EQ(r.status, 0) << r.out;
    const Part& p = parts.at(static_cast<std::size_t>(letter - 'C'));
    r = Mtools(dir, kImage, p, "mcopy small.txt ::/DOCS/small.txt");
    ASSERT_EQ(r.status, 0) << r.out;
    r = Mtools(dir, kImage, p, "mmd ::/GAMES/lower");
    ASSERT_EQ(r.status, 0) << r.out;
  }
}

// What quarnel-drive info says of the drive.
std::string Info(const TempDir& dir) { return drive::RunDrive(dir, "info hardfile.aboot").out; }

// The drive's geometry, heads first, as the AutoBoot sector holds it.
std::string AutoBootGeometry(const TempDir& dir) {
  const std::string s = Read(dir / kImage, 0, 14);
  const auto be = [&](std::size_t at) {
    return std::to_string(static_cast<unsigned char>(s[at]) << 8 |
                          static_cast<unsigned char>(s[at + 1]));
  };
  return be(12) + "," + be(8) + "," + be(10);
}

struct Case {
  const char* name;
  const char* from;
  const char* format;  // quarnel-format's options
  System system;
  const char* letters;  // the volumes filled
  const char* to;
  const char* resize;  // resize's options beyond -chs
  const char* layout;  // quarnel-format's options for the layout the new drive must have
};

const Case kCases[] = {
    {"MsDosGrownTo504MiB", "615,4,17", "", System::kMsDos, "C", "1024,16,63", "", ""},
    {"ShrunkFrom504MiBToFat12", "1024,16,63", "", System::kNone, "C", "306,4,17", "", ""},
    {"FreeDosGrown", "306,4,17", "", System::kFreeDos, "C", "1024,16,63", "", ""},
    {"Dos3Shrunk", "1024,16,63", "--dos3", System::kMsDos, "CDE", "400,16,63", "", "--dos3"},
    {"Dos3Grown", "400,16,63", "--dos3", System::kNone, "CDE", "1024,16,63", "", "--dos3"},
    {"WholeDriveGivenTheDos3Layout", "615,4,17", "", System::kMsDos, "C", "1024,16,63", "--dos3",
     "--dos3"},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Resize : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override { drive::NeedsTools({"mcopy", "mattrib", "fsck.fat"}); }
};

TEST_P(Resize, CarriesEveryVolumeAsItWasIntoTheLayoutQuarnelFormatMakes) {
  if (IsSkipped() || HasFatalFailure()) return;
  const Case& c = GetParam();
  TempDir dir;
  MakeDrive(dir, c.from, c.format, c.system, c.letters);
  if (HasFatalFailure()) return;
  ASSERT_EQ(
      Shell("cp --sparse=always hardfile.aboot old.aboot && chmod 640 hardfile.aboot", dir.Path())
          .status,
      0);
  Result r = Shell(std::string("env TZ=UTC ") + kFixed + DriveCommand() +
                       " resize hardfile.aboot -chs " + c.to + " " + c.resize,
                   dir.Path());
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find(std::string("to ") + c.to), std::string::npos) << r.out;

  // The image: its new geometry, its length, and nothing else left in the folder.
  EXPECT_EQ(AutoBootGeometry(dir), c.to);
  int cyl = 0, heads = 0, sectors = 0;
  ASSERT_EQ(std::sscanf(c.to, "%d,%d,%d", &cyl, &heads, &sectors), 3);
  EXPECT_EQ(FileSizeOf(dir / kImage), 512 + std::int64_t{cyl} * heads * sectors * 512);
  const std::string info = Info(dir);
  EXPECT_NE(info.find(std::string("AutoBoot drive ") + c.to), std::string::npos) << info;
  Result listed = Shell("ls", dir.Path());
  EXPECT_EQ(listed.out.find("quarnel-"), std::string::npos) << listed.out;
  if (!Cannot(Need::kModeBits)) {
    EXPECT_EQ(ModeBitsOf(dir / kImage) & 0777, 0640u) << "the image's permissions";
  }

  // The layout: that of quarnel-format for the new size, its tables and BPBs.
  TempDir fresh;
  drive::MakeImage(fresh, c.to);
  r = Shell(FormatCommand() + " " + c.layout + " hardfile.aboot", fresh.Path());
  ASSERT_EQ(r.status, 0) << r.out;
  const std::vector<Part> made = Partitions(fresh / kImage);
  const std::vector<Part> now = Partitions(dir / kImage);
  const std::vector<Part> was = Partitions(dir / "old.aboot");
  ASSERT_EQ(now.size(), made.size());
  for (std::size_t i = 0; i < now.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(now[i] == made[i]) << now[i].start << " " << now[i].sectors << " " << now[i].type;
    // The BPB from the bytes per sector to the hidden sectors: the same shape.
    EXPECT_EQ(Read(dir / kImage, now[i].Offset() + 11, 21),
              Read(fresh / kImage, made[i].Offset() + 11, 21));
  }

  // Each filled volume, and the label and serial of each one.
  for (char letter : std::string(c.letters)) {
    const std::size_t i = static_cast<std::size_t>(letter - 'C');
    ASSERT_LT(i, now.size());
    ExpectSameVolume(dir, "old.aboot", was[i], now[i], letter);
    EXPECT_EQ(Read(dir / kImage, now[i].Offset() + 39, 15),
              Read(dir / "old.aboot", was[i].Offset() + 39, 15))
        << "the serial and label of the boot sector";
  }
  // The system: placed as sys places it and loaded, or the room for SYS kept.
  const std::string root =
      Read(dir / kImage,
           now[0].Offset() +
               (1 + 2 * std::int64_t{Le(Read(dir / kImage, now[0].Offset(), 512), 22, 2)}) * 512,
           64);
  switch (c.system) {
    case System::kMsDos:
      EXPECT_EQ(root.substr(0, 11), "IO      SYS");
      EXPECT_EQ(Le(root, 26, 2), 2u) << "IO.SYS does not start at the first data cluster";
      EXPECT_EQ(root.substr(32, 11), "MSDOS   SYS");
      EXPECT_NE(info.find("MS-DOS is on it, and its boot sector loads it"), std::string::npos)
          << info;
      break;
    case System::kFreeDos:
      EXPECT_NE(info.find("FreeDOS is on it, and its boot sector loads it"), std::string::npos)
          << info;
      [[fallthrough]];
    case System::kNone:
      EXPECT_EQ(static_cast<unsigned char>(root[0]), 0xE5u) << "root entry 0 is taken";
      EXPECT_EQ(static_cast<unsigned char>(root[32]), 0xE5u) << "root entry 1 is taken";
      break;
  }
  r = drive::RunDrive(dir, "check hardfile.aboot");
  EXPECT_EQ(r.status, 0) << r.out;
  // The new image is sparse: what it holds, not its size.
  EXPECT_LT(AllocatedBytes(dir / kImage), 4 * 1024 * 1024);
}

INSTANTIATE_TEST_SUITE_P(Drives, Resize, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

// A volume that mtools filled as DOS fills one: a file fragmented into the hole a deleted one
// left, deleted entries between the live ones, long names and names in small letters. Each
// file comes over whole, each folder in its order without the deleted entries, and the
// fragmented file in one piece.
TEST(ResizeReads, AFragmentedVolumeThatMtoolsFilled) {
  drive::NeedsTools({"mcopy", "mattrib", "fsck.fat"});
  if (IsSkipped() || HasFatalFailure()) return;
  TempDir dir;
  drive::MakeImage(dir, "64,4,17");
  Result r = Shell(FormatCommand() +
                       " hardfile.aboot && head -c 20000 /dev/urandom > a.bin && head -c 9000"
                       " /dev/urandom > b.bin && head -c 7000 /dev/urandom > c.bin && head -c"
                       " 50000 /dev/urandom > 'Fragmented File.bin' && printf x > small.txt",
                   dir.Path());
  ASSERT_EQ(r.status, 0) << r.out;
  const Part c = Partitions(dir / kImage).at(0);
  for (const char* step :
       {"mcopy a.bin b.bin c.bin ::/", "mdel ::/b.bin", "mcopy 'Fragmented File.bin' ::/",
        "mmd '::/Some Folder'", "mcopy small.txt '::/Some Folder/small.txt'", "mdel ::/a.bin"}) {
    r = Mtools(dir, kImage, c, step);
    ASSERT_EQ(r.status, 0) << step << ": " << r.out;
  }
  r = Mtools(dir, kImage, c, "mshowfat '::/Fragmented File.bin'");
  ASSERT_NE(r.out.find("> <"), std::string::npos) << "the file is in one piece: " << r.out;
  ASSERT_EQ(Shell("cp hardfile.aboot old.aboot", dir.Path()).status, 0);
  r = drive::RunDrive(dir, "resize hardfile.aboot -chs 200,16,63");
  ASSERT_EQ(r.status, 0) << r.out;
  const Part now = Partitions(dir / kImage).at(0);
  // The deleted entries stay behind: the live ones, in their order, are the same.
  EXPECT_EQ(Slots(dir / "old.aboot", c), Slots(dir / kImage, now));
  EXPECT_EQ(Listing(dir, "old.aboot", c), Listing(dir, kImage, now));
  ASSERT_EQ(Shell("mkdir was is", dir.Path()).status, 0);
  EXPECT_EQ(Mtools(dir, "old.aboot", c, "mcopy -s -n -m '::*' was").status, 0);
  EXPECT_EQ(Mtools(dir, kImage, now, "mcopy -s -n -m '::*' is").status, 0);
  Result diff = Shell("diff -r was is", dir.Path());
  EXPECT_EQ(diff.status, 0) << diff.out;
  r = Mtools(dir, kImage, now, "mshowfat '::/Fragmented File.bin'");
  EXPECT_EQ(r.out.find("> <"), std::string::npos) << "still in pieces: " << r.out;
  EXPECT_EQ(drive::Fsck(dir, now.start, now.sectors).status, 0);
}

// Refusals: each with its status and words, the image byte for byte as it was, and nothing
// else made beside it.
TEST(ResizeRefuses, BeforeWritingAnythingSayingWhyAndWhere) {
  drive::NeedsTools({"mcopy"});
  if (IsSkipped() || HasFatalFailure()) return;
  TempDir dir;
  MakeDrive(dir, "1024,16,63", "--dos3", System::kNone, "CE");
  if (HasFatalFailure()) return;
  ASSERT_EQ(
      Shell("head -c 3000000 /dev/urandom > big.bin && printf text > plain.txt", dir.Path()).status,
      0);
  Result r = drive::RunDrive(dir, "put hardfile.aboot big.bin C:/");
  ASSERT_EQ(r.status, 0) << r.out;
  // A second drive, damaged: a file whose size runs past its chain.
  TempDir damaged;
  MakeDrive(damaged, "64,4,17", "", System::kNone, "");
  if (HasFatalFailure()) return;
  ASSERT_EQ(drive::RunDrive(damaged, "put hardfile.aboot small.txt C:/").status, 0);
  const std::vector<Part> parts = Partitions(damaged / kImage);
  const std::uint32_t fat_sectors = Le(Read(damaged / kImage, parts[0].Offset(), 512), 22, 2);
  // Root slot 3: the label is slot 2, behind the two kept for a system.
  const std::int64_t size_at =
      parts[0].Offset() + (1 + 2 * std::int64_t{fat_sectors}) * 512 + 3 * 32 + 28;
  ASSERT_EQ(Shell("printf '\\000\\000\\020\\000' | dd of=hardfile.aboot bs=1 conv=notrunc "
                  "status=none seek=" +
                      std::to_string(size_at),
                  damaged.Path())
                .status,
            0);

  // Another, where a cut move left the file under two names: slot 4 a copy of slot 3.
  TempDir twin;
  MakeDrive(twin, "64,4,17", "", System::kNone, "");
  if (HasFatalFailure()) return;
  ASSERT_EQ(drive::RunDrive(twin, "put hardfile.aboot small.txt C:/").status, 0);
  const std::int64_t slot3 = size_at - 28;
  ASSERT_EQ(
      Shell("{ printf 'TWIN    TXT'; dd if=hardfile.aboot bs=1 skip=" + std::to_string(slot3 + 11) +
                " count=21 status=none; } | dd of=hardfile.aboot bs=1 conv=notrunc "
                "status=none seek=" +
                std::to_string(slot3 + 32),
            twin.Path())
          .status,
      0);

  // A third, with a partition of another system behind C: (type 83h, its last 100 sectors).
  TempDir foreign;
  drive::MakeImage(foreign, "64,16,63");
  r = Shell(FormatCommand() +
                " hardfile.aboot && printf '\\000\\000\\000\\000\\203\\000"
                "\\000\\000\\234\\373\\000\\000\\144\\000\\000\\000' | dd of=hardfile.aboot "
                "bs=1 seek=974 conv=notrunc status=none",
            foreign.Path());
  ASSERT_EQ(r.status, 0) << r.out;

  struct Row {
    const TempDir& where;
    const char* args;
    int status;
    const char* says;
  };
  const Row rows[] = {
      {dir, "-chs 1025,16,63", 2, "out of range (cylinders 1 to 1024"},
      {dir, "-chs 100,17,63", 2, "out of range"},
      {dir, "-chs 100,16,64", 2, "out of range"},
      {dir, "-chs 0,16,63", 2, "out of range"},
      {dir, "-chs 1,2", 2, "-chs needs C,H,S: 1,2"},
      {dir, "", 2, "usage: quarnel-drive resize IMAGE -chs C,H,S"},
      {dir, "-chs 64,16,63", 1,
       "E: holds 99 files and 7 folders, and a drive of 64,16,63 has no E:"},
      {dir, "-chs 20,4,17", 1, "the files and folders of C: do not fit its new volume: they take"},
      {dir, "-chs 1,1,1", 1, "too small for a file system"},
      {foreign, "-chs 100,16,63", 1, "holds a partition of type 0x83, no DOS volume"},
      {damaged, "-chs 100,4,17", 1,
       "C: is damaged and the drive is not resized; quarnel-drive "
       "repair mends it first"},
      {twin, "-chs 100,4,17", 1,
       "C:\\TWIN.TXT: the same file as C:\\SMALL.TXT, under a second name (a move was cut "
       "short: the same mv finishes it)\nquarnel-drive: hardfile.aboot: C: holds a move cut short "
       "and the drive is not resized; the same mv, or quarnel-drive repair, finishes it first"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args);
    ASSERT_EQ(Shell("cp hardfile.aboot before.aboot && ls > before.ls", row.where.Path()).status,
              0);
    r = drive::RunDrive(row.where, std::string("resize hardfile.aboot ") + row.args);
    EXPECT_EQ(r.status, row.status) << r.out;
    EXPECT_NE(r.out.find(row.says), std::string::npos) << row.says << "\n" << r.out;
    EXPECT_EQ(Shell("cmp hardfile.aboot before.aboot && ls | cmp - before.ls && rm before.*",
                    row.where.Path())
                  .status,
              0)
        << "the image or its folder changed";
  }
  if (!Cannot(Need::kLinks)) {
    ASSERT_EQ(Shell("ln -s hardfile.aboot link.aboot", dir.Path()).status, 0);
    r = drive::RunDrive(dir, "resize link.aboot -chs 1024,16,63");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("link.aboot: a symbolic link; give resize the image it leads to"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(Shell("test -L link.aboot && rm link.aboot", dir.Path()).status, 0);
  }
  r = drive::RunDrive(dir, "resize plain.txt -chs 64,16,63");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("not an AutoBoot image"), std::string::npos) << r.out;
}

// A drive of 504 MiB holding 300 MiB in a big file and 2000 small ones resizes in memory far
// below 16 MiB: no file's data is held, only the FATs and the folders on the path copied.
TEST(ResizeMemory, StaysSmallWhateverTheDriveHolds) {
  if (Shell("command -v /usr/bin/time").status != 0) GTEST_SKIP() << "needs GNU time";
  if (auto why = Cannot(Need::kStrace)) {
    GTEST_SKIP() << "its peak memory is its own only where it runs natively: " << *why;
  }
  if (QUARNEL_SANITIZED)
    GTEST_SKIP() << "a sanitizer's shadow memory is no measure of the program's";
  TempDir dir;
  drive::MakeImage(dir, "1024,16,63");
  Result r = Shell(
      "mkdir -p many && yes quarnel | head -c 314572800 > big.bin && for d in 0 1 2 3; do mkdir"
      " many/D$d; for f in $(seq 1 500); do printf \"$d $f\" > many/D$d/F$f.TXT; done; done && " +
          FormatCommand() + " hardfile.aboot big.bin many >/dev/null && rm big.bin",
      dir.Path());
  ASSERT_EQ(r.status, 0) << r.out;
  r = Shell("/usr/bin/time -f 'peak %M' " + DriveCommand() +
                " resize hardfile.aboot -chs 853,16,63 2>&1 >/dev/null",
            dir.Path());
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex("peak ([0-9]+)"))) << r.out;
  EXPECT_LT(std::stol(m[1]), 16 * 1024) << "KiB at the peak";
  EXPECT_EQ(drive::RunDrive(dir, "check hardfile.aboot").status, 0);
}

// A resize whose every call that touches the image, its folder or the disk fails in turn (EIO),
// or whose process is killed at each write, flush, link and rename: the run ends with status 1
// (or is gone), and the folder holds the old image byte for byte or the whole new one, and
// nothing else but where the kill came between the link and the rename.
TEST(ResizeFault, EachFailedOrKilledCallLeavesTheOldImageOrTheWholeNewOne) {
  drive::NeedsTrace();
  if (IsSkipped() || HasFatalFailure()) return;
  drive::NeedsTools({"mcopy"});
  if (IsSkipped() || HasFatalFailure()) return;
  const std::string args = "resize hardfile.aboot -chs 64,4,17";
  TempDir source;
  MakeDrive(source, "32,4,17", "", System::kMsDos, "");
  if (HasFatalFailure()) return;
  ASSERT_EQ(drive::RunDrive(source, "put hardfile.aboot tree/DOCS tree/A.BIN C:/").status, 0);
  // Each run starts from the same drive, alone in its folder with a copy of it.
  const auto make = [&source](const TempDir& d) {
    ASSERT_EQ(Shell("cp '" + source / kImage + "' hardfile.aboot && cp hardfile.aboot old.aboot",
                    d.Path())
                  .status,
              0);
  };
  TempDir base;
  make(base);
  const std::string env = std::string("TZ=UTC ") + kFixed;
  Result clean = drive::RunTraced(base, DriveExecutable(), "", args, env);
  ASSERT_EQ(clean.status, 0) << clean.out;
  const std::string whole = ReadFile(base / kImage);
  const std::string old = ReadFile(base / "old.aboot");
  ASSERT_NE(whole, old);
  // The calls of the clean run, from the opening of the image on, by kind and number.
  std::vector<std::pair<std::string, int>> calls;
  {
    std::map<std::string, int> counted;
    bool own = false;
    std::istringstream lines(ReadFile(base / "trace"));
    for (std::string line; std::getline(lines, line);) {
      const std::string kind = drive::TracedCall(line);
      if (kind.empty()) continue;
      const int number = ++counted[kind];
      own = own || (kind == "openat" && line.find(kImage) != std::string::npos);
      if (own) calls.emplace_back(kind, number);
    }
  }
  const std::set<std::string> failed = {"fchmod", "openat",    "pread64", "pwrite64", "fdatasync",
                                        "fsync",  "linkat",    "rename",  "renameat", "renameat2",
                                        "close",  "ftruncate", "flock",   "fcntl",    "newfstatat"};
  const std::set<std::string> killed = {"pwrite64", "fdatasync", "fsync",
                                        "linkat",   "rename",    "renameat"};
  int injected = 0;
  int kills = 0;
  for (const auto& [kind, number] : calls) {
    for (bool kill : {false, true}) {
      if (!(kill ? killed : failed).count(kind)) continue;
      const std::string injection =
          kind + (kill ? ":signal=KILL" : ":error=EIO") + ":when=" + std::to_string(number);
      SCOPED_TRACE(injection);
      TempDir d;
      make(d);
      if (HasFatalFailure()) return;
      Result r = drive::RunTraced(d, DriveExecutable(), "-e inject=" + injection, args, env);
      const std::string now = ReadFile(d / kImage);
      const bool is_old = now == old, is_new = now == whole;
      EXPECT_TRUE(is_old || is_new) << "the image is neither the old one nor the whole new one";
      if (!kill) {
        EXPECT_TRUE(r.status == 1 || (r.status == 0 && is_new)) << r.out;
      }
      Result listed = Shell("ls -A", d.Path());
      // A kill between the naming of the new image and its rename, the one moment with two
      // names, leaves the old image and the whole new one beside it.
      if (kill && kind.rfind("rename", 0) == 0) {
        EXPECT_TRUE(is_old);
        EXPECT_EQ(listed.out, "hardfile.aboot\nhardfile.aboot.quarnel-0\nold.aboot\ntrace\n");
        EXPECT_TRUE(ReadFile(d / "hardfile.aboot.quarnel-0") == whole);
      } else {
        EXPECT_EQ(listed.out, "hardfile.aboot\nold.aboot\ntrace\n") << "left in the folder";
      }
      ++(kill ? kills : injected);
    }
  }
  EXPECT_GT(injected, 20);
  EXPECT_GT(kills, 3);
}

}  // namespace
