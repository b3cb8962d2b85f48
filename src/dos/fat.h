// The drive's reader under its earlier name: the partition tables in dos/partition.h, the
// mounted volume in dos/volume.h.
#pragma once

#include "dos/partition.h"
#include "dos/volume.h"
