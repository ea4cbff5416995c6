// Handing the free memory of the heap back to the system.
#pragma once

// Returns the heap's free pages to the system (glibc's malloc_trim), also
// those between blocks still in use. A diff frees much of its matching
// state in small pieces among the records that stay, so without this the
// writing phase would keep those pages resident beside its own buffers.
void returnFreeMemory();
