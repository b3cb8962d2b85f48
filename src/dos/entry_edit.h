// Edits of single folder entries in a planned change: an entry's attributes, its name, the ".."
// of a folder that moves, and whether one folder lies below another. Each is decided in
// memory; Commit writes it out with the rest of the change.
#pragma once

#include <array>
#include <cstdint>

#include "base/error.h"
#include "dos/change.h"

namespace quarnel {

/// The attribute bits of a folder entry that quarnel-drive sets and clears.
inline constexpr std::uint8_t kAttrHidden = 0x02;
inline constexpr std::uint8_t kAttrSystem = 0x04;

/// Sets the bits `set` and clears the bits `clear` of `entry`'s attributes, in the folder at
/// `folder` as the change holds it; `now` gets the attributes then. `changed` is false where
/// they were so already (the entry named twice, or as asked already), and nothing is written.
Error ChangeAttributes(Change& change, std::uint16_t folder, const Entry& entry, std::uint8_t set,
                       std::uint8_t clear, std::uint8_t& now, bool& changed);

/// The 32 bytes of `entry` as `folder` holds them, with `name` in place of its own (a leading
/// E5h stored as 05h): every other byte, its times too, kept.
std::array<std::uint8_t, 32> RenamedSlot(const Folder& folder, const Entry& entry,
                                         const std::array<char, 11>& name);

/// Whether the folder at `inside` is the folder at `folder` or lies below it: the ".." entries
/// are followed up to the root, at most as deep as DOS reaches.
Error IsBelow(Change& change, std::uint16_t inside, std::uint16_t folder, bool& below);

/// Points the ".." of the folder at `cluster` at the folder `into` (0 for the root); a folder
/// without one, or already pointing there, is left as it is.
Error PointUpTo(Change& change, std::uint16_t cluster, std::uint16_t into);

}  // namespace quarnel
