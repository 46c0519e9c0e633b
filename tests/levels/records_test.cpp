// SPDX-License-Identifier: BSD-2-Clause
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/failure.hpp"
#include "levels/level_files.hpp"
#include "levels/records.hpp"
#include "test_support.hpp"

using namespace prefix4free;
using namespace prefix4free::levels;

using namespace testing_support;

namespace {

// Checks the text form of level files, from single records up to whole files. Values go through
// the formatters and are held against literal text or a byte-at-a-time reference, then go back
// through the parsers and must come out unchanged. The reader tests write a text to a scratch file
// and compare what the reader hands out in pieces with one parse of the same text. The writer
// tests go the other way and compare the file's bytes with records joined in memory. Random inputs
// come from fixed seeds, so a failure repeats.
std::string record(Int128 v) {
    char buf[record_max_bytes];
    return std::string(buf, format_record(buf, v));
}

// v starts at -999, a value that no accepted row of the table below expects, so a parse that
// reports success without storing a result shows up as a wrong value.
Int128 parse(const std::string& line, bool& ok) {
    Int128 v = -999;
    ok = parse_line(line.data(), line.data() + line.size(), v);
    return v;
}

// The shift is done on the unsigned type, where it brings a zero into the top bit: 128 ones become
// 127 ones, which is 2^127 - 1.
Int128 int128_max() { return Int128(~UInt128(0) >> 1); }

// Gives the bare decimal text without padding or line feed. The tests compare and print wide
// values in this form. The string is built from the returned length, so buf needs no terminating
// NUL.
std::string digits(Int128 v) {
    char buf[int128_max_chars];
    return std::string(buf, format_int128(buf, v));
}

}  // namespace

