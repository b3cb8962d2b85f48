// Checking a FAT volume as DOS's CHKDSK does, changing nothing.
#include "dos/check.h"

#include <deque>

#include "base/say.h"
#include "dos/code_page.h"
#include "dos/names.h"

namespace quarnel {
namespace {

constexpr std::string_view kNotInNames = "\"*+,./:;<=>?[\\]|";

struct Checker {
  const Store& store;
  const Volume& v;
  Checked& out;
  std::vector<std::int32_t> owner;  // per cluster: the index of the path that owns it, or -1
  std::vector<std::string> owners;
  std::vector<std::uint16_t> files;    // per owner: its first cluster where it is a file, else 0
  std::vector<std::uint32_t> sizes;    // per owner: its size where it is a file
  std::vector<std::uint16_t> folders;  // per owner: its first cluster where it is a folder, else 0
  struct Dots {
    std::string path;
    std::uint16_t self;
    std::uint16_t parent;
    std::uint16_t dotdot;  // where its ".." points
  };
  std::vector<Dots> dots;  // the ".." entries, judged once every second name is known
  std::vector<std::pair<std::uint16_t, std::uint16_t>> second_parents;  // folder, its other parent

  void AddProblem(const std::string& path, std::string what, bool damage = true) {
    out.problems.push_back({path, std::move(what), damage});
  }

  // Damage to the clusters of the chain from `first` found at `path`; `shared`: the first
  // cluster of the chain it runs into.
  void AddClusterProblem(const std::string& path, std::uint16_t first, std::string what,
                         std::uint16_t shared = 0) {
    out.problems.push_back({path, std::move(what), true, true, first, shared});
  }

  // Why a chain stopped short of an end mark at `last`.
  std::string WhyStopped(std::uint16_t last) const {
    const std::uint16_t next = v.fat[last];
    if (next == 0) return "its chain ends in a free cluster (" + std::to_string(last) + ")";
    if (next == v.BadMark())
      return "its chain runs into a bad cluster (after " + std::to_string(last) + ")";
    if (!v.Valid(next)) {
      return "its chain leaves the volume (cluster " + std::to_string(last) + " points at " +
             std::to_string(next) + ")";
    }
    return "its chain loops";
  }

  // Takes the chain from `first` for `path`; false when it is broken or shared.
  // A file or folder whose chain is that of another file or folder from its first cluster on
  // is the same one under a second name, as a cut move leaves it: no damage, for nothing frees
  // that chain while both names stand, and the same move run again removes the old name. A
  // folder named again below itself is no second name but a loop.
  bool Claim(const std::string& path, std::uint16_t first, std::vector<std::uint16_t>& chain,
             bool file = false, std::uint32_t size = 0, std::uint16_t parent = 0) {
    if (!v.Valid(first)) {
      AddClusterProblem(path, first,
                        "its first cluster " + std::to_string(first) + " lies outside the volume");
      return false;
    }
    bool whole = false;
    chain = ChainOf(v, first, std::size_t{v.clusters} + 1, whole);
    const auto me = static_cast<std::int32_t>(owners.size());
    const auto other = static_cast<std::size_t>(owner[first]);
    const bool twin =
        owner[first] >= 0 && (file ? files[other] == first && sizes[other] == size
                                   : folders[other] == first && path.rfind(owners[other], 0) != 0);
    if (twin) {
      AddProblem(path,
                 std::string(file ? "the same file as " : "the same folder as ") + owners[other] +
                     ", under a second name (a move was cut short: the same mv finishes it)",
                 false);
      out.twins.push_back(first);
      if (!file) second_parents.emplace_back(first, parent);
      return false;
    }
    owners.push_back(path);
    files.push_back(file ? first : 0);
    sizes.push_back(size);
    folders.push_back(file ? 0 : first);
    for (std::size_t i = 0; i < chain.size(); ++i) {
      const std::uint16_t c = chain[i];
      if (owner[c] == me) {
        AddClusterProblem(path, first, "its chain loops back to cluster " + std::to_string(c));
        chain.resize(i);
        return false;
      }
      if (owner[c] >= 0) {
        const auto o = static_cast<std::size_t>(owner[c]);
        AddClusterProblem(
            path, first,
            "cross-linked: it shares cluster " + std::to_string(c) + " with " + owners[o],
            files[o] != 0 ? files[o] : folders[o]);
        chain.resize(i);
        return false;
      }
      owner[c] = me;
    }
    if (!whole) {
      AddClusterProblem(path, first, WhyStopped(chain.back()));
      return false;
    }
    return true;
  }

