// Edits of single folder entries in a planned change.
#include "dos/entry_edit.h"

#include <cstring>

#include "base/byte_order.h"

namespace quarnel {
namespace {

// Where a field lies in the 32 bytes of a folder entry.
constexpr std::size_t kNameAt = 0;
constexpr std::size_t kNameSize = 11;
constexpr std::size_t kAttributesAt = 11;
constexpr std::size_t kClusterAt = 26;

// The slot of "..": the second of a folder other than the root.
constexpr std::size_t kUpSlot = 1;
// Padded with spaces to the full 11 bytes, because names are compared as stored, without a
// terminator.
constexpr char kUpName[] = "..         ";

// The folder depth past which a chain of ".." entries can only be a loop.
constexpr int kDeepest = 64;

// Returns a copy, so an edit reaches the folder only when it is handed to SetSlot.
std::array<std::uint8_t, 32> SlotOf(const Folder& folder, std::size_t slot) {
  std::array<std::uint8_t, 32> bytes{};
  std::memcpy(bytes.data(), folder.SlotBytes(slot), bytes.size());
  return bytes;
}

// The slot count is tested first, so a folder with a single slot is never read past its end.
bool HasUp(const Folder& folder) {
  return folder.Slots() > kUpSlot &&
         std::memcmp(folder.SlotBytes(kUpSlot) + kNameAt, kUpName, kNameSize) == 0;
}

}  // namespace

Error ChangeAttributes(Change& change, std::uint16_t folder, const Entry& entry, std::uint8_t set,
                       std::uint8_t clear, std::uint8_t& now, bool& changed) {
  Folder* f = nullptr;
  if (Error e = FolderAt(change, folder, f)) return e;
  // Read from the folder's bytes, not from `entry`, so a second edit sees the first.
  std::array<std::uint8_t, 32> bytes = SlotOf(*f, entry.slot);
  // Clearing comes after setting, so a bit in both masks ends up clear. From 20h, setting 01h and
  // clearing 20h gives 01h.
  now = static_cast<std::uint8_t>((bytes[kAttributesAt] | set) & ~clear);
  changed = now != bytes[kAttributesAt];
  if (!changed) return {};
  bytes[kAttributesAt] = now;
  SetSlot(change, *f, entry.slot, bytes.data());
  return {};
}

std::array<std::uint8_t, 32> RenamedSlot(const Folder& folder, const Entry& entry,
                                         const std::array<char, 11>& name) {
  std::array<std::uint8_t, 32> bytes = SlotOf(folder, entry.slot);
  std::memcpy(bytes.data() + kNameAt, name.data(), kNameSize);
  // A first byte of E5h would mark the entry as deleted.
  if (bytes[kNameAt] == 0xE5) bytes[kNameAt] = 0x05;
  return bytes;
}

Error IsBelow(Change& change, std::uint16_t inside, std::uint16_t folder, bool& below) {
  below = false;
  // From 9 in root > 5 > 8 > 9, asking about 5 visits 9, 8, then 5 and matches. Reaching the root,
  // a folder without "..", or the depth limit leaves `below` false without an error.
  for (int depth = 0; inside != 0 && depth < kDeepest; ++depth) {
    if (inside == folder) {
      below = true;
      return {};
    }
    Folder* f = nullptr;
    if (Error e = FolderAt(change, inside, f)) return e;
    if (!HasUp(*f)) return {};
    inside = LoadLe16(f->SlotBytes(kUpSlot) + kClusterAt);
  }
  return {};
}

Error PointUpTo(Change& change, std::uint16_t cluster, std::uint16_t into) {
  Folder* moved = nullptr;
  if (Error e = FolderAt(change, cluster, moved)) return e;
  if (!HasUp(*moved)) return {};
  std::array<std::uint8_t, 32> up = SlotOf(*moved, kUpSlot);
  // Returning here keeps an unchanged slot from being marked for writing.
  if (LoadLe16(up.data() + kClusterAt) == into) return {};
  StoreLe16(up.data() + kClusterAt, into);
  SetSlot(change, *moved, kUpSlot, up.data());
  return {};
}

}  // namespace quarnel
