// The exit codes of velmora.
#pragma once

constexpr int EXIT_FINISHED = 0;      // the run finished (usage text and dumps included)
constexpr int EXIT_ERROR = 1;         // an error ended the run
constexpr int EXIT_UNKNOWN_ERROR = 2; // an error of unknown kind ended the run
constexpr int EXIT_OUT_OF_MEMORY = 3; // memory ran out
constexpr int EXIT_DAMAGED_INPUT = 4; // finished, but with damaged or unreadable input