// Text of up to ten characters, sign included, is right-aligned in the field; longer text widens
// the record instead of being cut. So -123456789 just fills the field, while -1234567890 takes
// eleven characters before the line feed.
TEST(FormatRecord, FieldOfTenAndWideValues) {
    struct Case {
        Int128 value;
        const char* text;
    } cases[] = {
        {1, "         1\n"},
        {0, "         0\n"},
        {42, "        42\n"},
        {1234567890, "1234567890\n"},
        {9999999999LL, "9999999999\n"},
        {10000000000LL, "10000000000\n"},
        {17179869183LL, "17179869183\n"},
        {9223372036854775807LL, "9223372036854775807\n"},
        {-5, "        -5\n"},
        {-123456789, "-123456789\n"},
        {-1234567890, "-1234567890\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(record(c.value), c.text) << digits(c.value);
    EXPECT_EQ(record(int128_max()), digits(int128_max()) + "\n");
    // The lowest value is -2^127, whose magnitude has no positive Int128, so a formatter that
    // simply negated its argument would overflow here.
    EXPECT_EQ(record(-int128_max() - 1), "-170141183460469231731687303715884105728\n");
}

// The first ten characters are the field, and blanks inside it are skipped. " 2345678901" has the
// field " 234567890", so its last 1 is dropped and 234567890 is read. "12345678901" has ten digits
// and no blank in the field, so the digit after it still counts.
TEST(ParseLine, RulesOfTheField) {
    struct Case {
        const char* line;
        bool ok;
        // Compared just for accepted lines; the 0 in refused rows is a filler.
        long long value;
    } cases[] = {
        {"        42", true, 42},
        {"42", true, 42},
        {" 4 2      ", true, 42},
        {"4 2", true, 42},
        {"        42 and any further text", true, 42},
        {"        42**********", true, 42},
        {"", true, 0},
        {"          ", true, 0},
        {"   ", true, 0},
        {"+42", true, 42},
        {"-42", true, -42},
        {"  -  4 2  ", true, -42},
        {"-", true, 0},
        {"**********", false, 0},
        {"*", false, 0},
        {"4-2", false, 0},
        {"42+", false, 0},
        {"+-4", false, 0},
        {"--4", false, 0},
        {"abc", false, 0},
        {"\t42", false, 0},
        {"42\r", false, 0},
        {"         4\r", true, 4},       // the carriage return is past the field
        {"0000000042", true, 42},
        // A field full of digits continues with the digits that follow it.
        {"12345678901", true, 12345678901LL},
        {"17179869183", true, 17179869183LL},
        {"9223372036854775807", true, 9223372036854775807LL},
        {"1234567890x99", true, 1234567890},
        {"1234567890 5", true, 1234567890},
        {"-1234567890", true, -1234567890},
        {"+123456789012", true, 123456789012LL},
        {"-1234567890123", true, -1234567890123LL},
        // A blank in the field: what follows the tenth character is ignored.
        {" 2345678901", true, 234567890},
        {"1 345678901", true, 134567890},
        {"123456789*1", false, 0},
    };
    for (const Case& c : cases) {
        bool ok;
        Int128 v = parse(c.line, ok);
        EXPECT_EQ(ok, c.ok) << '"' << c.line << '"';
        if (c.ok && ok) {
            EXPECT_EQ(v, Int128(c.value)) << '"' << c.line << '"';
        }
    }
}

TEST(ParseLine, NulAndOtherControlBytesEndTheInput) {
    // The lengths are given explicitly because a string built from a bare literal would stop at
    // the first NUL and lose the byte under test.
    for (std::string line : {std::string("    \0   42", 10), std::string("\0", 1), std::string("4\x7f", 2)}) {
        bool ok;
        parse(line, ok);
        EXPECT_FALSE(ok);
    }
}

TEST(ParseLine, WideValuesUpToTheDigitLimit) {
    // All nines is the largest value with the permitted number of digits, so this also shows that
    // such a value fits in Int128 without overflow.
    std::string longest(config::record_max_digits, '9');
    bool ok;
    Int128 v = parse(longest, ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(digits(v), longest);
    parse(longest + "9", ok);
    EXPECT_FALSE(ok) << "one digit more than the limit";
    // The sign does not count against the digit limit, and the x after the last digit ends the
    // number without making the line invalid.
    v = parse("-" + std::string(config::record_max_digits, '7') + "x", ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(digits(v), "-" + std::string(config::record_max_digits, '7'));
    // Cutting a line after its significant bytes changes nothing.
    for (std::string line : {longest + "123", longest + "x", "1234567890" + std::string(100, '5')}) {
        bool full_ok, cut_ok;
        Int128 full = parse(line, full_ok);
        // The cut must agree on refusal too. The line with three digits over the limit has to keep
        // at least one of them after cutting, or the shortened line would be accepted. A line
        // shorter than the cut is passed whole.
        Int128 cut = parse(line.substr(0, config::record_significant_bytes), cut_ok);
        EXPECT_EQ(full_ok, cut_ok) << line;
        if (full_ok) {
            EXPECT_EQ(full, cut) << line;
        }
    }
}

TEST(Records, EveryWrittenValueReadsBackAsItself) {
    std::mt19937_64 rng(20261221);
    std::vector<Int128> values = {0, 1, 9, 10, 999999999, 1000000000, 9999999999LL, 10000000000LL,
                                  -1, -999999999, -1000000000, -9999999999LL};
    for (int bits = 1; bits < 120; ++bits)
        for (int i = 0; i < 20; ++i) {
            // Two 64-bit draws fill the 128 bits. The top bit may be set at this point; the mask
            // on the next line clears it, so v is not negative when it is negated below.
            Int128 v = Int128(rng()) << 64 | Int128(rng());
            // Keeps the low bits: with bits = 3 the mask is 7 and v lies in 0..7. The widest mask
            // has 119 bits, which is at most 36 decimal digits.
            v &= (Int128(1) << bits) - 1;
            values.push_back(v);
            values.push_back(-v);
        }
    for (Int128 v : values) {
        std::string r = record(v);
        ASSERT_EQ(r.back(), '\n');
        bool ok;
        // parse_line takes a line without its line feed, so the last byte is dropped after the
        // check above has shown what it is.
        Int128 back = parse(r.substr(0, r.size() - 1), ok);
        ASSERT_TRUE(ok) << r;
        EXPECT_EQ(back, v) << r;
    }
}

// The fast paths of narrow records (below 10^10) build and read eight
// characters as one word. Their results must be the text that the rules say,
// byte for byte, on any processor: here they are held against references
// that handle one byte at a time and so cannot depend on the byte order.
namespace {

// The narrow record of v, one character at a time from the right.
std::string reference_record(std::uint64_t v) {
    std::string r(config::record_field, ' ');
    r += '\n';
    // Digits are placed from the last column of the field leftwards: 42 puts 2 in the last column
    // and 4 in the one before. v must not have more digits than the field has columns, or the
    // index would run off the left end.
    int at = config::record_field - 1;
    // The body runs once even for zero, which therefore gets its single digit 0 and not a blank
    // field.
    do {
        r[std::size_t(at--)] = char('0' + v % 10);
        v /= 10;
    } while (v != 0);
    return r;
}

// The lines of text by the general rules of parse_line (which reads a
// character at a time), without the plain-record path of parse_lines.
bool reference_lines(const std::string& text, std::vector<Int128>& out) {
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t nl = text.find('\n', at);
        // A last line without a line feed runs to the end of the text. A line feed at the very end
        // starts no further line, so "\n" is one empty line and not two.
        const std::size_t end = nl == std::string::npos ? text.size() : nl;
        Int128 v;
        if (!parse_line(text.data() + at, text.data() + end, v)) return false;
        out.push_back(v);
        at = nl == std::string::npos ? end : nl + 1;
    }
    return true;
}

// n = 0 gives 1. The largest exponent used here is the field width, far below the point where 64
// bits overflow.
std::uint64_t power_of_ten(int n) {
    std::uint64_t p = 1;
    while (n-- > 0) p *= 10;
    return p;
}

// Values of a given number of digits: both ends, all of them where there
// are few, else a sample that meets every pair of digits in every place.
class NarrowRecordsOfWidth : public ::testing::TestWithParam<int> {
protected:
    std::vector<std::uint64_t> sample() const {
        const int digits = GetParam();
        // One digit is a special case because 10^0 is 1 and would leave out zero. For three digits
        // the range is 100 to 999.
        const std::uint64_t low = digits == 1 ? 0 : power_of_ten(digits - 1), high = power_of_ten(digits) - 1;
        std::vector<std::uint64_t> v = {low, low + 1, high - 1, high};
        // Widths of one to four digits are listed in full, four digits being 9000 values; five
        // digits already have 90000 and are sampled. The ends put in first come up again in the
        // full list, which does no harm since results are compared by position.
        if (high - low < 20000) {
            for (std::uint64_t x = low; x <= high; ++x) v.push_back(x);
        } else {
            // Seeding with the width gives each width its own sample, the same on every run.
            std::mt19937_64 rng{std::uint64_t(digits)};
            for (int i = 0; i < 20000; ++i) v.push_back(low + rng() % (high - low + 1));
        }
        return v;
    }
};

// Records with every byte value in one position, alone and beside a few
// telling characters in every other position (the line feed included).
class PlainRecordByte : public ::testing::TestWithParam<int> {
protected:
    static std::vector<std::string> variants() {
        const std::size_t at = std::size_t(GetParam());
        // The list form keeps the NUL, at which a string literal would end. Slash and colon are
        // the neighbours of 0 and 9 in ASCII, where a digit test that is off by one shows, and the
        // last two characters have the top bit set.
        const std::string telling = {' ', '0', '9', '/', ':', '+', '-', '\n', '\0', char(0x80), char(0xff)};
        std::vector<std::string> texts;
        // Numbers of one, five, eight, nine and ten digits, so that the changed position falls now
        // on padding and now on a digit.
        for (std::uint64_t v : {7ULL, 90210ULL, 12345678ULL, 123456789ULL, 9876543210ULL}) {
            for (int byte = 0; byte < 256; ++byte) {
                std::string line = reference_record(v);
                // The position may be that of the line feed itself. Replacing it leaves a text
                // with no line ending, while a line feed placed inside the field splits the record
                // in two.
                line[at] = char(byte);
                texts.push_back(line);
                for (std::size_t other = 0; other < line.size(); ++other) {
                    if (other == at) continue;
                    for (char c : telling) {
                        // A fresh copy of line is changed each time, so a text never differs from
                        // the record in more than the two chosen positions.
                        texts.push_back(line);
                        texts.back()[other] = c;
                    }
                }
            }
        }
        return texts;
    }
};

}  // namespace

// Each value is checked alone through format_narrow_record, then the whole sample goes through
// format_records and parse_lines as one batch. The batch steps can catch a record that is right by
// itself but put in the wrong place.
TEST_P(NarrowRecordsOfWidth, AreTheTextByteForByteAndReadBack) {
    const std::vector<std::uint64_t> values = sample();
    std::vector<Int128> wide;
    std::string expected;
    for (std::uint64_t v : values) {
        const std::string reference = reference_record(v);
        char buf[record_max_bytes];
        ASSERT_EQ(std::string(buf, format_narrow_record(buf, v)), reference) << v;
        wide.push_back(Int128(v));
        expected += reference;
    }
    std::vector<char> batch;
    format_records(wide.data(), wide.size(), batch);
    // Compared inside ASSERT_TRUE so that a mismatch does not print two texts of thousands of
    // records.
    ASSERT_TRUE(std::string(batch.begin(), batch.end()) == expected) << "format_records";
    std::vector<Int128> back;
    ASSERT_TRUE(parse_lines(expected.data(), expected.data() + expected.size(), back));
    // The sizes must agree before the loop, which indexes back by the positions of values.
    ASSERT_EQ(back.size(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i) ASSERT_EQ(back[i], Int128(values[i])) << values[i];
}

// Range leaves out its end, hence the + 1: the widths run from one digit to a full field.
INSTANTIATE_TEST_SUITE_P(Records, NarrowRecordsOfWidth, ::testing::Range(1, config::record_field + 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "Digits" + std::to_string(info.param);
                         });

// parse_lines reads what the general rules read, accepting and refusing
// alike.
TEST_P(PlainRecordByte, ReadsAsTheGeneralRulesSay) {
    for (const std::string& text : variants()) {
        std::vector<Int128> fast, reference;
        const bool fast_ok = parse_lines(text.data(), text.data() + text.size(), fast);
        const bool reference_ok = reference_lines(text, reference);
        ASSERT_EQ(fast_ok, reference_ok) << testing::PrintToString(text);
        // Checked for refused texts as well: parse_lines must hand over the same values from the
        // lines before the bad one.
        ASSERT_EQ(fast, reference) << testing::PrintToString(text);
    }
}

// The positions cover the whole record, from the first column of the field to the line feed, which
// stands at index record_field.
INSTANTIATE_TEST_SUITE_P(Records, PlainRecordByte, ::testing::Range(0, config::record_bytes),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == config::record_field ? std::string("LineFeed")
                                                                       : "Byte" + std::to_string(info.param);
                         });

// Reading a file through the chunked reader gives exactly what parsing the
// whole text at once gives, wherever the chunk boundaries fall.
class LevelReaderTest : public ::testing::Test {
protected:
    // The result of parse_lines is not looked at, because a refused line is a legitimate end of
    // input and the values before it are the answer wanted.
    std::vector<Int128> read_whole(const std::string& text) {
        std::vector<Int128> v;
        parse_lines(text.data(), text.data() + text.size(), v);
        return v;
    }
    // Stops at the end of the file or at the first refused line, whichever comes first, which is
    // where read_whole stops too. The file is rewritten on each call, so calls within one test do
    // not affect each other.
    std::vector<Int128> read_chunked(const std::string& text, std::size_t chunk) {
        write_file(dir / "prev.txt", text);
        LevelReader in(dir / "prev.txt", "reading", chunk);
        std::vector<Int128> v;
        const char* b;
        const char* e;
        while (in.next(b, e))
            if (!parse_lines(b, e, v)) break;
        in.close();
        return v;
    }
    // GoogleTest builds a new fixture for each test, so every test starts with an empty directory.
    ScratchDir dir;
};

TEST_F(LevelReaderTest, ChunkBoundariesAndLongLines) {
    std::mt19937 rng(7);
    std::string text;
    for (int i = 0; i < 3000; ++i) {
        switch (rng() % 8) {
            case 0: text += "        42 trailing text that is ignored\n"; break;
            case 1: text += "12345678901234\n"; break;
            case 2: text += "\n"; break;
            // Lines of up to 309 characters are many times longer than the small chunks below, so
            // one ignored tail spans several of them.
            case 3: text += "         7" + std::string(rng() % 300, 'x') + "\n"; break;
            case 4: text += "1234567890" + std::string(rng() % 27, '3') + "\n"; break;
            default: text += record(Int128(rng() % 100000)); break;
        }
    }
    text += "1234567890" + std::string(200, '1') + "\n";  // too many digits: ends the input
    // Stands behind the refused line and must not be read; a reader that loses its place in the
    // long line would add a 5.
    text += "         5\n";
    const std::vector<Int128> whole = read_whole(text);
    // Guards the comparison itself: had an earlier line been refused by mistake, both sides could
    // agree on a short list.
    ASSERT_GT(whole.size(), 2000u);
    // A chunk of one byte puts a boundary inside each line, while the largest chunk holds many
    // lines at once.
    for (std::size_t chunk : {1, 2, 7, 11, 37, 38, 39, 64, 1000, 65536})
        EXPECT_EQ(read_chunked(text, chunk), whole) << "chunk " << chunk;
}

TEST_F(LevelReaderTest, ParallelReadsGiveTheSameValues) {
    // Files of a few parallel parts, ending inside a part and on its edge.
    std::mt19937 rng(5);
    std::string body;
    while (body.size() < 3 * config::parallel_read_bytes + 12345)
        body += rng() % 50 == 0 ? "1234567890" + std::string(rng() % 20, '7') + "\n" : record(Int128(rng()));
    // The last size leaves a single byte after two whole parts.
    for (std::size_t size : {body.size(), 4 * config::parallel_read_bytes, 2 * config::parallel_read_bytes + 1}) {
        std::string text = body.substr(0, std::min(size, body.size()));
        write_file(dir / "prev.txt", text);
        LevelReader in(dir / "prev.txt", "reading", 2 * config::parallel_read_bytes + 100);
        // Runs f once for each index from 0 to count - 1, each on its own thread, and returns when
        // they have finished. The joins are required, since destroying a running std::thread ends
        // the program.
        in.read_in_parallel([](std::size_t count, const std::function<void(std::size_t)>& f) {
            std::vector<std::thread> threads;
            for (std::size_t i = 0; i < count; ++i) threads.emplace_back(f, i);
            for (std::thread& t : threads) t.join();
        });
        std::vector<Int128> v;
        const char* b;
        const char* e;
        while (in.next(b, e)) parse_lines(b, e, v);
        EXPECT_EQ(v, read_whole(text)) << size;
        // The count is in bytes of the file, and must be complete once next has returned false.
        EXPECT_EQ(in.bytes_read(), text.size());
    }
}

// An empty file holds no value, while a lone line feed is one empty line and reads as 0. In the
// last case the 3 behind the refused line is not reached.
TEST_F(LevelReaderTest, FileEndsWithoutLineFeedOrIsEmpty) {
    EXPECT_EQ(read_chunked("         1\n         2", 4), (std::vector<Int128>{1, 2}));
    EXPECT_EQ(read_chunked("17179869183", 3), (std::vector<Int128>{17179869183LL}));
    EXPECT_EQ(read_chunked("", 16), std::vector<Int128>{});
    EXPECT_EQ(read_chunked("\n", 16), std::vector<Int128>{0});
    EXPECT_EQ(read_chunked("         1\n**********\n         3\n", 5), std::vector<Int128>{1});
}

TEST_F(LevelReaderTest, MissingFileIsCreatedEmptyAndDirectoryIsRefused) {
    {
        // The inner block ends the reader's life before the file is examined.
        LevelReader in(dir / "prev.txt", "reading");
        const char* b;
        const char* e;
        EXPECT_FALSE(in.next(b, e));
    }
    struct stat st;
    ASSERT_EQ(::stat((dir / "prev.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);
    try {
        LevelReader in(dir / "sub", "reading");
        FAIL() << "a directory was opened as a level file";
    } catch (const Failure& f) {
        EXPECT_EQ(f.status(), exit_file_error);
        EXPECT_NE(std::string(f.what()).find("sub"), std::string::npos);
    }
}

TEST_F(LevelReaderTest, ReadOnlyFileIsStillRead) {
    write_file(dir / "prev.txt", "         9\n");
    // Without any write permission, a reader that asked for write access would fail here, unless
    // the test runs as root.
    ASSERT_EQ(::chmod((dir / "prev.txt").c_str(), 0444), 0);
    LevelReader in(dir / "prev.txt", "reading");
    const char* b;
    const char* e;
    ASSERT_TRUE(in.next(b, e));
    // next hands out raw bytes, line feed included; parsing is left to the caller.
    EXPECT_EQ(std::string(b, e), "         9\n");
}

// Reading through a symbolic link is reading; a link that leads nowhere is
// refused, and no file is made behind it.
TEST_F(LevelReaderTest, ReadsThroughALinkAndMakesNothingBehindADanglingOne) {
    ScratchDir outside;
    write_file(outside / "level.txt", "         5\n");
    ASSERT_EQ(::symlink((outside / "level.txt").c_str(), (dir / "prev.txt").c_str()), 0);
    {
        LevelReader in(dir / "prev.txt", "reading");
        const char* b;
        const char* e;
        ASSERT_TRUE(in.next(b, e));
        EXPECT_EQ(std::string(b, e), "         5\n");
    }
    ASSERT_EQ(::symlink((outside / "missing.txt").c_str(), (dir / "array.txt").c_str()), 0);
    try {
        LevelReader in(dir / "array.txt", "reading");
        FAIL() << "a link to a missing file was opened";
    } catch (const Failure& f) {
        EXPECT_EQ(f.status(), exit_file_error);
        EXPECT_NE(std::string(f.what()).find("a symbolic link that leads nowhere"), std::string::npos) << f.what();
    }
    EXPECT_EQ(::access((outside / "missing.txt").c_str(), F_OK), -1) << "a file was made behind the link";
}

// The writer gives the same bytes with direct and with buffered writes, for
// any block size, with flushes anywhere, over a file that held more before.
TEST(LevelWriter, SameBytesWhateverTheWritePath) {
    std::vector<Int128> values;
    std::string expected;
    std::mt19937_64 rng(3);
    for (int i = 0; i < 20000; ++i) {
        // One value in 97 may have up to 44 bits, hence up to 14 digits, and the others stay below
        // 10^10. Mixed record lengths keep the blocks from lining up with whole records.
        Int128 v = i % 97 == 0 ? Int128(rng() >> 20) : Int128(rng() % 10000000000ULL);
        values.push_back(v);
        expected += record(v);
    }
    for (const char* base : {"/tmp", "/dev/shm"}) {
        struct stat st;
        if (::stat(base, &st) != 0) continue;
        ScratchDir dir(base);
        for (bool large : {true, false}) {
            for (std::size_t block : {1, 4096, 12288, 65536, 1 << 20}) {
                // Zero means no flush before close, and 1 flushes after each value.
                for (std::size_t flush_every : {0, 1, 333, 4096}) {
                    const std::string path = dir / "array.txt";
                    // This is 1048576 bytes, while the records come to about 221000, so the writer
                    // has to cut off the old tail.
                    write_file(path, std::string(1 << 20, 'x'));  // longer than what follows
                    LevelWriter out(path, "writing", large, block);
                    for (std::size_t i = 0; i < values.size(); ++i) {
                        out.write(&values[i], 1);
                        if (flush_every && i % flush_every == 0) out.flush();
                    }
                    out.close();
                    EXPECT_EQ(read_file(path), expected)
                        << base << (large ? " direct" : " cached") << " block " << block << " flush " << flush_every;
                }
            }
        }
    }
}

// Writing behind, on a thread of its own in blocks that are reused, gives
// the same bytes too, with flushes anywhere.
TEST(LevelWriter, SameBytesWrittenBehind) {
    std::vector<Int128> values;
    std::string expected;
    std::mt19937_64 rng(5);
    // Several write blocks' worth, so that every block is reused.
    while (expected.size() < (config::write_behind_blocks + 1) * config::write_block_bytes) {
        const Int128 v = expected.size() % 1000 == 0 ? Int128(rng() >> 24) : Int128(rng() % 10000000000ULL);
        values.push_back(v);
        expected += record(v);
    }
    // Declared ahead of the writers that borrow it, so it outlives each of them.
    WriteBehind behind;
    // Memory where it takes direct writes (which writing behind needs),
    // else the disk.
    std::unique_ptr<ScratchDir> dir;
    for (const char* base : {"/dev/shm", "/var/tmp", "/tmp"}) {
        struct stat st;
        if (::stat(base, &st) != 0) continue;
        dir = std::make_unique<ScratchDir>(base);
        if (LevelWriter(*dir / "probe", "probing").direct()) break;
        // Leaves dir null when no base qualifies, which is what the skip below tests.
        dir.reset();
    }
    if (!dir) GTEST_SKIP() << "no file system here takes direct writes";
    for (std::size_t flush_every : {std::size_t(0), std::size_t(1) << 20, values.size() / 3 + 1}) {
        const std::string path = *dir / "array.txt";
        LevelWriter out(path, "writing", true, 0, &behind);
        for (std::size_t at = 0; at < values.size(); at += 4096) {
            out.write(values.data() + at, std::min<std::size_t>(4096, values.size() - at));
            // at moves in steps of 4096, so the remainder is below 4096 just at the first step on
            // or after each multiple of flush_every. An equality test would miss multiples that
            // fall between steps.
            if (flush_every && at % flush_every < 4096) out.flush();
        }
        out.close();
        EXPECT_TRUE(read_file(path) == expected) << "flush every " << flush_every;
    }
}

// After a failure the writer takes its file away.
TEST(LevelWriter, DiscardRemovesTheFile) {
    ScratchDir dir;
    const std::string path = dir / "array.txt";
    LevelWriter out(path, "building level 9");
    std::vector<Int128> values(100, 7);
    {
        // The hundred records need 1100 bytes, so they cannot fit. The limit ends with the block,
        // before the removal is checked.
        FileSizeLimitHere limit(100);
        EXPECT_THROW(
            {
                out.write(values.data(), values.size());
                out.flush();
            },
            Failure);
    }
    EXPECT_TRUE(out.failed());
    EXPECT_EQ(out.discard(), 0);
    struct stat st;
    // lstat sees the name itself, so a leftover link would be noticed even if it led nowhere.
    EXPECT_NE(::lstat(path.c_str(), &st), 0) << "array.txt is still there";
}

TEST(LevelWriter, CreatesWithModeLessTheUmask) {
    ScratchDir dir;
    mode_t old = ::umask(027);
    {
        LevelWriter out(dir / "array.txt", "writing");
        out.close();
    }
    ::umask(old);
    struct stat st;
    ASSERT_EQ(::stat((dir / "array.txt").c_str(), &st), 0);
    // 0666 less 027 leaves 0640: the group loses write permission and others lose everything.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(st.st_size, 0);
}

TEST(LevelWriter, WriteErrorNamesTheFileTheLevelAndTheReason) {
    ScratchDir dir;
    std::vector<Int128> values(100, 7);
    std::string message;
    int status = 0;
    {
        FileSizeLimitHere limit(100);
        try {
            LevelWriter out(dir / "array.txt", "building level 9");
            // The error may come from this write or from the close that empties the buffers, so
            // both stand inside the try.
            out.write(values.data(), values.size());
            out.close();
        } catch (const Failure& f) {
            message = f.what();
            status = f.status();
        }
    }
    ASSERT_NE(message, "") << "writing past the file-size limit succeeded";
    EXPECT_EQ(status, exit_file_error);
    EXPECT_NE(message.find("array.txt"), std::string::npos) << message;
    EXPECT_NE(message.find("level 9"), std::string::npos) << message;
    EXPECT_NE(message.find("File too large"), std::string::npos) << message;
}