  void NameCheck(const std::string& path, const Entry& e) {
    bool bad = e.name[0] == ' ';
    bool control = false;
    for (char c : e.name) {
      const auto u = static_cast<unsigned char>(c);
      control |= u < 0x20;
      if (kNotInNames.find(c) != std::string_view::npos || (c >= 'a' && c <= 'z')) bad = true;
    }
    if (control) {
      AddProblem(path, "a control byte in its name, which DOS forbids", false);
    } else if (bad) {
      AddProblem(path, "a name DOS cannot hold", false);
    }
    if (NameProblem why = LongNameProblem(e.long_name)) {
      AddProblem(path,
                 "its long name " + Escaped(e.long_name) + " holds " + why + ", which DOS forbids",
                 false);
    }
  }

  void CheckFile(const std::string& path, const Entry& e) {
    ++out.files;
    if (e.attributes & 0x06) ++out.hidden;
    const std::uint64_t cb = v.ClusterBytes();
    const std::uint64_t needed = (std::uint64_t{e.size} + cb - 1) / cb;
    if (e.cluster == 0) {
      if (e.size > 0)
        AddClusterProblem(path, 0,
                          Plural(e.size, "byte", "bytes") + " long, but it has no clusters");
      return;
    }
    std::vector<std::uint16_t> chain;
    if (!Claim(path, e.cluster, chain, true, e.size)) return;
    if (chain.size() < needed) {
      AddClusterProblem(path, e.cluster,
                        Plural(e.size, "byte", "bytes") + " long, but its chain holds only " +
                            Plural(chain.size() * cb, "byte", "bytes"));
    } else if (chain.size() > needed) {
      AddClusterProblem(path, e.cluster,
                        "its chain has " + Plural(chain.size(), "cluster", "clusters") +
                            ", where its " + Plural(e.size, "byte", "bytes") + " need " +
                            std::to_string(needed));
    }
  }

  // The "." and ".." entries of the folder at `self` inside `parent`.
  void CheckDots(const std::string& path, const Folder& f, std::uint16_t self,
                 std::uint16_t parent) {
    const std::vector<Entry> entries = Entries(f);
    const bool dot = !entries.empty() && entries[0].slot == 0 &&
                     ShortName(entries[0].name) == "." && entries[0].IsFolder() &&
                     entries[0].cluster == self;
    const bool dotdot = entries.size() > 1 && entries[1].slot == 1 &&
                        ShortName(entries[1].name) == ".." && entries[1].IsFolder();
    if (!dot) AddProblem(path, "its \".\" entry is missing or does not point at the folder itself");
    if (!dotdot) {
      AddProblem(path, "its \"..\" entry is missing or does not point at the folder above");
    } else {
      dots.push_back({path, self, parent, entries[1].cluster});
    }
  }

  // Each ".." points at the folder above, or at the folder above its second name.
  void DotDots() {
    for (const Dots& d : dots) {
      bool fine = d.dotdot == d.parent;
      for (const auto& [folder, parent] : second_parents)
        fine |= folder == d.self && parent == d.dotdot;
      if (!fine)
        AddProblem(d.path, "its \"..\" entry is missing or does not point at the folder above");
    }
  }

