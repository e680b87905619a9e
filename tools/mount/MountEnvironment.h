#pragma once

// Tells the processes the mount starts where it is mounted: QZ_MOUNTPOINT is
// the resolved mount point and QZ_MOUNTSUBDIR the resolved "subdir=" option,
// found in the command line as libfuse will read it. Neither is set when it
// cannot be found; nothing here stops the start.

void ExportMountEnvironment(int argc, char** argv);
