// Our own system loaders, which SYS puts into a volume's boot sector, as assembled bytes.
#pragma once

#include <cstdint>

namespace quarnel {

/// A volume's boot sector that starts MS-DOS or PC-DOS, without its BPB and 55AA: SYS writes
/// bytes 0 to 2 (the jump) and 62 to 509 (the code), and keeps 3 to 61 and the signature.
/// Needs IO.SYS and MSDOS.SYS (or IBMBIO.COM and IBMDOS.COM) as root entries 0 and 1, the
/// first contiguous from the data area's first cluster.
extern const std::uint8_t kMsDosLoaderCode[510];

/// A volume's boot sector that starts FreeDOS from KERNEL.SYS anywhere in the root, in any
/// number of pieces, without its BPB and 55AA: SYS writes bytes 0 to 2 and 62 to 509.
extern const std::uint8_t kFreeDosLoaderCode[510];

}  // namespace quarnel
