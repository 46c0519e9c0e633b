// SPDX-License-Identifier: BSD-2-Clause
// prefix4free-count's questions (--is-member, --range, --up-to) as scripts
// see them: their lines and JSON against the brute force below 2^28, the
// forms a value may take, and every refusal with status 2 and its message.

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "count_app/run_count.hpp"
#include "questions_support.hpp"

namespace {

using count_program::run_count;
using questions_support::brute;
using questions_support::by_definition;

// Asks the count program questions through run_count, which takes the arguments without the
// program's name and hands back exit status, standard output and standard error. Two tables drive
// the parameterized tests: form_cases pairs arguments with the exact output, refusal_cases pairs
// them with the exact error text. The plain tests work out what to expect instead, from
// by_definition for single values, large ones included, and from the brute force for ranges, lists
// and indexes, which is why those stay below 2^28. Outputs are compared as whole text, so a
// changed space or a changed order of lines in the program shows up here.
TEST(CountIsMember, OneLinePerValueForEveryValueBelow2To14AndDeepOnes) {
    std::vector<std::string> args{"--is-member"};
    std::vector<std::uint64_t> values;
    for (std::uint64_t n = 1; n < (1 << 14); ++n) values.push_back(n);
    // Values far past the reach of the brute force: 2^63-1, the largest value accepted, then
    // 2^62+1 (the shift binds before the |), then one in between.
    for (std::uint64_t n : {std::uint64_t(0x7fffffffffffffff), std::uint64_t(1) << 62 | 1, std::uint64_t(1300000000000000007)})
        values.push_back(n);
    for (std::uint64_t n : values) args.push_back(std::to_string(n));
    const count_program::ProgramRun r = run_count(args);
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    // The answers must come in the order of the arguments, so one walk over values pairs each
    // number with its line.
    for (std::uint64_t n : values) {
        std::string line;
        ASSERT_TRUE(std::getline(lines, line)) << n;
        // by_definition supplies the prefix and power for the line. Below 2^14 it must first agree
        // with the brute force, so two independent answers back the small values before the
        // program's text is judged.
        const prefix4free::counter::Membership m = by_definition(n);
        if (n < (1 << 14)) {
            ASSERT_EQ(m.member, brute().member(n)) << n;
        }
        ASSERT_EQ(line, std::to_string(n) + (m.member ? " yes" : " no " + std::to_string(m.prefix) + " " +
                                                                   std::to_string(m.power)));
    }
    // One more successful read would mean the program printed a line for a value nobody asked
    // about.
    std::string rest;
    EXPECT_FALSE(std::getline(lines, rest));
}

// out is the whole standard output, final newlines included; an empty string means that nothing
// may be printed.
struct FormCase {
    const char* name;
    std::vector<std::string> args;
    const char* out;
};

// GoogleTest finds this overload by the argument's type and shows a failing case by its name;
// without it the struct would be dumped as raw bytes.
void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }

class CountQuestionOutput : public testing::TestWithParam<FormCase> {};

TEST_P(CountQuestionOutput, IsAsScriptsReadIt) {
    const count_program::ProgramRun r = run_count(GetParam().args);
    // EXPECT rather than ASSERT, so that a wrong status still lets the output be compared and
    // shown.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, GetParam().out);
}

