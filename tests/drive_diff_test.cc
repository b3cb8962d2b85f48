// quarnel-drive against mtools on every kind of drive: seeded random changes after each of
// which mtools reads the same tree and bytes as a model and fsck.fat finds the volume clean;
// and the other way round, trees that mtools wrote read back exactly by ls and get.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "drive.h"
#include "drives.h"
#include "harness.h"

namespace {

using namespace harness;
using drive::RunDrive;
using drives::Has;
using drives::Kind;
using drives::kKinds;
using drives::Model;
using drives::MtoolsOn;
using drives::Spot;

// The image's bytes outside the volume at `spot`.
std::string Outside(const TempDir& dir, const Spot& spot) {
  const std::string image = ReadFile(dir / "hardfile.aboot");
  const auto from = static_cast<std::size_t>(spot.Offset());
  // spot.count is in sectors, hence the 512. A volume that ran past the image's end would make
  // substr throw, which also fails the test.
  const auto to = from + static_cast<std::size_t>(spot.count) * 512;
  return image.substr(0, from) + image.substr(to);
}

// Takes its Kind from GetParam(), so the test below runs once for each entry of kKinds, on a new
// drive each time.
class DriveKinds : public drives::Judged, public ::testing::WithParamInterface<Kind> {};

// Writes a host tree with put, has the judges compare the volume with a model of it, then reads it
// back through ls, info, get and check.
TEST_P(DriveKinds, PutListAndGetATree) {
  const Kind& kind = GetParam();
  TempDir dir;
  const Spot spot = drives::MakeDrive(dir, kind);
  // The sizes matter: an empty file owns no cluster, 4096 bytes fill clusters of up to 4 KiB to
  // the last byte, and 100000 bytes need a chain of several.
  ASSERT_EQ(Shell("mkdir -p IN/SUB/DEEP && printf one > IN/ONE.TXT && : > IN/EMPTY.DAT"
                  " && head -c 100000 /dev/urandom > IN/SUB/BIG.BIN"
                  " && head -c 4096 /dev/urandom > IN/SUB/DEEP/EXACT.BIN",
                  dir.Path())
                .status,
            0);
  const std::string letter(1, kind.letter);
  // Taken before put runs, for the comparison after it. That one uses == inside EXPECT_TRUE, so a
  // failure does not print whole images.
  const std::string outside = Outside(dir, spot);
  Result r = RunDrive(dir, "put hardfile.aboot IN " + letter + ":/");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(Has(r.out, "made " + letter + ":\\IN\\SUB\\DEEP\\")) << r.out;
  // Only the volume changed is written.
  EXPECT_TRUE(Outside(dir, spot) == outside) << "bytes outside " << letter << ": changed";
  // A key that ends in a slash with {} (no value) is a folder; "" is a file that is there and
  // empty.
  const Model model = {{"/IN/", {}},
                       {"/IN/ONE.TXT", ReadFile(dir / "IN/ONE.TXT")},
                       {"/IN/EMPTY.DAT", ""},
                       {"/IN/SUB/", {}},
                       {"/IN/SUB/BIG.BIN", ReadFile(dir / "IN/SUB/BIG.BIN")},
                       {"/IN/SUB/DEEP/", {}},
                       {"/IN/SUB/DEEP/EXACT.BIN", ReadFile(dir / "IN/SUB/DEEP/EXACT.BIN")}};
  drives::ExpectSame(dir, spot, model, kind.name);
  r = RunDrive(dir, "ls -r hardfile.aboot " + letter + ":");
  EXPECT_EQ(r.status, 0) << r.out;
  // The total is 3 + 0 + 100000 + 4096 = 104099 bytes. The std::string around the last two gives
  // the braced list a single element type, without which the loop would not compile.
  for (const std::string& part :
       {"Volume in drive " + letter, "Folder of " + letter + ":\\IN\\SUB\\DEEP\\",
        std::string("BIG      BIN       100000"), std::string("in all: 4 files, 104099 bytes")}) {
    EXPECT_TRUE(Has(r.out, part)) << part << "\n" << r.out;
  }
  r = RunDrive(dir, "info hardfile.aboot");
  EXPECT_TRUE(Has(r.out, "FAT" + std::to_string(kind.fat_bits) + ", ")) << r.out;
  ASSERT_EQ(Shell("mkdir out", dir.Path()).status, 0);
  // get places the folder itself under out, so the tree to compare is out/IN. diff -r ends with 0
  // only where names and bytes both agree.
  r = RunDrive(dir, "get hardfile.aboot " + letter + ":/IN out");
  EXPECT_EQ(r.status, 0) << r.out;
  Result diff = Shell("diff -r IN out/IN", dir.Path());
  EXPECT_EQ(diff.status, 0) << diff.out;
  r = RunDrive(dir, "check hardfile.aboot " + letter + ":");
  EXPECT_EQ(r.status, 0) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Every, DriveKinds, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                           // GoogleTest accepts only letters, digits and underscores here and
                           // wants each name once, so the names in kKinds must keep to that.
                           return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------------------------

// Random changes on one drive, and the model of what it must then hold.
struct Walk {
  // Both are references: the drive's folder and its kind must outlive the walk.
  const TempDir& dir;
  const Kind& kind;
  // The one source of chance, so a seed repeats its walk. The distribution in Pick is left to the
  // standard library, so another library may walk differently from the same seed.
  std::mt19937 random;
  Model model;
  // Files and folders share this counter and it only goes up, so a new name meets neither one on
  // the drive nor one removed earlier.
  int next = 0;  // numbers the new names

  // An index from 0 to n - 1. n must be at least 1: for 0 the subtraction wraps round and the
  // result fits no list.
  std::size_t Pick(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
  }

  std::string RandomBytes() {
    // Sizes at the edges of sectors and of 2 KiB and 4 KiB clusters, and some at random.
    constexpr std::size_t kSizes[] = {0,    1,    511,  512,  2047,  2048,
                                      2049, 4095, 4096, 4097, 10000, 33000};
    // The table has 12 sizes and the draw is from 14: 0 to 11 take a size from the table, 12 and
    // 13 a random one below 40000.
    const std::size_t pick = Pick(std::size(kSizes) + 2);
    const std::size_t size = pick < std::size(kSizes) ? kSizes[pick] : Pick(40000);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
    return bytes;
  }

  // The paths of the model's folders or of its files, in the map's order. The root is not in the
  // model, so it is added here, always first; the list of folders is thus never empty.
  std::vector<std::string> With(bool folders) const {
    std::vector<std::string> out;
    if (folders) out.push_back("/");
    for (const auto& [path, bytes] : model) {
      // A file has a value and a folder has none, so the inequality holds for just the sort asked
      // for.
      if (bytes.has_value() != folders) out.push_back(path);
    }
    return out;
  }

  // Turns a model path into a quoted shell word: on drive C, "/D3/" gives 'C:/D3', while the root
  // keeps its slash and gives 'C:/'.
  std::string DosArgument(const std::string& path) const {
    std::string p = path;
    if (p.size() > 1 && p.back() == '/') p.pop_back();
    return "'" + std::string(1, kind.letter) + ":" + p + "'";
  }

  // One change; what it was, for the failure message.
  std::string Step(int step) {
    // Each step has its own host folder, so a file put on the drive cannot be mixed up with one of
    // the same name from an earlier step.
    const std::string host = "h" + std::to_string(step);
    EXPECT_EQ(Shell("mkdir " + host, dir.Path()).status, 0);
    const std::vector<std::string> folders = With(true);
    const std::vector<std::string> files = With(false);
    std::size_t op = Pick(10);
    // Of ten draws, 0 to 2 add files, 3 a filled folder, 4 and 5 an empty one, 6 removes a folder,
    // 7 a file, 8 and 9 overwrite. Without any file, 6 to 9 become 0, so that the pick from files
    // further down has something to choose from.
    if (op >= 6 && files.empty()) op = 0;
    const std::string into = folders[Pick(folders.size())];
    if (op <= 2) {  // new files
      std::string names;
      // One or two files go in a single put, so a command with several sources is tried too.
      for (std::size_t n = 1 + Pick(2); n > 0; --n) {
        const std::string name = "F" + std::to_string(++next) + ".BIN";
        const std::string bytes = RandomBytes();
        WriteFile(dir / (host + "/" + name), bytes);
        model[into + name] = bytes;
        names += " " + host + "/" + name;
      }
      return Run("put hardfile.aboot" + names + " " + DosArgument(into));
    }
    if (op == 3) {  // a new folder with a file in it
      const std::string folder = "D" + std::to_string(++next);
      const std::string name = "F" + std::to_string(++next) + ".BIN";
      const std::string bytes = RandomBytes();
      EXPECT_EQ(Shell("mkdir " + host + "/" + folder, dir.Path()).status, 0);
      WriteFile(dir / (host + "/" + folder + "/" + name), bytes);
      // put copies the folder with its contents, so the model gains two entries.
      model[into + folder + "/"] = std::nullopt;
      model[into + folder + "/" + name] = bytes;
      return Run("put hardfile.aboot " + host + "/" + folder + " " + DosArgument(into));
    }
    if (op <= 5) {  // an empty folder
      const std::string folder = into + "D" + std::to_string(++next) + "/";
      model[folder] = std::nullopt;
      return Run("mkdir hardfile.aboot " + DosArgument(folder));
    }
    if (op == 6 && folders.size() > 1) {  // a whole folder
      // Index 0 is the root, which must not be removed: with three folders, Pick(2) gives 0 or 1
      // and so index 1 or 2.
      const std::string gone = folders[1 + Pick(folders.size() - 1)];
      // Keys that share a prefix lie side by side in the sorted map, so erasing from lower_bound
      // until the prefix ends takes the folder and all below it. The slash at the end of the
      // prefix keeps "/D1/" from matching "/D10/".
      for (auto i = model.lower_bound(gone); i != model.end() && i->first.rfind(gone, 0) == 0;)
        i = model.erase(i);
      return Run("rm -r hardfile.aboot " + DosArgument(gone));
    }
    const std::string file = files[Pick(files.size())];
    // A draw of 6 also ends here when the root is the only folder, and removes a file instead.
    if (op <= 7) {
      model.erase(file);
      return Run("rm hardfile.aboot " + DosArgument(file));
    }
    // Overwriting: a host file of the same name, put into the folder that holds it.
    const std::size_t slash = file.rfind('/');
    const std::string bytes = RandomBytes();
    // The slash stays with the name: "/D2/F3.BIN" in step 7 is written to h7/F3.BIN and put into
    // "/D2/". For a file in the root the folder part is "/", not empty.
    WriteFile(dir / (host + file.substr(slash)), bytes);
    model[file] = bytes;
    return Run("put --overwrite hardfile.aboot " + host + file.substr(slash) + " " +
               DosArgument(file.substr(0, slash + 1)));
  }

  // Uses EXPECT, since ASSERT cannot stand in a function that returns a value. The test's loop
  // sees the failure through HasFailure(), and the returned arguments name the step in its
  // messages.
  std::string Run(const std::string& args) {
    Result r = RunDrive(dir, args);
    EXPECT_EQ(r.status, 0) << args << "\n" << r.out;
    return args;
  }
};

class DriveDifferential : public drives::Judged,
                          public ::testing::WithParamInterface<std::tuple<Kind, unsigned>> {};

constexpr int kSteps = 40;

TEST_P(DriveDifferential, RandomChangesReadTheSameUnderMtools) {
  const auto& [kind, seed] = GetParam();
  TempDir dir;
  const Spot spot = drives::MakeDrive(dir, kind);
  Walk walk{dir, kind, std::mt19937(seed), {}};
  // Stops at the first failure: from there on the drive and the model may differ, and later steps
  // would only report the same fault again.
  for (int step = 1; step <= kSteps && !HasFailure(); ++step) {
    const std::string what = walk.Step(step);
    const std::string trace = std::string(kind.name) + " seed " + std::to_string(seed) + " step " +
                              std::to_string(step) + ": " + what;
    drives::ExpectSame(dir, spot, walk.model, trace);
  }
  Result r = RunDrive(dir, "check hardfile.aboot");
  EXPECT_EQ(r.status, 0) << kind.name << " seed " << seed << "\n" << r.out;  // nothing lost
}

// Fixed seeds, so that a failure seen once can be run again; every kind of drive walks with each
// of them.
constexpr unsigned kSeeds[] = {1, 2021, 86028157};

INSTANTIATE_TEST_SUITE_P(Seeded, DriveDifferential,
                         ::testing::Combine(::testing::ValuesIn(kKinds),
                                            ::testing::ValuesIn(kSeeds)),
                         [](const ::testing::TestParamInfo<std::tuple<Kind, unsigned>>& info) {
                           return std::string(std::get<0>(info.param).name) + "Seed" +
                                  std::to_string(std::get<1>(info.param));
                         });

// ---------------------------------------------------------------------------------------------

class DriveReadsMtools : public drives::Judged {};

TEST_F(DriveReadsMtools, LongNamesAndFragmentedFilesReadBackExactly) {
  TempDir dir;
  const Spot spot = drives::MakeDrive(dir, kKinds[0]);  // FAT12, 3.3 MiB
  // A shell assignment before a command holds for that command alone, so this prefix stands before
  // each mtools call.
  const std::string mt = "MTOOLS_SKIP_CHECK=1 ";
  const std::string at = " -i hardfile.aboot@@" + std::to_string(spot.Offset()) + " ";
  // Twenty files of 100 KiB; every other one removed; then 2 MB, more than the free room
  // behind the last file, so that it fills the holes: a fragmented file.
  std::string make =
      "mkdir src && printf 'long' > 'src/A long file name.txt' && printf 'x' > src/PLAIN.TXT"
      " && mkdir 'src/Some Folder' && head -c 5000 /dev/urandom > 'src/Some Folder/Inner File.bin'"
      " && head -c 2000000 /dev/urandom > BIG.BIN"
      " && " +
      mt + "mcopy -s" + at +
      "src/* ::/"
      " && for i in $(seq 10 29); do head -c 102400 /dev/urandom > FRAG$i.BIN"
      "    && " +
      mt + "mcopy" + at +
      "FRAG$i.BIN ::/ || exit 1; done"
      " && for i in $(seq 10 2 28); do " +
      mt + "mdel" + at +
      "::/FRAG$i.BIN || exit 1; done"
      " && " +
      mt + "mcopy" + at +
      "BIG.BIN '::/Some Folder/The Big One.bin'"
      " && " +
      mt + "mmd" + at + "::/EMPTY";
  // Removing FRAG10 to FRAG28 by twos frees ten holes of 102400 bytes, 1024000 in all, too little
  // for the 2000000 bytes of BIG.BIN by themselves. The loops need their own exit 1, because a
  // shell loop's status is that of its last round only.
  Result r = Shell(make, dir.Path());
  ASSERT_EQ(r.status, 0) << r.out;
  r = RunDrive(dir, "check hardfile.aboot");
  EXPECT_EQ(r.status, 0) << r.out;
  r = RunDrive(dir, "ls -r hardfile.aboot");
  EXPECT_EQ(r.status, 0) << r.out;
  // Names that need a long entry are expected whole at the end of a line, 8.3 names in padded
  // columns.
  for (const char* part : {"  A long file name.txt\n", "  Some Folder\n", "  The Big One.bin\n",
                           "Inner File.bin", "FRAG11   BIN       102400", "PLAIN    TXT"}) {
    EXPECT_TRUE(Has(r.out, part)) << part << "\n" << r.out;
  }
  // Deleting on FAT only marks the folder entry, so the old name is still largely on the volume
  // and ls must pass over it.
  EXPECT_FALSE(Has(r.out, "FRAG10")) << r.out;
  // get gives the same names and bytes as mtools' own copy out.
  r = Shell("mkdir ours theirs && " + mt + "mcopy -s -n" + at + "'::*' theirs/", dir.Path());
  ASSERT_EQ(r.status, 0) << r.out;
  // The quotes keep the shell from expanding the pattern. As in DOS, *.* must also match names
  // without a dot, such as EMPTY, or the diff finds them missing.
  r = RunDrive(dir, "get hardfile.aboot 'C:/*.*' ours");
  EXPECT_EQ(r.status, 0) << r.out;
  // diff shows only that both readers agree; cmp also holds the fragmented file against the bytes
  // it was made from.
  Result diff =
      Shell("diff -r theirs ours && cmp BIG.BIN 'ours/Some Folder/The Big One.bin'", dir.Path());
  EXPECT_EQ(diff.status, 0) << diff.out;
  // The big file does lie in pieces: mtools reports it not contiguous.
  Result pieces = Shell(mt + "mshowfat" + at + "'::/Some Folder/The Big One.bin'", dir.Path());
  // mshowfat puts each run of clusters in angle brackets, so more than one opening bracket means
  // more than one piece.
  EXPECT_GT(std::count(pieces.out.begin(), pieces.out.end(), '<'), 1) << pieces.out;
}

}  // namespace

namespace {

// Volumes that mtools formats in the partition of a prepared drive, with layouts of its
// choosing: clusters of one sector to 32 KiB, one FAT, more reserved sectors, small roots.
struct Foreign {
  const char* name;
  const Kind* kind;     // the drive, as quarnel-format prepares it
  int heads;            // its geometry's heads, for mformat
  const char* options;  // for mformat, beside the partition's size and geometry
  const char* fat;      // what info must say
};

// The third row sits at the upper limit of FAT12, 4084 clusters: 4141 sectors less 1 reserved, 2
// FATs of 12 and a root of 32 leave 4084 clusters of one sector.
constexpr Foreign kForeign[] = {
    {"one FAT, 512-byte clusters", &kKinds[0], 4, "-c 1 -d 1 -R 3 -r 4",
     "FAT16, 6749 clusters of 512"},
    {"FAT12, 2 KiB clusters", &kKinds[0], 4, "-c 4 -R 2 -r 8", "FAT12, "},
    {"FAT12, a 4084-cluster volume", &kKinds[0], 4, "-c 1 -r 32 -T 4141", "FAT12, 4084 clusters"},
    {"FAT12, 32 KiB clusters", &kKinds[2], 8, "-c 64 -r 16", "FAT12, "},
    {"FAT16, 1 KiB clusters", &kKinds[2], 8, "-c 2 -R 4", "FAT16, "},
};

class DriveForeignVolumes : public drives::Judged {};

TEST_F(DriveForeignVolumes, ReadAndChangeWhatMtoolsFormatted) {
  for (const Foreign& f : kForeign) {
    SCOPED_TRACE(f.name);
    TempDir dir;
    Spot spot = drives::MakeDrive(dir, *f.kind);
    // A row without its own -T gets the whole partition. An empty string marks the row that sets
    // its size itself and is tested again after the format.
    const std::string sectors = std::string(f.options).find("-T") == std::string::npos
                                    ? " -T " + std::to_string(spot.count)
                                    : "";
    Result r = MtoolsOn(
        dir, spot, "mformat",
        std::string(f.options) + sectors + " -h " + std::to_string(f.heads) + " -s 17 -H 17 ::");
    ASSERT_EQ(r.status, 0) << r.out;
    // Repeats the -T of the one row that has it; a row with another size would need its own count
    // here.
    if (sectors.empty()) spot.count = 4141;  // the volume is smaller than its partition
    r = RunDrive(dir, "info hardfile.aboot");
    EXPECT_TRUE(Has(r.out, f.fat)) << r.out;
    // 70000 bytes take 137 clusters of 512 bytes but 3 of 32 KiB, so the file is a chain of
    // several clusters even at the largest size.
    ASSERT_EQ(Shell("mkdir -p IN/SUB && head -c 70000 /dev/urandom > IN/SUB/BIG.BIN"
                    " && : > IN/EMPTY.TXT && printf 'one' > IN/ONE.TXT",
                    dir.Path())
                  .status,
              0);
    r = RunDrive(dir, "put hardfile.aboot IN C:/");
    ASSERT_EQ(r.status, 0) << r.out;
    r = RunDrive(dir, "mkdir hardfile.aboot C:/IN/NEW");
    EXPECT_EQ(r.status, 0) << r.out;
    r = RunDrive(dir, "rm hardfile.aboot C:/IN/ONE.TXT");
    EXPECT_EQ(r.status, 0) << r.out;
    // ONE.TXT is absent because rm took it away, and NEW came from mkdir, so the model covers all
    // three changes.
    const Model model = {{"/IN/", {}},
                         {"/IN/EMPTY.TXT", ""},
                         {"/IN/NEW/", {}},
                         {"/IN/SUB/", {}},
                         {"/IN/SUB/BIG.BIN", ReadFile(dir / "IN/SUB/BIG.BIN")}};
    drives::ExpectSame(dir, spot, model, f.name);
    ASSERT_EQ(Shell("mkdir out", dir.Path()).status, 0);
    // A folder named by a longer path arrives under its last name alone: out/SUB, not out/IN/SUB.
    r = RunDrive(dir, "get hardfile.aboot C:/IN/SUB out");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(ReadFile(dir / "out/SUB/BIG.BIN"), ReadFile(dir / "IN/SUB/BIG.BIN"));
    r = RunDrive(dir, "check hardfile.aboot");
    EXPECT_EQ(r.status, 0) << r.out;
  }
}

}  // namespace
