// The two work queues of batch mode (databases to export, pairs to diff) and
// the one lock that guards both of them.
#pragma once

#include <boost/thread/mutex.hpp>
#include <list>
#include <set>
#include <string>
#include <utility>

// Queue names in ascending byte-wise order.
using CNameSet = std::set<std::string>;

// (primary name, secondary name), in the order the pairs are diffed.
using CPairList = std::list<std::pair<std::string, std::string>>;

// The process-wide lock of both queues. Held only while a worker tests a
// queue, takes its first element and (for the database set) writes its
// progress line.
boost::mutex& batchQueueMutex();