// A "no" line gives a leading part of n in binary and the fourth power dividing it: 1300 >> 4 is
// 81 = 3^4, and 48 = 3*16 is its own prefix. Sums may pass 2^63-1 on the way, as 2^62+2^62-1 does,
// if the result fits. In 0x1e2 the e is a hexadecimal digit, giving 482, not an exponent. The
// counts hang together: 88 members up to 100, less 1 to 4, leave 84 from 5 on, and member 89 is
// 101.
const FormCase form_cases[] = {
    {"TheIssuesExample", {"--is-member", "1300"}, "1300 no 81 81\n"},
    {"Hexadecimal", {"--is-member", "0x514", "0X11"}, "1300 no 81 81\n17 yes\n"},
    {"PowersWithOffsets", {"--is-member", "2^4+1", "1e3", "2e2-4", "2^5-0", "2^10+2^8-3+0x10"},
     "17 yes\n1000 yes\n196 yes\n32 no 16 16\n1293 no 80 16\n"},
    {"IsMemberJson",
     {"--is-member", "1300", "17", "--format", "json"},
     "[\n  {\"n\": 1300, \"member\": false, \"prefix\": 81, \"power\": 81, \"prime\": 3},\n"
     "  {\"n\": 17, \"member\": true}\n]\n"},
    {"AnyBaseProductsAndWholeExponents",
     {"--is-member", "10^3", "3^4", "3*2^4", "2*3*5^2", "1.5e2", "1.50e1", "0.5e2", "1^99999999999999999999", "0x1e2"},
     "1000 yes\n81 no 81 81\n48 no 48 16\n150 yes\n150 yes\n15 yes\n50 yes\n1 yes\n482 yes\n"},
    {"ProductsBindBeforeSums", {"--nth", "1+3*5"}, "17\n"},
    {"LargestValueByAProduct", {"--is-member", "2^62+2^62-1", "7*2^60+2^60-1"},
     "9223372036854775807 no 18014398509481983 81\n9223372036854775807 no 18014398509481983 81\n"},
    {"RangeOfALevel", {"--range", "2^27", "2^28-1"}, "44435370\n"},
    {"RangeJson", {"--range", "5", "1e2", "--format=json"}, "{\"from\": 5, \"to\": 100, \"count\": 84}\n"},
    {"UpTo", {"--up-to", "2^28-1", "--threads", "2"}, "93196295\n"},
    {"UpToJson", {"--format", "json", "--up-to", "100"}, "{\"from\": 1, \"to\": 100, \"count\": 88}\n"},
    {"Values", {"--values", "12", "20"}, "12\n13\n14\n15\n17\n18\n19\n20\n"},
    {"ValuesAsABfile", {"--values", "14", "0x12", "--format", "bfile"}, "14 14\n15 15\n16 17\n17 18\n"},
    {"ValuesJson", {"--values", "15", "17", "--format", "json"}, "{\"from\": 15, \"to\": 17, \"values\": [15, 17]}\n"},
    {"NoValues", {"--values", "2^20", "2^20+99"}, ""},
    {"Nth", {"--nth", "16"}, "17\n"},
    {"NthJson", {"--nth", "89", "--format", "json"}, "{\"n\": 89, \"value\": 101}\n"},
};

