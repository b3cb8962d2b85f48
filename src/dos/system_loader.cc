// What each DOS's system is and what its loader needs.
#include "dos/system_loader.h"

#include <algorithm>
#include <cstring>

#include "dos/boot/loadercode.h"
#include "dos/entry_edit.h"

namespace quarnel {
namespace {

constexpr std::size_t kSector = 512;
// The loaders' code and the jump in front of the BPB: what SYS writes of the boot sector.
constexpr std::size_t kJumpBytes = 3;
constexpr std::size_t kCodeStart = 62;
constexpr std::size_t kCodeEnd = 510;

const std::uint8_t* LoaderOf(DosKind kind) {
  return kind == DosKind::kFreeDos ? kFreeDosLoaderCode : kMsDosLoaderCode;
}

}  // namespace

std::string_view DosKindName(DosKind kind) {
  switch (kind) {
    case DosKind::kMsDos:
      return "MS-DOS";
    case DosKind::kPcDos:
      return "PC-DOS";
    case DosKind::kFreeDos:
      return "FreeDOS";
    case DosKind::kNone:
      break;
  }
  return "no DOS";
}

bool IsPair(DosKind kind) { return kind == DosKind::kMsDos || kind == DosKind::kPcDos; }

bool SameName(const std::array<char, 11>& name, const char* text) {
  return std::memcmp(name.data(), text, 11) == 0;
}

bool IsSystemName(const std::array<char, 11>& name) {
  if (SameName(name, kCommandCom)) return true;
  return std::any_of(std::begin(kKnownSystems), std::end(kKnownSystems), [&](const KnownSystem& k) {
    return SameName(name, k.first) || (k.second != nullptr && SameName(name, k.second));
  });
}

std::uint32_t ClustersFor(std::uint64_t bytes, std::uint32_t cluster_bytes) {
  return static_cast<std::uint32_t>((bytes + cluster_bytes - 1) / cluster_bytes);
}

bool Contiguous(const std::vector<std::uint16_t>& chain, std::uint32_t first) {
  for (std::size_t k = 0; k < chain.size(); ++k) {
    if (chain[k] != first + k) return false;
  }
  return true;
}

void PutLoader(DosKind kind, std::uint8_t* boot) {
  const std::uint8_t* loader = LoaderOf(kind);
  std::memcpy(boot, loader, kJumpBytes);
  std::memcpy(boot + kCodeStart, loader + kCodeStart, kCodeEnd - kCodeStart);
}

std::array<std::uint8_t, 512> BootWithLoader(DosKind kind, const std::uint8_t* boot) {
  std::array<std::uint8_t, 512> made{};
  std::memcpy(made.data(), boot, kSector);
  PutLoader(kind, made.data());
  made[510] = 0x55;
  made[511] = 0xAA;
  return made;
}

SystemFound FindSystem(const Volume& v, const std::vector<Entry>& root, const std::uint8_t* boot) {
  SystemFound found;
  const auto find = [&](const char* name) -> const Entry* {
    for (const Entry& e : root) {
      if (!e.IsLabel() && !e.IsFolder() && SameName(e.name, name)) return &e;
    }
    return nullptr;
  };
  for (const KnownSystem& k : kKnownSystems) {
    const Entry* first = find(k.first);
    const Entry* second = k.second ? find(k.second) : nullptr;
    if (first == nullptr || (k.second != nullptr && second == nullptr)) continue;
    found.kind = k.kind;
    found.files.push_back(*first);
    if (second) found.files.push_back(*second);
    const std::uint8_t* loader = LoaderOf(k.kind);
    found.ours = std::memcmp(boot, loader, kJumpBytes) == 0 &&
                 std::memcmp(boot + kCodeStart, loader + kCodeStart, kCodeEnd - kCodeStart) == 0;
    // A DOS's own boot sector names the file it loads, in the code behind the BPB.
    const std::uint8_t* code = boot + 36;
    const std::uint8_t* end = boot + kCodeEnd;
    const bool named = std::search(code, end, k.first, k.first + 11) != end;
    bool placed = boot[510] == 0x55 && boot[511] == 0xAA;
    const std::uint32_t cb = v.ClusterBytes();
    bool whole = false;
    const std::vector<std::uint16_t> chain =
        first->size == 0 ? std::vector<std::uint16_t>{}
                         : ChainOf(v, first->cluster, ClustersFor(first->size, cb), whole);
    placed = placed && first->size > 0 && chain.size() == ClustersFor(first->size, cb);
    if (second != nullptr) {
      // Entries 0 and 1, the first from the first data cluster on, in one piece.
      placed = placed && first->first == 0 && first->slot == 0 && second->slot == 1 &&
               second->first == 1 && Contiguous(chain, 2);
    } else if (found.ours) {
      placed = placed && chain.size() * cb <= kMostKernelBytes;
    }
    found.loads = (found.ours || named) && placed;
    // Files that no boot sector loads and that are not marked as system files (SYS marks
    // MS-DOS's and PC-DOS's) merely bear a system's names: the owner's, no system.
    const bool marked = (first->attributes & kAttrSystem) != 0 &&
                        (second == nullptr || (second->attributes & kAttrSystem) != 0);
    if (found.loads || marked) return found;
    found = SystemFound{};
  }
  return found;
}

Error ReadSystem(const Store& store, const Volume& v, SystemFound& found) {
  Folder root;
  if (Error e = ReadFolder(store, v, 0, root)) return e;
  std::uint8_t boot[kSector];
  if (Error e = StoreRead(store, v.Offset(), boot, kSector)) return e;
  found = FindSystem(v, Entries(root), boot);
  return {};
}

}  // namespace quarnel
