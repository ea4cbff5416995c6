// The temporary folders that exports into the cache leave when velmora is
// stopped without a chance to clean up (kill -9, a lost machine): each holds
// a whole or partial export, and nothing else would ever remove it.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

// How long a temporary folder must have been left unchanged before it counts
// as abandoned: the exporter writes its files while it runs, so one in use
// is never this old, also when it is another machine's sharing the cache.
constexpr std::chrono::minutes EXPORT_ABANDONED_AFTER{10};

// Removes from the cache folder `directory` the temporary folders of exports
// (".<MD5>-<12 digits>.<pid>-<n>.tmp", as temporarySiblingPath names them
// beside an entry) whose process is no live process of this machine and in
// which nothing was written for EXPORT_ABANDONED_AFTER. Nothing else is
// touched. Returns how many were removed; one that cannot be removed is left
// for a later run without a word.
std::size_t removeAbandonedExports(const std::string& directory);