  Error Run() {
    owner.assign(std::size_t{v.clusters} + 2, -1);
    const std::string root = RootPath(v);
    for (std::size_t i = 0; i < v.others_differ.size(); ++i) {
      if (v.others_differ[i])
        // DOS reads the first copy only, and the next change writes it into the others: what a
        // run cut between the copies leaves is no damage.
        AddProblem(root, "its FAT copy " + std::to_string(i + 2) + " differs from the first",
                   false);
    }
    if (std::uint32_t{v.bpb.sectors} > v.spot.count) {
      AddProblem(root, "the volume (" + Plural(v.bpb.sectors, "sector", "sectors") +
                           ") is larger than its partition (" +
                           Plural(v.spot.count, "sector", "sectors") + ")");
    }
    if ((v.fat[0] & 0xFF) != v.bpb.media) {
      AddProblem(root, "its FAT does not start with the media byte of its boot sector", false);
    }
    struct Pending {
      std::uint16_t cluster;
      std::uint16_t parent;
      std::string path;
    };
    std::deque<Pending> pending{{0, 0, root}};
    while (!pending.empty()) {
      const Pending p = pending.front();
      pending.pop_front();
      Folder f;
      if (Error e = ReadFolder(store, v, p.cluster, f)) return e;
      if (p.cluster != 0) {
        ++out.folders;
        CheckDots(p.path, f, p.cluster, p.parent);
      }
      for (const Entry& e : Entries(f)) {
        if (e.IsLabel()) continue;
        if (e.IsDot()) {
          if (p.cluster == 0) AddProblem(root, "a \".\" or \"..\" entry in the root folder");
          continue;
        }
        if ((e.attributes & 0x04) && p.cluster == 0) out.system = true;
        const std::string path = p.path + ShortName(e.name);
        NameCheck(path, e);
        if (!e.IsFolder()) {
          CheckFile(path, e);
          continue;
        }
        std::vector<std::uint16_t> chain;
        if (e.cluster == 0) {
          AddClusterProblem(path + "\\", 0, "a folder without a cluster");
        } else if (Claim(path + "\\", e.cluster, chain, false, 0, p.cluster)) {
          pending.push_back({e.cluster, p.cluster, path + "\\"});
        }
      }
    }
    DotDots();
    CheckLost();
    return {};
  }

  void CheckLost() {
    std::vector<std::uint8_t> pointed_at(std::size_t{v.clusters} + 2, 0);
    for (std::uint32_t c = 2; c < v.clusters + 2; ++c) {
      const std::uint16_t e = v.fat[c];
      if (e == 0) {
        ++out.free_clusters;
      } else if (e != v.BadMark() && owner[c] < 0) {
        ++out.lost_clusters;
        if (v.Valid(e)) pointed_at[e] = 1;
      }
    }
    for (std::uint32_t c = 2; c < v.clusters + 2; ++c) {
      if (v.fat[c] != 0 && v.fat[c] != v.BadMark() && owner[c] < 0 && !pointed_at[c])
        ++out.lost_chains;
    }
    if (out.lost_clusters > 0 && out.lost_chains == 0)
      out.lost_chains = 1;  // chains that only loop
    if (out.lost_clusters > 0) {
      AddProblem(RootPath(v),
                 Plural(out.lost_clusters, "lost cluster", "lost clusters") + " in " +
                     Plural(out.lost_chains, "chain", "chains") +
                     ", which no entry owns (CHKDSK /F recovers them)",
                 false);
    }
  }
};

}  // namespace

std::string RootPath(const Volume& v) { return std::string(1, v.spot.letter) + ":\\"; }

std::vector<const Problem*> ClusterDamage(const Checked& checked, const std::string& path,
                                          std::uint16_t first) {
  std::vector<const Problem*> found;
  for (const Problem& p : checked.problems) {
    if (!p.clusters) continue;
    const bool here = p.path == path || p.path == path + "\\";
    if (here || (first != 0 && (p.first == first || p.shared == first))) found.push_back(&p);
  }
  return found;
}

Error CheckVolume(const Store& store, const Volume& volume, Checked& checked) {
  checked = Checked{};
  Checker checker{store, volume, checked, {}, {}, {}, {}, {}, {}, {}};
  return checker.Run();
}

}  // namespace quarnel
