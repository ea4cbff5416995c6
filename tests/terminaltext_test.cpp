// Text from the inputs as a terminal is shown it: what is escaped and what
// ordinary text keeps.
#include "terminaltext.h"

#include <gtest/gtest.h>
#include <string>

TEST(TerminalTextTest, EscapesWhatATerminalActsOnAndKeepsTheRest) {
    struct CCase {
        std::string m_Text;
        std::string m_Shown;
        std::string m_Kept = "";
    };
    const CCase cases[] = {
        {"libz-1.2.13.so vs libz.so (old): 12 functions ~!@#$%^&*()", ""},
        {"\x1b]0;title\x07\x1b[2J", "\\x1b]0;title\\x07\\x1b[2J"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"tab\there\r\nline", "tab\\x09here\\x0d\\x0aline"},
        {"tab\there\r\nline", "tab\there\\x0d\nline", "\n\t"},
        {"del\x7f", "del\\x7f"},
        // UTF-8 stays, but for the C1 controls (CSI U+009B acts like ESC [).
        {"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80 \xc2\xa0", ""},
        {"\xc2\x9b"
         "31m \xc2\x80",
         "\\xc2\\x9b31m \\xc2\\x80"},
        // Bytes of no valid sequence, one by one.
        {"caf\xe9", "caf\\xe9"},
        {"\xff\xfe", "\\xff\\xfe"},
        {"cut \xe6\x97", "cut \\xe6\\x97"},
        {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
        {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
    };
    for (const CCase& test : cases) {
        SCOPED_TRACE(test.m_Text);
        const std::string expected = test.m_Shown.empty() ? test.m_Text : test.m_Shown;
        EXPECT_EQ(escapeForTerminal(test.m_Text, test.m_Kept), expected);
    }
}
