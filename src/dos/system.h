// A DOS system put onto a volume from the host, in three jobs with a file each: what each
// DOS's system is and what its loader needs (system_loader.h), reading a system from a boot
// floppy image or a folder (system_read.h), and planning and writing its placement
// (system_plan.h).
#pragma once

#include "dos/system_loader.h"
#include "dos/system_plan.h"
#include "dos/system_read.h"
