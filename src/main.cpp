// Entry point of the differ.
#include "logging.h"

int main() {
    return 0;
}
