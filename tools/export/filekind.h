// How the exporter names a file that is not a regular file, in messages.
#pragma once

#include <sys/types.h>

// "a directory", "a FIFO", "a character device", "a block device",
// "a socket", or "of an unknown kind", for the mode of a non-regular file.
const char* fileKind(mode_t mode);
