// Handing the free memory of the heap back; see freememory.h.
#include "freememory.h"

#include <malloc.h>

void returnFreeMemory() {
    malloc_trim(0);
}
