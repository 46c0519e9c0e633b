// SPDX-License-Identifier: BSD-2-Clause
// The command line's one table of options against what users read: every
// row in --help and in the manual page, and nothing in either that the
// table lacks.

#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <initializer_list>
#include <set>
#include <sstream>
#include <string>

#include "count_app/command_line.hpp"
#include "count_app/run_count.hpp"

using namespace prefix4free::counter;
using namespace prefix4free::count_app;

namespace {

std::string manual_page() {
    std::ifstream in(std::string(PREFIX4FREE_SOURCE_DIR) + "/doc/prefix4free-count.1");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// "--checkpoint-every" as the manual page's roff writes it.
std::string in_roff(const std::string& name) {
    std::string out;
    for (char c : name) out += c == '-' ? std::string("\\-") : std::string(1, c);
    return out;
}

// The options a line names: words of letters and '-' that start with '-',
// each after the line's start, a blank or a comma; roff's "\-" read as "-".
std::set<std::string> options_in(std::string line) {
    for (std::size_t at = line.find("\\-"); at != std::string::npos; at = line.find("\\-", at)) line.erase(at, 1);
    std::set<std::string> names;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] != '-' || (i > 0 && line[i - 1] != ' ' && line[i - 1] != ',')) continue;
        std::size_t end = i;
        while (end < line.size() && (line[end] == '-' || (line[end] >= 'a' && line[end] <= 'z'))) ++end;
        if (end > i + 1 && line[end - 1] != '-') names.insert(line.substr(i, end - i));
        i = end;
    }
    return names;
}

// The options of the lines of text that start with one of starts.
std::set<std::string> listed_options(const std::string& text, std::initializer_list<const char*> starts) {
    std::set<std::string> names;
    std::istringstream lines(text);
    for (std::string l; std::getline(lines, l);)
        for (const char* start : starts)
            if (l.rfind(start, 0) == 0) names.merge(options_in(l));
    return names;
}

std::set<std::string> table_names() {
    std::set<std::string> names;
    for (const OptionRow& row : option_table()) {
        names.insert(row.name);
        if (row.alias) names.insert(row.alias);
    }
    return names;
}

TEST(CountOptionTable, HelpListsEveryRowAndNothingElse) {
    const count_program::ProgramRun help = count_program::run_count({"--help"});
    ASSERT_EQ(help.status, 0);
    for (const OptionRow& row : option_table()) {
        std::string label = row.alias ? std::string(row.alias) + ", " + row.name : std::string(row.name);
        if (row.value_name) label += std::string(" ") + row.value_name;
        EXPECT_NE(help.out.find("\n  " + label + (label.size() <= 14 ? " " : "\n")), std::string::npos) << label;
    }
    EXPECT_EQ(listed_options(help.out, {"  -"}), table_names());
}

TEST(CountOptionTable, TheManualPageDocumentsEveryRowAndNothingElse) {
    const std::string page = manual_page();
    ASSERT_FALSE(page.empty());
    for (const OptionRow& row : option_table()) {
        std::string entry = in_roff(row.name);
        if (row.value_name) {
            std::string value = row.value_name;
            value.erase(value.find_last_not_of('.') + 1);
            // A value of two words ("A B") keeps them together by roff's unbreakable space.
            for (std::size_t at = value.find(' '); at != std::string::npos; at = value.find(' ', at + 2))
                value.replace(at, 1, "\\ ");
            entry += " \" \" \\fI" + value + "\\fR";
        }
        const bool alone = page.find("\n.B " + entry + "\n") != std::string::npos;
        const bool with_others = page.find("\n.BR " + entry) != std::string::npos;
        EXPECT_TRUE(alone || with_others) << row.name << " (" << entry << ")";
    }
    const std::size_t options = page.find(".SH OPTIONS"), after = page.find("\n.SH ", options + 1);
    ASSERT_NE(options, std::string::npos);
    EXPECT_EQ(listed_options(page.substr(options, after - options), {".B \\-", ".BR \\-"}), table_names());
}

// Each row's value rule: none takes "=value", a required one its value from
// "=" or the next argument, --merge's and --verify's "=FILE" a file.
struct ValueCase {
    const char* name;
    std::vector<std::string> args;
    const char* message;  // empty: taken
};

void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.name; }

class CountOptionValues : public testing::TestWithParam<ValueCase> {};

TEST_P(CountOptionValues, FollowTheirRowsRule) {
    const ValueCase& c = GetParam();
    const count_program::ProgramRun r = count_program::run_count(c.args);
    if (*c.message == 0) {
        EXPECT_NE(r.status, 2) << r.err;
    } else {
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(r.err, std::string("prefix4free-count: ") + c.message + "\n");
    }
}

const ValueCase value_cases[] = {
    {"LevelsWithEquals", {"--levels=9"}, ""},
    {"LevelsWithoutItsValue", {"--levels"}, "--levels needs a value"},
    {"DoubleCheckWithAValue", {"--levels", "9", "--double-check=yes"}, "--double-check takes no value"},
    {"HelpWithAValue", {"--help=x"}, "--help takes no value (see --help)"},
    {"VersionWithAValue", {"--levels", "9", "--version=2"}, "--version takes no value (see --help)"},
    {"MergeFileAfterEquals", {"--merge=none-such"}, "none-such: cannot open: No such file or directory"},
    {"GivenTwice", {"--levels", "9", "--levels", "10"}, "--levels given twice (see --help)"},
};

INSTANTIATE_TEST_SUITE_P(Cases, CountOptionValues, testing::ValuesIn(value_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
