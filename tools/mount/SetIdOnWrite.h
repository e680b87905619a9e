#pragma once

// When a user who does not own a set-id file writes or truncates it, the host
// kernel clears the file's set-id bits with its own privilege. Through the
// mount, the kernel first asks the daemon for that as a mode change by the
// writer, which the writer's credentials may not make (only the owner may
// change a mode), and the write would fail. That one change is agreed to
// without making it: the write or truncate that follows runs on the host with
// the writer's credentials, and the host clears the bits itself then. Setting
// the mode here instead would write a mode read a moment earlier, with the
// daemon's privilege, undoing any change the owner made in between.

#include <sys/types.h>

// Called after the requester's chmod of the file open on the descriptor (an
// O_PATH one) was refused with EPERM: 0 when it is a regular file the
// requester may write and `mode` is its mode less what a write clears
// (set-user-id; set-group-id when group execute is set); -EPERM for any
// other change. Changes nothing.
int AgreeToSetIdClearByWriter(int file, mode_t mode);