// The name becomes part of the test's name, so GoogleTest needs it unique in the table and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, CountQuestionOutput, testing::ValuesIn(form_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The program's range counts against the brute force, both ends at and
// around powers of two, across levels and inside one block.
TEST(CountRange, AgreesWithTheBruteForce) {
    // {16, 16} holds no member and must print 0. The last bounds reach 2^28-2, still within the
    // brute force, and 0x9abcd00 to 0x9abcd3f are 64 neighbouring values.
    const std::uint64_t ranges[][2] = {{1, 1},           {16, 16},         {1, 1 << 20},         {(1 << 13) - 1, (1 << 22) + 1},
                                       {(1 << 27) + 1, (1 << 28) - 2}, {0x9abcd00, 0x9abcd3f}, {123456, 98765432}};
    for (const auto& range : ranges) {
        // Naming the kernel fixes which one counts, instead of leaving the choice to the program.
        const count_program::ProgramRun r =
            run_count({"--range", std::to_string(range[0]), std::to_string(range[1]), "--kernel", "portable"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, std::to_string(brute().range(range[0], range[1])) + "\n") << range[0] << ".." << range[1];
    }
}

// The program's values and b-file against the brute force, and the n-th
// member's index by the range count.
TEST(CountValues, AreTheBruteForcesAndTheBfileNumbersThem) {
    // Both ends lie just above a power of two, where the leading bits 10000 make 16 a prefix and
    // so rule out membership. The list must therefore start later than a, and stop before 2^23
    // although b is past it.
    const std::uint64_t a = (1 << 22) + 12345, b = (1 << 23) + 999;
    const count_program::ProgramRun r = run_count({"--values", std::to_string(a), std::to_string(b), "--format", "bfile"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string want;
    // Members below a are numbered first, so the first one listed gets this count plus one. From
    // 14 on, for example, 13 members come before and the first line is "14 14"; 16 is skipped
    // without using up a number, so 17 gets 16.
    std::uint64_t index = brute().up_to(a - 1);
    for (std::uint64_t v = a; v <= b; ++v)
        if (brute().member(v)) want += std::to_string(++index) + " " + std::to_string(v) + "\n";
    EXPECT_EQ(r.out, want);
    // 93196295 is the number of members up to 2^28-1, so its answer is the last member the brute
    // force can confirm.
    for (std::uint64_t n : {std::uint64_t(1), std::uint64_t(100000), std::uint64_t(93196295)}) {
        const count_program::ProgramRun nth = run_count({"--nth", std::to_string(n)});
        ASSERT_EQ(nth.status, 0) << nth.err;
        const std::uint64_t v = std::stoull(nth.out);
        // Both checks are needed: the count up to 16 is the same 15 as up to 15, so the index
        // alone would also accept a non-member that follows the right answer.
        EXPECT_TRUE(brute().member(v));
        EXPECT_EQ(brute().up_to(v), n);
    }
}

// message leaves out the program's name in front and the newline at the end, which the test adds;
// the rest must match to the letter.
struct RefusalCase {
    const char* name;
    std::vector<std::string> args;
    const char* message;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class CountQuestionRefusals : public testing::TestWithParam<RefusalCase> {};

TEST_P(CountQuestionRefusals, ExitWithStatus2AndOneLine) {
    const count_program::ProgramRun r = run_count(GetParam().args);
    EXPECT_EQ(r.status, 2);
    // A refusal must come before any answer is printed, even when an earlier value was good, as
    // with 5 followed by 2^63.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string("prefix4free-count: ") + GetParam().message + "\n");
}

// Macros, because the table joins them to the quoted argument as adjacent string literals, which a
// const char* would not allow. Both texts start with the space that follows the closing quote.
#define VALUE_FORMS \
    " is not a value from 1 to 2^63-1 (a decimal, 0x hexadecimal, B^K, MeK such as 1.5e9, or sums and products of " \
    "them with +, - and *)"
#define TOO_LARGE " is above 2^63-1, the largest value"

// Which message applies depends on the steps, not just the result. 3-4+2 would end at 1 but passes
// below zero, and 2*1.25e1 would be 25 but has the factor 12.5, so both are refused. 3*0*2^99 is
// zero and so not "above" the limit, while 2^64-1+1-5 steps onto 2^64, which 64 bits cannot hold.
// Messages quote a value as it was typed: "A 9 is above B 2^3".
const RefusalCase refusal_cases[] = {
    {"Zero", {"--is-member", "0"}, "--is-member: '0'" VALUE_FORMS},
    {"ZeroByAProduct", {"--is-member", "3*0*2^99"}, "--is-member: '3*0*2^99'" VALUE_FORMS},
    {"Negative", {"--is-member", "-1"}, "--is-member: '-1'" VALUE_FORMS},
    {"TwoTo63", {"--is-member", "5", "2^63"}, "--is-member: '2^63'" TOO_LARGE},
    {"PastSixtyFourBitsByAnExponent", {"--up-to", "1e20"}, "--up-to: '1e20'" TOO_LARGE},
    {"PastSixtyFourBitsByAProduct", {"--nth", "2^32*2^32"}, "--nth: '2^32*2^32'" TOO_LARGE},
    {"PastSixtyFourBitsByASum", {"--nth", "2^64-1+1-5"}, "--nth: '2^64-1+1-5'" TOO_LARGE},
    {"PastSixtyFourBitsInDigits", {"--nth", "18446744073709551616"}, "--nth: '18446744073709551616'" TOO_LARGE},
    {"PastSixtyFourBitsInHexadecimal", {"--nth", "0x10000000000000000"}, "--nth: '0x10000000000000000'" TOO_LARGE},
    {"NotWhole", {"--nth", "1.5e0"}, "--nth: '1.5e0' is not a whole number"},
    {"NotWholeInAProduct", {"--nth", "2*1.25e1"}, "--nth: '2*1.25e1' is not a whole number"},
    {"FractionWithoutExponent", {"--nth", "1.5"}, "--nth: '1.5'" VALUE_FORMS},
    {"Malformed", {"--range", "1", "12x"}, "--range: '12x'" VALUE_FORMS},
    {"EmptyFactor", {"--range", "1", "2**3"}, "--range: '2**3'" VALUE_FORMS},
    {"HexadecimalBase", {"--is-member", "0x2^4"}, "--is-member: '0x2^4'" VALUE_FORMS},
    {"OffsetBelowOne", {"--is-member", "2^3-8"}, "--is-member: '2^3-8'" VALUE_FORMS},
    {"BelowZeroOnTheWay", {"--is-member", "3-4+2"}, "--is-member: '3-4+2'" VALUE_FORMS},
    {"Signed", {"--is-member", "+5"}, "--is-member: '+5'" VALUE_FORMS},
    {"NoValue", {"--is-member"}, "--is-member needs at least one value"},
    {"RangeOfNone", {"--range"}, "--range needs two values, A and B"},
    {"RangeOfOne", {"--range", "5"}, "--range needs two values, A and B, not only '5'"},
    {"ValuesOfThree", {"--values", "1", "5", "extra"}, "unexpected argument 'extra' (--values takes two values, A and B)"},
    {"NthNegative", {"--nth", "-1"}, "--nth: '-1'" VALUE_FORMS},
    {"RangeBackwards", {"--range", "9", "2^3"}, "--range: A 9 is above B 2^3"},
    {"UpToTwice", {"--up-to", "5", "6"}, "unexpected argument '6' (see --help)"},
    {"RangeWithLevels",
     {"--range", "1", "5", "--levels", "9"},
     "--levels does not go with --range, which takes only --threads, --shard, --kernel, --checkpoint, --checkpoint-every, --progress, --format, --windows and --counts (see --help)"},
    {"UpToWithLevels",
     {"--levels", "9", "--up-to", "5"},
     "--levels does not go with --up-to, which takes only --threads, --shard, --kernel, --checkpoint, --checkpoint-every, --progress, --format and --counts (see --help)"},
    {"NthWithShard",
     {"--nth", "5", "--shard", "0/2"},
     "--shard does not go with --nth, which takes only --threads, --kernel, --checkpoint, --checkpoint-every, --progress, --format and --counts (see --help)"},
    {"RangeEveryWithoutCheckpoint",
     {"--range", "1", "5", "--checkpoint-every", "5"},
     "--checkpoint-every needs --checkpoint"},
    {"RangeShardWithFormat",
     {"--range", "1", "5", "--shard", "0/2", "--format", "json"},
     "--format does not go with --shard, which prints a partial result; give it to --merge"},
    {"IsMemberWithThreads",
     {"--is-member", "5", "--threads", "2"},
     "--threads does not go with --is-member, which takes only --format (see --help)"},
    {"RangeAsATable", {"--range", "1", "5", "--format", "table"}, "--format: --range prints report or json"},
    {"NthAsABfile", {"--nth", "5", "--format", "bfile"}, "--format: --nth prints report or json"},
    {"NthZero", {"--nth", "0"}, "--nth: '0'" VALUE_FORMS},
    {"ValuesBackwards", {"--values", "9", "3"}, "--values: A 9 is above B 3"},
    {"ValuesWithShard",
     {"--values", "1", "9", "--shard", "0/2"},
     "--shard does not go with --values, which takes only --threads, --kernel, --checkpoint, --checkpoint-every, --progress, --format and --counts (see --help)"},
    {"TwoQuestions", {"--range", "1", "5", "--is-member", "3"}, "--range does not go with --is-member (see --help)"},
    {"AMergeAndAQuestion", {"--merge", "x", "--up-to", "3"}, "--merge does not go with --up-to (see --help)"},
};

INSTANTIATE_TEST_SUITE_P(Cases, CountQuestionRefusals, testing::ValuesIn(refusal_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
