// The option table, the usage text and the version texts of the program.
#pragma once

#include "batch.h"
#include "diffoptions.h"
#include "version.h"

#include <boost/program_options.hpp>
#include <iosfwd>
#include <string>
#include <vector>

// The product version text followed by the revision and the build date.
const std::string& versionBanner();

// The options in declaration order (which is also the listing order).
boost::program_options::options_description buildOptionTable();

// Parses with the parser's default style (values attached to short options,
// --long=value, grouped switches, unambiguous long prefixes) and runs the
// notifiers. A prefix of one of the first ten options alone names it even
// when a later option shares the prefix. Throws the parser's error (derived from std::exception)
// for an undeclared or ambiguous option, a missing value or an option given twice.
boost::program_options::variables_map
parseCommandLine(int argc, const char* const argv[],
                 const boost::program_options::options_description& options);

// The usage text: the option listing and the examples.
void writeUsage(std::ostream& stream, const boost::program_options::options_description& options);

// The results files and the export switch a parsed command line asks for.
// Throws std::runtime_error for a --port-names value other than "reverse",
// a --port-min-confidence outside 0 to 1, or one without --port-names.
CDiffOptions diffOptionsOf(const boost::program_options::variables_map& variables);

// The shard and the resume switch a parsed command line asks for. Throws
// std::runtime_error for a --shard value that is not K/N with 1 <= K <= N <=
// MAXIMUM_SHARDS.
CBatchOptions batchOptionsOf(const boost::program_options::variables_map& variables);

// Refuses the options of a parsed command line that do not apply to the run
// mode `mode` (a long option name, as "merge-summaries"): every one but
// `mode` and those in `applying`. Throws std::runtime_error "--shard does not
// apply to --merge-summaries (give it alone, or with -v, -c)", naming the first
// such option in table order.
void refuseOptionsBeside(const boost::program_options::variables_map& variables,
                         const boost::program_options::options_description& options,
                         const std::string& mode, const std::vector<std::string>& applying);
