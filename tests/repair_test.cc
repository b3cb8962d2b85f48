// quarnel-drive repair as a black box: a table of crafted damage, each on a drive that holds
// healthy files too, judged by mtools (every file's bytes) and fsck.fat; check's dry run of each;
// a second repair and a repair of a healthy drive, which write nothing; every layout; and a
// repair failing at each of its writes and flushes, then run again.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "drive.h"
#include "drives.h"
#include "harness.h"

namespace {

using namespace harness;
using drive::RunDrive;
using drives::BytesAt;
using drives::Has;
using drives::Judged;
using drives::kKinds;
using drives::Layout;
using drives::LayoutOf;
using drives::LittleEndian;
using drives::LittleEndianAt;
using drives::Model;
using drives::Patch;
using drives::SetFat;
using drives::Spot;

// The entry named `name` (11 characters as stored) in the folder at byte `folder`: its offset.
std::int64_t EntryAt(const std::string& image, std::int64_t folder, const std::string& name) {
  for (std::int64_t at = folder; at < folder + 512 * 32; at += 32) {
    if (image.compare(static_cast<std::size_t>(at), 11, name) == 0) return at;
  }
  ADD_FAILURE() << "no entry " << name;
  return folder;
}

// A drive of `kind` holding A.TXT, B.TXT, C.DOC (three clusters of 4096 bytes or more),
// SUB\X.TXT and LONGNA~1.TXT ("Long Name.txt").
Spot Filled(const TempDir& dir, const drives::Kind& kind) {
  const Spot spot = drives::MakeDrive(dir, kind);
  Result r = Shell(
      "mkdir -p in/sub && printf 'alpha\\r\\n' > in/a.txt && printf 'beta beta\\r\\n' > in/b.txt"
      " && head -c 10000 /dev/urandom > in/c.doc && printf 'x' > in/sub/x.txt"
      " && printf 'long' > 'Long Name.txt'",
      dir.Path());
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string x(1, kind.letter);
  r = RunDrive(dir, "put hardfile.aboot in/a.txt in/b.txt in/c.doc in/sub '" + x + ":\\'");
  EXPECT_EQ(r.status, 0) << r.out;
  r = RunDrive(dir, "put --short-names hardfile.aboot 'Long Name.txt' " + x + ":/");
  EXPECT_EQ(r.status, 0) << r.out;
  return spot;
}

// What mtools reads of the volume: every path, and each file's bytes.
Model ModelOf(const TempDir& dir, const Spot& spot) {
  Model model;
  for (const std::string& path : drives::MtoolsTree(dir, spot)) model[path] = std::nullopt;
  EXPECT_EQ(Shell("rm -rf judged && mkdir judged", dir.Path()).status, 0);
  Result r = drives::MtoolsOn(dir, spot, "mcopy", "-s -n -Q '::*' judged/");
  EXPECT_EQ(r.status, 0) << r.out;
  for (auto& [path, bytes] : model) {
    if (path.back() != '/') bytes = ReadFile(dir / ("judged" + path));
  }
  return model;
}

// The drive before its damage: its image, its layout and where its files lie.
struct Before {
  std::string image;
  Layout l;
  std::int64_t root_at = 0;                                        // the root folder's offset
  std::int64_t a = 0, b = 0, c = 0, sub = 0, x = 0, longname = 0;  // entries' offsets
  std::uint32_t ClusterOf(std::int64_t entry) const {
    return LittleEndianAt(image, static_cast<std::size_t>(entry) + 26, 2);
  }
  // `count` clusters from `first` on, as the image held them.
  std::string Clusters(std::uint32_t first, std::uint32_t count = 1) const {
    return image.substr(static_cast<std::size_t>(l.Cluster(first)),
                        std::size_t{count} * l.cluster_bytes);
  }
  std::uint32_t A() const { return ClusterOf(a); }
  std::uint32_t B() const { return ClusterOf(b); }
  std::uint32_t C() const { return ClusterOf(c); }
  std::uint32_t Sub() const { return ClusterOf(sub); }
};

Before BeforeOf(const TempDir& dir, const Spot& spot) {
  Before w;
  w.image = ReadFile(dir / "hardfile.aboot");
  w.l = LayoutOf(dir, spot);
  w.a = EntryAt(w.image, w.l.root, "A       TXT");
  w.b = EntryAt(w.image, w.l.root, "B       TXT");
  w.c = EntryAt(w.image, w.l.root, "C       DOC");
  w.sub = EntryAt(w.image, w.l.root, "SUB        ");
  w.longname = EntryAt(w.image, w.l.root, "LONGNA~1TXT");
  w.x = EntryAt(w.image, w.l.Cluster(w.ClusterOf(w.sub)), "X       TXT");
  return w;
}

// What a damaged drive holds after the repair, where it differs from before: paths (as mtools
// names them) with their bytes, or nullopt for a file no longer there; a folder, "/NAME/", with
// nullopt is one that is new, with kGone one no longer there.
using Changes = std::map<std::string, std::optional<std::string>>;
const std::string kGone = "gone";

// A crafted damage: how it is made, what check says of it (a problem and, on the line below,
// what repair would do), what repair says, and what the files hold afterwards.
struct Damage {
  const char* name;
  void (*make)(const TempDir& dir, const Before& w);
  std::vector<std::string> found;
  std::vector<std::string> mended;
  Changes (*after)(const Before& w);
};

Changes None(const Before&) { return {}; }

// Makes C:\OTHER and puts SUB's entry in it too, as a cut move leaves a folder under two names;
// OTHER's first cluster.
std::uint32_t SubAlsoInOther(const TempDir& d, const Before& w) {
  EXPECT_EQ(RunDrive(d, "mkdir hardfile.aboot C:/OTHER").status, 0);
  const std::string image = ReadFile(d / "hardfile.aboot");
  const std::int64_t other = EntryAt(image, w.l.root, "OTHER      ");
  const std::uint32_t cluster = LittleEndianAt(image, static_cast<std::size_t>(other) + 26, 2);
  Patch(d, w.l.Cluster(cluster) + 64, image.substr(static_cast<std::size_t>(w.sub), 32));
  return cluster;
}

const Damage kDamages[] = {
    {"a chain that loops",
     [](const TempDir& d, const Before& w) { SetFat(d, w.l, w.C() + 2, w.C()); },
     {"C:\\C.DOC: its chain loops back to cluster", "  repair: its chain cut after cluster"},
     {"C:\\C.DOC: its chain cut after cluster"},
     None},
    {"a file running into the clusters of another",
     [](const TempDir& d, const Before& w) { Patch(d, w.b + 26, LittleEndian(w.C() + 2, 2)); },
     {"C:\\C.DOC: cross-linked: it shares cluster", "repair: the cluster it reads from cluster"},
     {"C:\\C.DOC: the cluster it reads from cluster", "C:\\FILE0000.CHK: 1 lost cluster from"},
     [](const Before& w) {
       return Changes{{"/B.TXT", w.Clusters(w.C() + 2).substr(0, 11)},
                      {"/FILE0000.CHK", w.Clusters(w.B())}};
     }},
    {"two files from one cluster, of different sizes",
     [](const TempDir& d, const Before& w) { Patch(d, w.b + 26, LittleEndian(w.A(), 2)); },
     {"C:\\B.TXT: cross-linked: it shares cluster"},
     {"C:\\B.TXT: the cluster it reads from cluster"},
     [](const Before& w) {
       return Changes{{"/B.TXT", w.Clusters(w.A()).substr(0, 11)},
                      {"/FILE0000.CHK", w.Clusters(w.B())}};
     }},
    {"a file under two names, as a cut move leaves it",
     [](const TempDir& d, const Before& w) {
       Patch(d, w.b + 26, LittleEndian(w.A(), 2));
       Patch(d, w.b + 28, LittleEndian(7, 4));
     },
     {"C:\\B.TXT: the same file as C:\\A.TXT", "repair: this name removed, C:\\A.TXT kept"},
     {"C:\\B.TXT: this name removed, C:\\A.TXT kept"},
     [](const Before& w) {
       return Changes{{"/B.TXT", std::nullopt}, {"/FILE0000.CHK", w.Clusters(w.B())}};
     }},
    {"a file made a folder of its own folder",
     [](const TempDir& d, const Before& w) {
       Patch(d, w.x + 11, std::string(1, '\x10'));
       Patch(d, w.x + 26, LittleEndian(w.Sub(), 2));
     },
     {"C:\\SUB\\X.TXT\\: cross-linked", "repair: kept as an empty file, no longer a folder"},
     {"C:\\SUB\\X.TXT\\: kept as an empty file"},
     [](const Before& w) {
       return Changes{{"/SUB/X.TXT", ""}, {"/FILE0000.CHK", w.Clusters(w.ClusterOf(w.x))}};
     }},
    {"a size beyond the chain",
     [](const TempDir& d, const Before& w) { Patch(d, w.a + 28, LittleEndian(3 * 4096 + 1, 4)); },
     {"C:\\A.TXT: 12289 bytes long, but its chain holds only", "repair: its size set to"},
     {"C:\\A.TXT: its size set to"},
     [](const Before& w) {
       return Changes{{"/A.TXT", w.Clusters(w.A())}};
     }},
    {"a chain beyond the size",
     [](const TempDir& d, const Before& w) { Patch(d, w.c + 28, LittleEndian(100, 4)); },
     {"C:\\C.DOC: its chain has 3 clusters, where its 100 bytes need 1",
      "repair: its chain cut after cluster"},
     {"C:\\C.DOC: its chain cut after cluster", "C:\\FILE0000.CHK: 2 lost clusters from"},
     [](const Before& w) {
       return Changes{{"/C.DOC", w.Clusters(w.C()).substr(0, 100)},
                      {"/FILE0000.CHK", w.Clusters(w.C() + 1, 2)}};
     }},
    {"a chain ending in a free cluster",
     [](const TempDir& d, const Before& w) { SetFat(d, w.l, w.C() + 1, 0); },
     {"C:\\C.DOC: its chain ends in a free cluster", "its size set to 4096 bytes"},
     {"C:\\C.DOC: its chain cut after cluster"},
     [](const Before& w) {
       return Changes{{"/C.DOC", w.Clusters(w.C())}, {"/FILE0000.CHK", w.Clusters(w.C() + 2)}};
     }},
    {"a chain running into a bad cluster",
     [](const TempDir& d, const Before& w) {
       SetFat(d, w.l, w.C() + 1, w.l.fat_bits == 12 ? 0xFF7 : 0xFFF7);
     },
     {"C:\\C.DOC: its chain runs into a bad cluster", "its size set to 4096 bytes"},
     {"C:\\C.DOC: its chain cut after cluster"},
     [](const Before& w) {
       return Changes{{"/C.DOC", w.Clusters(w.C())}, {"/FILE0000.CHK", w.Clusters(w.C() + 2)}};
     }},
    {"a chain leaving the volume",
     [](const TempDir& d, const Before& w) { SetFat(d, w.l, w.C() + 1, w.l.clusters + 5); },
     {"C:\\C.DOC: its chain leaves the volume", "its size set to 8192 bytes"},
     {"C:\\C.DOC: its chain cut after cluster"},
     [](const Before& w) {
       return Changes{{"/C.DOC", w.Clusters(w.C(), 2)}, {"/FILE0000.CHK", w.Clusters(w.C() + 2)}};
     }},
    {"a first cluster outside the volume",
     [](const TempDir& d, const Before& w) {
       Patch(d, w.a + 26, LittleEndian(w.l.clusters + 10, 2));
     },
     {"C:\\A.TXT: its first cluster", "repair: kept as an empty file"},
     {"C:\\A.TXT: kept as an empty file"},
     [](const Before& w) {
       return Changes{{"/A.TXT", ""}, {"/FILE0000.CHK", w.Clusters(w.A())}};
     }},
    {"a first cluster that is free",
     [](const TempDir& d, const Before& w) { Patch(d, w.a + 26, LittleEndian(700, 2)); },
     {"C:\\A.TXT: its chain ends in a free cluster (700)", "repair: kept as an empty file"},
     {"C:\\A.TXT: kept as an empty file"},
     [](const Before& w) {
       return Changes{{"/A.TXT", ""}, {"/FILE0000.CHK", w.Clusters(w.A())}};
     }},
    {"FAT copies that differ",
     [](const TempDir& d, const Before& w) { SetFat(d, w.l, 500, 0xFFF, 2); },
     {"C:\\: its FAT copy 2 differs from the first", "repair: its FAT copy 2 written as the first"},
     {"C:\\: its FAT copy 2 written as the first"},
     None},
    {"a first FAT that breaks a chain which the second keeps whole",
     [](const TempDir& d, const Before& w) { SetFat(d, w.l, w.C() + 2, w.C(), 1); },
     {"C:\\: its FAT copy 2 differs from the first",
      "repair: FAT copy 2 taken, by which every chain is whole, and the others written as it",
      "C:\\C.DOC: its chain loops back",
      "repair: nothing more: FAT copy 2, which repair takes, has none of it"},
     {"C:\\: FAT copy 2 taken, by which every chain is whole\n"},
     None},
    {"lost chains, one of them a loop",
     [](const TempDir& d, const Before& w) {
       SetFat(d, w.l, 500, 501);
       SetFat(d, w.l, 501, w.l.fat_bits == 12 ? 0xFFF : 0xFFFF);
       SetFat(d, w.l, 600, 601);
       SetFat(d, w.l, 601, 600);
     },
     {"C:\\: 4 lost clusters in ",
      "repair: the lost clusters in each chain saved as a file in the root"},
     {"C:\\FILE0000.CHK: 2 lost clusters from cluster 500",
      "C:\\FILE0001.CHK: 2 lost clusters from cluster 600"},
     [](const Before& w) {
       return Changes{{"/FILE0000.CHK", w.Clusters(500, 2)}, {"/FILE0001.CHK", w.Clusters(600, 2)}};
     }},
    {"more lost chains than the root has room for",
     [](const TempDir& d, const Before& w) {
       // Clusters 200 to 799 each a chain of its own: FAT12 entries of FFFh, all bytes FFh.
       for (int copy = 0; copy < w.l.fats; ++copy)
         Patch(d, w.l.fat + copy * w.l.fat_bytes + 200 * 3 / 2, std::string(900, '\xFF'));
     },
     {"C:\\: 600 lost clusters in 600 chains"},
     {"C:\\FOUND.000\\FILE0000.CHK: 1 lost cluster from cluster 200",
      "C:\\FOUND.000\\FILE0599.CHK: 1 lost cluster from cluster 799"},
     [](const Before& w) {
       Changes changes{{"/FOUND.000/", std::nullopt}};
       for (std::uint32_t n = 0; n < 600; ++n) {
         const std::string digits = std::to_string(10000 + n).substr(1);
         changes["/FOUND.000/FILE" + digits + ".CHK"] = w.Clusters(200 + n);
       }
       return changes;
     }},
    {"one short name twice in a folder",
     [](const TempDir& d, const Before& w) { Patch(d, w.b, "A       TXT"); },
     {"C:\\A.TXT: one name twice in its folder: C:\\A.TXT, before it, has that name too",
      "repair: renamed C:\\A~1.TXT"},
     {"C:\\A.TXT: renamed C:\\A~1.TXT"},
     [](const Before&) {
       return Changes{{"/B.TXT", std::nullopt}, {"/A~1.TXT", "beta beta\r\n"}};
     }},
    {"a short name twice, the second with a long name",
     [](const TempDir& d, const Before& w) { Patch(d, w.b, "LONGNA~1TXT"); },
     {"C:\\LONGNA~1.TXT: one name twice in its folder", "repair: renamed C:\\LONGNA~2.TXT"},
     {"C:\\LONGNA~1.TXT: renamed C:\\LONGNA~2.TXT"},
     // The long name goes with the new short name, its checksum made that name's.
     [](const Before&) {
       return Changes{{"/B.TXT", std::nullopt}, {"/LONGNA~1.TXT", "beta beta\r\n"}};
     }},
    {"one long name twice in a folder, in another case",
     [](const TempDir& d, const Before&) {
       WriteFile(d / "Long Namf.txt", "second");
       ASSERT_EQ(RunDrive(d, "put --short-names hardfile.aboot 'Long Namf.txt' C:/").status, 0);
       const std::string image = ReadFile(d / "hardfile.aboot");
       const Layout l = LayoutOf(d, drives::SpotOf(d, 'C'));
       // Its ninth character, f, in the long-name slot before the entry: "Long NamE.txt".
       Patch(d, EntryAt(image, l.root, "LONGNA~2TXT") - 32 + 20, std::string("E\0", 2));
     },
     {"C:\\LONGNA~2.TXT: one name twice in its folder: C:\\LONGNA~1.TXT, before it, has that "
      "name too",
      "repair: its long name Long NamE.txt removed"},
     {"C:\\LONGNA~2.TXT: its long name Long NamE.txt removed"},
     [](const Before&) {
       return Changes{{"/LONGNA~2.TXT", "second"}};
     }},
    {"a folder under two names, its \"..\" up from the first",
     [](const TempDir& d, const Before& w) { (void)SubAlsoInOther(d, w); },
     {"C:\\OTHER\\SUB\\: the same folder as C:\\SUB\\, under a second name",
      "repair: this name removed, C:\\SUB\\ kept"},
     {"C:\\OTHER\\SUB\\: this name removed, C:\\SUB\\ kept"},
     [](const Before&) {
       return Changes{{"/OTHER/", std::nullopt}};
     }},
    {"a folder under two names, its \"..\" up from the second",
     [](const TempDir& d, const Before& w) {
       const std::uint32_t other = SubAlsoInOther(d, w);
       Patch(d, w.l.Cluster(w.Sub()) + 32 + 26, LittleEndian(other, 2));
     },
     {"C:\\OTHER\\SUB\\: the same folder as C:\\SUB\\, under a second name",
      "repair: the other name removed, this one kept"},
     {"C:\\OTHER\\SUB\\: the other name removed, this one kept"},
     [](const Before&) {
       return Changes{{"/OTHER/", std::nullopt},
                      {"/OTHER/SUB/", std::nullopt},
                      {"/OTHER/SUB/X.TXT", "x"},
                      {"/SUB/", kGone},
                      {"/SUB/X.TXT", std::nullopt}};
     }},
    {"a folder with a size",
     [](const TempDir& d, const Before& w) { Patch(d, w.sub + 28, LittleEndian(77, 4)); },
     {"C:\\SUB\\: a folder with a size (77 bytes)", "repair: its size set to 0"},
     {"C:\\SUB\\: its size set to 0"},
     None},
    {"a long name whose checksum is wrong",
     [](const TempDir& d, const Before& w) {
       Patch(d, w.longname - 32 + 13,
             std::string(1, static_cast<char>(
                                w.image[static_cast<std::size_t>(w.longname - 32 + 13)] ^ 0x55)));
     },
     {"a long-name part (slot", "that no entry of theirs follows", "repair: the slot freed"},
     {"C:\\: the slot freed"},
     [](const Before&) {
       return Changes{{"/Long Name.txt", std::nullopt}, {"/LONGNA~1.TXT", "long"}};
     }},
    {"a long-name part with no entry after it",
     [](const TempDir& d, const Before& w) {
       // A last part of "xy" in the first free slot behind the root's entries.
       std::int64_t end = w.l.root;
       while (w.image[static_cast<std::size_t>(end)] != 0) end += 32;
       Patch(d, end,
             std::string("\x41x\0y\0\0\0\xFF\xFF\xFF\xFF\x0F\0\x55", 14) + std::string(18, '\xFF'));
     },
     {"C:\\: a long-name part (slot", "repair: the slot freed"},
     {"C:\\: the slot freed"},
     None},
    {"a folder whose dot entries point elsewhere",
     [](const TempDir& d, const Before& w) {
       const std::int64_t sub = w.l.Cluster(w.Sub());
       Patch(d, sub + 26, LittleEndian(5, 2));
       Patch(d, sub + 32 + 26, LittleEndian(9, 2));
     },
     {"C:\\SUB\\: its \".\" entry", "repair: \".\" set to point at cluster",
      "repair: \"..\" set to point at cluster 0"},
     {"C:\\SUB\\: \".\" set to point at cluster", "C:\\SUB\\: \"..\" set to point at cluster 0"},
     None},
    {"a folder whose chain runs into a free cluster",
     [](const TempDir& d, const Before& w) { SetFat(d, w.l, w.Sub(), 700); },
     {"C:\\SUB\\: its chain ends in a free cluster (700)", "repair: its chain cut after cluster"},
     {"C:\\SUB\\: its chain cut after cluster"},
     None},
    {"a folder running into the clusters of a file",
     [](const TempDir& d, const Before& w) { Patch(d, w.b + 26, LittleEndian(w.Sub(), 2)); },
     {"C:\\SUB\\: cross-linked: it shares cluster", "repair: the cluster it reads from cluster"},
     {"C:\\SUB\\: the cluster it reads from cluster", "C:\\SUB\\: \".\" set to point at cluster",
      "C:\\FILE0000.CHK: 1 lost cluster from"},
     [](const Before& w) {
       return Changes{{"/B.TXT", w.Clusters(w.Sub()).substr(0, 11)},
                      {"/FILE0000.CHK", w.Clusters(w.B())}};
     }},
};

// The model of the drive as it was, with the changes.
Model Changed(Model model, const Changes& changes) {
  for (const auto& [path, bytes] : changes) {
    if (path.back() == '/' && bytes) {
      model.erase(path);
    } else if (path.back() == '/') {
      model[path] = std::nullopt;
    } else if (bytes) {
      model[path] = bytes;
    } else {
      model.erase(path);
    }
  }
  return model;
}

class Repair : public Judged {};

TEST_F(Repair, MendsEachDamageKeepingEveryHealthyFileAndSaysSoInCheckFirst) {
  for (const Damage& damage : kDamages) {
    SCOPED_TRACE(damage.name);
    TempDir dir;
    const Spot spot = Filled(dir, kKinds[0]);
    const Model model = ModelOf(dir, spot);
    const Before w = BeforeOf(dir, spot);
    damage.make(dir, w);
    const std::string damaged = ReadFile(dir / "hardfile.aboot");
    Result check = RunDrive(dir, "check hardfile.aboot");
    EXPECT_EQ(check.status, 1) << check.out;
    for (const std::string& f : damage.found)
      EXPECT_TRUE(Has(check.out, f)) << f << "\n" << check.out;
    EXPECT_TRUE(ReadFile(dir / "hardfile.aboot") == damaged) << "check changed the image";
    Result r = RunDrive(dir, "repair hardfile.aboot");
    EXPECT_EQ(r.status, 0) << r.out;
    for (const std::string& m : damage.mended) EXPECT_TRUE(Has(r.out, m)) << m << "\n" << r.out;
    EXPECT_TRUE(Has(r.out, "C: ")) << r.out;
    EXPECT_TRUE(Has(r.out, ": no problems left\n")) << r.out;
    drives::ExpectSame(dir, spot, Changed(model, damage.after(w)), damage.name);
    check = RunDrive(dir, "check hardfile.aboot");
    EXPECT_EQ(check.status, 0) << check.out;
    // Mended, the drive takes changes again; a second repair changes nothing.
    const std::string mended = ReadFile(dir / "hardfile.aboot");
    r = RunDrive(dir, "repair hardfile.aboot");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(Has(r.out, "C: 0 mends: no problems left\n")) << r.out;
    EXPECT_TRUE(ReadFile(dir / "hardfile.aboot") == mended) << "a second repair changed the image";
    r = RunDrive(dir, "mkdir hardfile.aboot C:/LATER");
    EXPECT_EQ(r.status, 0) << r.out;
  }
}

TEST_F(Repair, LeavesWhatItCannotMendNamingItWithStatusOne) {
  TempDir dir;
  const Spot spot = Filled(dir, kKinds[0]);
  const Before w = BeforeOf(dir, spot);
  Patch(dir, w.a,
        "A\x1B"
        "B     TXT");  // a control byte in a short name
  Patch(dir, w.b + 28, LittleEndian(3 * 4096, 4));
  Result r = RunDrive(dir, "repair hardfile.aboot");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(Has(r.out, "C:\\B.TXT: its size set to 4096 bytes\n")) << r.out;
  EXPECT_TRUE(Has(r.out,
                  "quarnel-drive: C:\\A\\x1BB.TXT: a control byte in its name, which DOS "
                  "forbids: not mended\n"))
      << r.out;
  EXPECT_TRUE(Has(r.out, "C: 1 mend: 1 problem left\n")) << r.out;
  Result fsck = drives::Fsck(dir, spot);
  EXPECT_TRUE(Has(fsck.out, "Bad short file name")) << fsck.out;  // nothing but the name
  // A volume larger than its partition is not written to at all: its clusters reach into
  // what follows (here the extended partition of the DOS 3.3 layout).
  TempDir dos3;
  drives::MakeDrive(dos3, kKinds[3]);
  const Spot c = drives::SpotOf(dos3, 'C');
  Patch(dos3, c.Offset() + 19, LittleEndian(0, 2));  // the size in the field of 32 bits
  Patch(dos3, c.Offset() + 32, LittleEndian(static_cast<std::uint32_t>(c.count + 100), 4));
  SetFat(dos3, LayoutOf(dos3, c), 300, 0xFFFF);
  const std::string damaged = ReadFile(dos3 / "hardfile.aboot");
  r = RunDrive(dos3, "repair hardfile.aboot C:");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(Has(r.out, "quarnel-drive: C: larger than its partition, and so not written to\n"))
      << r.out;
  EXPECT_TRUE(ReadFile(dos3 / "hardfile.aboot") == damaged) << "the image changed";
  r = RunDrive(dir, "repair hardfile.aboot Z:");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(Has(r.out, "no drive Z: on it")) << r.out;
  r = RunDrive(dir, "repair hardfile.aboot C: D:");
  EXPECT_EQ(r.status, 2) << r.out;
}

// A healthy drive: the repair opens it for writing (to hold the lock) and writes nothing.
TEST_F(Repair, OfAHealthyDriveWritesNothing) {
  drive::NeedsTrace();
  if (IsSkipped() || HasFatalFailure()) return;
  TempDir dir;
  Filled(dir, kKinds[0]);
  const std::string before = ReadFile(dir / "hardfile.aboot");
  Result r = drive::RunTraced(dir, DriveExecutable(), "-e trace=pwrite64,pwritev,write,fdatasync",
                              "repair hardfile.aboot");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "C: 0 mends: no problems left\n");
  const std::map<std::string, drive::Calls> calls = drive::CountCalls(dir, "");
  for (const char* kind : {"pwrite64", "pwritev", "fdatasync"}) {
    EXPECT_EQ(calls.count(kind), 0u) << kind;
  }
  EXPECT_TRUE(ReadFile(dir / "hardfile.aboot") == before);
}

