// A volume's label: in the root folder, as DOS reads it, and in the boot sector's copy.
#pragma once

#include <array>
#include <string>

#include "base/error.h"
#include "dos/change.h"
#include "dos/store.h"
#include "dos/volume.h"

namespace quarnel {

/// The label that the root folder of `volume` holds, without its trailing blanks, read in the
/// run's code page as UTF-8 and escaped (see Escaped); "" where it holds none or cannot be read.
std::string ReadLabel(const Store& store, const Volume& volume);

/// Gives the volume that `change` changes the label `label`, or removes its label where
/// `remove`: the root folder's label entry is set, added or removed, the change written out in
/// its safe order, and then the boot sector's copy (where its kind has one) follows, "NO NAME"
/// for none, flushed.
Error WriteLabel(Change& change, const std::array<char, 11>& label, bool remove);

}  // namespace quarnel
