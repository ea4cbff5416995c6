// How many threads the one diff of a run may use.
#pragma once

// The configuration's thread count (Threads/@use; one per processor when it
// is empty), read without writing it back. A value that batch mode refuses means one thread here: a
// single diff has never needed the setting, so it does not fail over it.
unsigned singleDiffThreads();