// Every layout: FAT12, FAT16 below and above 32 MiB, and a logical drive of --dos3; damage of
// each kind that touches the FAT's width (a cross-link, a loop, a lost chain, a bad cluster).
class RepairLayouts : public ::testing::TestWithParam<drives::Kind> {
 protected:
  void SetUp() override { drive::NeedsTools({"mdir", "mcopy", "fsck.fat"}); }
};

TEST_P(RepairLayouts, MendsAndKeepsEveryFile) {
  if (IsSkipped() || HasFatalFailure()) return;
  const drives::Kind& kind = GetParam();
  TempDir dir;
  const Spot spot = Filled(dir, kind);
  const Model model = ModelOf(dir, spot);
  const Before w = BeforeOf(dir, spot);
  const std::uint32_t end = kind.fat_bits == 12 ? 0xFFF : 0xFFFF;
  const std::uint32_t cb = w.l.cluster_bytes;
  const std::uint32_t last = w.C() + (10000 + cb - 1) / cb - 1;
  Patch(dir, w.b + 26, LittleEndian(last, 2));           // B.TXT runs into C.DOC's last cluster
  SetFat(dir, w.l, w.l.clusters - 2, w.l.clusters - 1);  // a lost chain that loops
  SetFat(dir, w.l, w.l.clusters - 1, w.l.clusters - 2);
  SetFat(dir, w.l, w.l.clusters, end);  // a lost cluster
  const std::string x(1, kind.letter);
  Result r = RunDrive(dir, "repair hardfile.aboot " + x + ":");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(Has(r.out, x + ":\\C.DOC: the cluster it reads from cluster")) << r.out;
  EXPECT_TRUE(Has(r.out, x + ":\\FILE0002.CHK: 2 lost clusters from cluster ")) << r.out;
  Changes changes{{"/B.TXT", w.Clusters(last).substr(0, 11)}, {"/FILE0000.CHK", w.Clusters(w.B())}};
  // The lost chains in the order of their first clusters, the loops last.
  changes["/FILE0001.CHK"] = w.Clusters(w.l.clusters);
  changes["/FILE0002.CHK"] = w.Clusters(w.l.clusters - 2, 2);
  EXPECT_EQ(changes["/FILE0002.CHK"]->size(), 2 * cb);
  drives::ExpectSame(dir, spot, Changed(model, changes), kind.name);
  r = RunDrive(dir, "check hardfile.aboot " + x + ":");
  EXPECT_EQ(r.status, 0) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Kinds, RepairLayouts, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// Without a letter, repair mends every volume: each logical drive of the DOS 3.3 layout on the
// largest drive (C: to R:), each with a lost cluster.
TEST_F(Repair, WithoutALetterMendsEveryLogicalDrive) {
  TempDir dir;
  drive::MakeImage(dir, "1024,16,63");
  Result r = Shell(FormatCommand() + " --dos3 hardfile.aboot >/dev/null", dir.Path());
  ASSERT_EQ(r.status, 0) << r.out;
  std::vector<Spot> spots;
  for (char letter = 'C'; letter <= 'R'; ++letter) {
    spots.push_back(drives::SpotOf(dir, letter));
    SetFat(dir, LayoutOf(dir, spots.back()), 100 + letter, 0xFFFF);
  }
  r = RunDrive(dir, "repair hardfile.aboot");
  EXPECT_EQ(r.status, 0) << r.out;
  for (char letter = 'C'; letter <= 'R'; ++letter) {
    const std::string x(1, letter);
    EXPECT_TRUE(Has(r.out, x + ":\\FILE0000.CHK: 1 lost cluster from cluster " +
                               std::to_string(100 + letter) + " saved"))
        << x << "\n"
        << r.out;
    EXPECT_TRUE(Has(r.out, x + ": 1 mend: no problems left\n")) << r.out;
  }
  r = RunDrive(dir, "check hardfile.aboot");
  EXPECT_EQ(r.status, 0) << r.out;
  for (const Spot& spot : {spots.front(), spots.back()}) {
    Result fsck = drives::Fsck(dir, spot);
    EXPECT_EQ(fsck.status, 0) << fsck.out;
  }
}

// A drive with damage of several kinds at once, each mended in another round or step: a file
// running into another's clusters (a copy), a size beyond its chain, one name twice, a folder
// with a size, and lost chains (saved last).
void MakeDamaged(const TempDir& dir) {
  const Spot spot = Filled(dir, kKinds[0]);
  const Before w = BeforeOf(dir, spot);
  Patch(dir, w.b + 26, LittleEndian(w.C() + 2, 2));
  Patch(dir, w.a + 28, LittleEndian(3 * 4096 + 1, 4));
  Patch(dir, w.b, "C       DOC");
  Patch(dir, w.sub + 28, LittleEndian(5, 4));
  SetFat(dir, w.l, 500, 0xFFF);
}

// How often the run traced into `dir`'s "trace" made the call `kind`.
int Count(const TempDir& dir, const std::string& kind) {
  const std::map<std::string, drive::Calls> calls = drive::CountCalls(dir, "");
  const auto found = calls.find(kind);
  return found == calls.end() ? 0 : found->second.last;
}

// A repair failing at any of its writes or flushes, or killed at any write, leaves every
// healthy file whole, and the repair run again ends where an uncut repair ends: the same files
// with the same bytes.
TEST_F(Repair, CutAtEachWriteOrFlushAndRunAgainEndsAsAnUncutRepair) {
  drive::NeedsTrace();
  if (IsSkipped() || HasFatalFailure()) return;
  TempDir base;
  MakeDamaged(base);
  const std::string damaged = ReadFile(base / "hardfile.aboot");
  const Spot spot = drives::SpotOf(base, 'C');
  Result r = drive::RunTraced(base, DriveExecutable(), "-e trace=pwrite64,fdatasync",
                              "repair hardfile.aboot");
  ASSERT_EQ(r.status, 0) << r.out;
  const Model uncut = ModelOf(base, spot);
  ASSERT_TRUE(uncut.count("/FILE0000.CHK") && uncut.count("/C~1.DOC")) << r.out;
  ASSERT_TRUE(uncut.count("/Long Name.txt")) << r.out;
  int injected = 0;
  // Each write and flush failing, and the run killed at each write (the write not made).
  struct Cut {
    const char* kind;
    const char* how;
    bool killed;
  };
  for (const Cut& cut_at :
       {Cut{"pwrite64", "error=EIO", false}, Cut{"fdatasync", "error=EIO", false},
        Cut{"pwrite64", "signal=KILL", true}}) {
    const std::string kind = cut_at.kind;
    const int calls = Count(base, kind);
    EXPECT_GT(calls, 3) << kind;
    for (int n = 1; n <= calls; ++n) {
      const std::string injection = kind + ":" + cut_at.how + ":when=" + std::to_string(n);
      SCOPED_TRACE(injection);
      TempDir dir;
      WriteFile(dir / "hardfile.aboot", damaged);
      r = drive::RunTraced(dir, DriveExecutable(), "-e inject=" + injection,
                           "repair hardfile.aboot");
      if (cut_at.killed) {
        EXPECT_NE(r.status, 0) << r.out;
      } else {
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_TRUE(Has(r.out, "quarnel-drive: hardfile.aboot: ")) << r.out;
      }
      ++injected;
      // The files no mend touches are whole, whatever the cut.
      const Model cut = ModelOf(dir, spot);
      for (const char* healthy : {"/SUB/X.TXT", "/Long Name.txt"}) {
        ASSERT_TRUE(cut.count(healthy)) << healthy;
        EXPECT_EQ(cut.at(healthy), uncut.at(healthy)) << healthy;
      }
      r = RunDrive(dir, "repair hardfile.aboot");
      EXPECT_EQ(r.status, 0) << r.out;
      drives::ExpectSame(dir, spot, uncut, injection);
    }
  }
  EXPECT_GT(injected, 8);
}
