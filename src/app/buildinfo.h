// The revision and build date of this build, for the version banner.
#pragma once

extern const char* const BUILD_REVISION;
extern const char* const BUILD_DATE;
