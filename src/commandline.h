// The option table, the usage text and the version texts of the program.
#pragma once

#include <boost/program_options.hpp>
#include <chrono>
#include <iosfwd>
#include <string>

// "Halvorn Tavrel 3.2.0": the start of the banner and the Version element of
// the results files.
extern const char* const PRODUCT_VERSION;

// The product version text followed by the revision and the build date.
const std::string& versionBanner();

// The options in declaration order (which is also the listing order).
boost::program_options::options_description buildOptionTable();

// Parses with the parser's default style (values attached to short options,
// --long=value, grouped switches, unambiguous long prefixes) and runs the
// notifiers. Throws the parser's error (derived from std::exception) for an
// undeclared or ambiguous option, a missing value or an option given twice.
boost::program_options::variables_map
parseCommandLine(int argc, const char* const argv[],
                 const boost::program_options::options_description& options);

// The usage text: the option listing and the examples.
void writeUsage(std::ostream& stream, const boost::program_options::options_description& options);

// Milliseconds of a monotonic wall clock; elapsed() is in seconds.
class CStopwatch {
public:
    CStopwatch() { restart(); }
    void restart() { m_Start = now(); }
    double elapsed() const { return static_cast<double>(now() - m_Start) / 1000.0; }

private:
    static long long now() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    long long m_Start = 0;
};
