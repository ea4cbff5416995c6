// The names a single diff's results are written under ("P vs S.*") when the
// two inputs have the same file name: made distinct, so that a diff and the
// diff of the two in the other order never write over each other.
#pragma once

#include <string>

// Given the paths the user gave for the two inputs and the names the results
// would take from them (the call graphs' file names), makes equal names
// distinct by the folders the inputs are in: "libcrypto.so.3" of old/ and of
// new/ become "libcrypto.so.3 (old)" and "libcrypto.so.3 (new)", with the
// nearest folder that differs ("lib (v1)" and "lib (v2)" for v1/x/lib and
// v2/x/lib). A side whose folders hold no differing one keeps its name
// ("lib" and "lib (a)" for x/lib and a/x/lib). Names that differ, and the
// same input given twice, are left as they are.
void makeResultNamesDistinct(const std::string& primaryPath, const std::string& secondaryPath,
                             std::string& primaryName, std::string& secondaryName);
