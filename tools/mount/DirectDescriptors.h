#pragma once

// Which host descriptors are direct (opened with O_DIRECT), by number. Reads
// and writes go by the descriptor, not by the flags of the request: the
// kernel's write-back of a mapped file's pages, and its reads into them, come
// without O_DIRECT although the file was opened with it. Noted when the
// descriptor is opened, so that reads and writes ask the host nothing.

// Notes whether the open descriptor is direct, as the host says.
void NoteWhetherDirect(int descriptor);

// Whether the descriptor was direct when last noted.
bool IsDirect(int descriptor);
