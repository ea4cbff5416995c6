// Log-line framing.
#include "logging.h"

#include <gtest/gtest.h>
#include <regex>
#include <sstream>

TEST(LoggingTest, LinePrefixAndSuffixFrameTheMessage) {
    std::ostringstream stream;
    stream << logLinePrefix << "hello" << logLineSuffix;
    const std::regex pattern(
        R"(^[1-9][0-9]*-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3} "hello"\n$)");
    EXPECT_TRUE(std::regex_match(stream.str(), pattern)) << stream.str();
}

TEST(LoggingTest, PrefixLeavesZeroFillAndDecimalBase) {
    std::ostringstream stream;
    // Hex is set first so that the 255 below shows the prefix switching back to decimal; left in
    // hex it would print as ff.
    stream << std::hex << logLinePrefix;
    EXPECT_EQ(stream.fill(), '0');
    stream.str("");
    stream << 255;
    EXPECT_EQ(stream.str(), "255");
}

TEST(LoggingTest, LogStreamIsDetachedAtStartup) {
    EXPECT_EQ(std::clog.rdbuf(), nullptr);
    // A stream without a buffer has badbit set, so this insertion writes nothing and does not
    // crash.
    std::clog << "discarded" << std::endl;
    EXPECT_TRUE(std::clog.bad());
}
