// The names of one folder found in one step each.
#include "dos/name_index.h"

#include "dos/names.h"

namespace quarnel {

std::uint32_t NameHash(std::string_view name) {
  // FNV-1a over the folded bytes, then mixed so that the low bits (the bucket) and the high
  // bits (the tag) both depend on every byte.
  std::uint32_t h = 2166136261u;
  for (char c : FoldName(name)) {
    h ^= static_cast<unsigned char>(c);
    h *= 16777619u;
  }
  h ^= h >> 16;
  h *= 0x85EBCA6Bu;
  h ^= h >> 13;
  h *= 0xC2B2AE35u;
  h ^= h >> 16;
  return h;
}

void NameIndex::Reset(std::size_t names) {
  std::size_t size = 16;
  while (size * 3 < (names + 1) * 4) size *= 2;
  buckets_.assign(size, 0);
  used_ = 0;
  built_ = true;
}

void NameIndex::Insert(std::uint32_t hash, std::size_t slot) {
  const std::size_t mask = buckets_.size() - 1;
  std::size_t i = hash & mask;
  while (buckets_[i] != 0) i = (i + 1) & mask;
  buckets_[i] = (hash & kTagBits) | static_cast<std::uint32_t>(slot + 1);
  ++used_;
}

void NameIndex::Erase(std::uint32_t hash, std::size_t slot) {
  if (buckets_.empty()) return;
  const std::size_t mask = buckets_.size() - 1;
  const std::uint32_t want = (hash & kTagBits) | static_cast<std::uint32_t>(slot + 1);
  for (std::size_t i = hash & mask; buckets_[i] != 0; i = (i + 1) & mask) {
    if (buckets_[i] == want) {
      buckets_[i] = kGone;
      return;
    }
  }
}

}  // namespace quarnel
