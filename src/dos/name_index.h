// The names of one folder found in one step each: a table of the folder's slots by the hash of
// their folded names, four bytes a name, so that a folder of thousands of entries costs no
// more per new entry than a folder of ten.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace quarnel {

/// The hash of `name` folded (see FoldName): names that are one name have one hash.
std::uint32_t NameHash(std::string_view name);

/// Slots of a folder by the hashes of their names: open addressing, each bucket the slot and
/// the high bits of its hash. It never grows on its own (a bucket cannot tell where its slot
/// came from); its owner fills a larger one from the folder when it is Full.
class NameIndex {
 public:
  /// Whether the index has been filled from its folder.
  bool Built() const { return built_; }

  /// Empties it, with room for `names` names before it is Full.
  void Reset(std::size_t names);

  /// Whether one more name would make the look-ups slow.
  bool Full() const { return buckets_.empty() || (used_ + 1) * 4 > buckets_.size() * 3; }

  /// Files `slot` (below 65536) under `hash`; the index must not be Full.
  void Insert(std::uint32_t hash, std::size_t slot);

  /// Takes `slot` out from under `hash`, where it is.
  void Erase(std::uint32_t hash, std::size_t slot);

  /// Calls `visit(slot)` for each slot filed under `hash`, and for the rare slot of another
  /// hash that shares its bucket bits: the caller compares the names.
  template <class Visitor>
  void Visit(std::uint32_t hash, Visitor visit) const {
    if (buckets_.empty()) return;
    const std::size_t mask = buckets_.size() - 1;
    const std::uint32_t tag = hash & kTagBits;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      const std::uint32_t b = buckets_[i];
      if (b == 0) return;
      if ((b & kTagBits) == tag && (b & kSlotBits) != 0) visit(std::size_t{b & kSlotBits} - 1);
    }
  }

  /// The bytes its table takes.
  std::size_t Bytes() const { return buckets_.size() * sizeof(std::uint32_t); }

 private:
  // A bucket: 0 free; otherwise its slot + 1 in the low 17 bits and the high 15 bits of the
  // hash; kGone where a name was taken out, which a search passes over.
  static constexpr std::uint32_t kSlotBits = (1u << 17) - 1;
  static constexpr std::uint32_t kTagBits = ~kSlotBits;
  static constexpr std::uint32_t kGone = kTagBits;

  std::vector<std::uint32_t> buckets_;  // a power of two of them
  std::size_t used_ = 0;                // buckets not free, those of names taken out too
  bool built_ = false;
};

}  // namespace quarnel
