// SPDX-License-Identifier: BSD-2-Clause
#include "count_app/command_line.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <initializer_list>
#include <optional>

#include "common/decimal.hpp"
#include "common/task_pool.hpp"
#include "count_app/questions.hpp"
#include "count/core.hpp"
#include "count/known_counts.hpp"
#include "count/version.hpp"
#include "count/rejected_input.hpp"

namespace prefix4free::count_app {

using namespace counter;  // the core the program runs on

namespace {

// Walks the arguments once, left to right. next() cuts --name=value into the name it returns and a
// pending value, and value() prefers that pending value to the following argument, so --levels=40
// and --levels 40 read alike. The pending value belongs to the option just read: the following
// next() drops it without a word, so a caller that must use or refuse it has to ask has_value()
// before reading on.
class ArgumentReader {
public:
    // Skips the program name in argv[0]; argc must be at least 1, or the range would run
    // backwards.
    ArgumentReader(int argc, char** argv) : args_(argv + 1, argv + argc) {}

    bool done() const { return at_ == args_.size(); }

    // The next argument; an option's "=value" is kept for value().
    std::string next() {
        // The index is not checked here: callers ask done() first.
        std::string arg = args_[at_++];
        pending_.clear();
        has_pending_ = false;
        std::size_t eq = arg.find('=');
        // Words without the leading dashes stay whole, so a file may be named a=b. The cut is at
        // the first '=', which leaves later ones in the value: --checkpoint=a=b names the file
        // a=b. An empty value, as in --checkpoint=, still counts as given, which is why
        // has_pending_ is kept apart from the string.
        if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            pending_ = arg.substr(eq + 1);
            has_pending_ = true;
            arg.resize(eq);
        }
        return arg;
    }

    // The value of the option just read, to be taken once. Without a pending value the following
    // argument is consumed as it stands, even one with leading dashes, and the main loop then does
    // not see it as an option.
    std::string value(const std::string& option) {
        if (has_pending_) {
            has_pending_ = false;
            return pending_;
        }
        if (done()) reject_input(option + " needs a value");
        return args_[at_++];
    }

    // Whether the option just read was given as --name=value.
    bool has_value() const { return has_pending_; }

private:
    std::vector<std::string> args_;
    std::size_t at_ = 0;
    std::string pending_;
    bool has_pending_ = false;
};

int parse_levels(const std::string& text) {
    std::uint64_t v;
    // The range is checked while v still has 64 bits, so the narrowing to int below cannot turn a
    // huge number into a valid level. The || stops at a failed parse, so v is not compared before
    // it is set.
    if (!parse_number(text, v) || v < 2 || v > std::uint64_t(config::max_level))
        reject_input("--levels: '" + text + "' is not a level from 2 to " + std::to_string(config::max_level));
    return int(v);
}

unsigned parse_threads(const std::string& text) {
    std::uint64_t v;
    if (!parse_number(text, v) || v < 1 || v > config::max_threads)
        reject_input("--threads: '" + text + "' is not a thread count from 1 to " +
                     std::to_string(config::max_threads));
    return unsigned(v);
}

// A name that is no kernel and a kernel that this processor cannot run get different messages, the
// second saying what it needs. The order matters: the second test dereferences kernel, which
// relies on reject_input not returning from the first.
Kernel parse_kernel(const std::string& text) {
    const std::optional<Kernel> kernel = kernel_named(text);
    if (!kernel) reject_input("--kernel: '" + text + "' is not a kernel; this processor runs " + kernels_here_text());
    if (!kernel_runs_here(*kernel))
        reject_input("--kernel: this processor cannot run '" + text + "' (it needs " + kernel_needs(*kernel) +
                     "); it runs " + kernels_here_text());
    return *kernel;
}

// Reads I/N, cut at the first slash. Parts are numbered from 0, so 3/4 is the last of four and 4/4
// is refused. The job is written after all the checks have passed.
void parse_shard(const std::string& text, CountJob& job) {
    const std::size_t slash = text.find('/');
    std::uint64_t i, n;
    // The tests run in this order so that the slash is known to exist before the text is cut at
    // it, and so that both i and n are set once this line is passed.
    if (slash == std::string::npos || !parse_number(text.substr(0, slash), i) ||
        !parse_number(text.substr(slash + 1), n))
        reject_input("--shard: '" + text + "' is not I/N");
    if (n < 1 || i >= n) reject_input("--shard: '" + text + "' needs N >= 1 and 0 <= I < N");
    job.shard = i;
    job.shards = n;
}

CountMethod parse_method(const std::string& text) {
    if (text == "walk") return CountMethod::walk;
    if (text == method_name_blocks) return CountMethod::blocks;
    // No return follows: reject_input ends the parse, and the function relies on that.
    reject_input("--method: '" + text + "' is not a method; the methods are walk and blocks");
}

// Shared by --sample-check and --sample, hence the option's name for the message. Because 0 is
// refused here, a sample_size of 0 can mean that no sample was asked for, which check_combination
// relies on.
std::uint64_t parse_sample_size(const std::string& option, const std::string& text) {
    std::uint64_t v;
    if (!parse_number(text, v) || v < 1 || v > config::max_sample_subtrees)
        reject_input(option + ": '" + text + "' is not a number of subtrees from 1 to " +
                     std::to_string(config::max_sample_subtrees));
    return v;
}

std::uint64_t parse_seed(const std::string& text) {
    std::uint64_t v;
    // Any 64-bit number is a valid seed, 0 included, so nothing but the parse is checked.
    if (!parse_number(text, v)) reject_input("--sample-seed: '" + text + "' is not a seed from 0 to 2^64-1");
    return v;
}

OutputFormat parse_format(const std::string& text) {
    const std::optional<OutputFormat> format = output_format_named(text);
    if (!format) reject_input("--format: '" + text + "' is not a format; the formats are " + output_format_names());
    return *format;
}

// Compares two plain decimals (digits and at most one '.') exactly, as
// their digits say: -1, 0 or 1.
int compare_decimals(const std::string& a, const std::string& b) {
    // The digits before the point without leading zeros. A part of zeros alone, or none at all,
    // becomes the empty string, so that 0.5, 00.5 and .5 have the same whole part.
    auto whole = [](const std::string& t) {
        std::string w = t.substr(0, t.find('.'));
        w.erase(0, std::min(w.find_first_not_of('0'), w.size()));
        return w;
    };
    // The digits after the point; 60 and 60. both give the empty string.
    auto fraction = [](const std::string& t) {
        const std::size_t dot = t.find('.');
        return dot == std::string::npos ? std::string() : t.substr(dot + 1);
    };
    const std::string wa = whole(a), wb = whole(b);
    // With leading zeros gone, the longer whole part is the larger number: 60 has two digits and
    // is below 1000000000 with ten. At equal length the order of the text is the order of the
    // numbers.
    if (wa.size() != wb.size()) return wa.size() < wb.size() ? -1 : 1;
    if (wa != wb) return wa < wb ? -1 : 1;
    std::string fa = fraction(a), fb = fraction(b);
    // Fractions are padded with zeros to one length, since digits compare by place: 0.25 against
    // 0.3 becomes 25 against 30, and 0.0009 against 0.001 becomes 0009 against 0010. Both give -1.
    const std::size_t digits = std::max(fa.size(), fb.size());
    fa.resize(digits, '0');
    fb.resize(digits, '0');
    return fa == fb ? 0 : fa < fb ? -1 : 1;
}

// A bound of a seconds option as the option takes it: 0.001, 1000000000.
std::string seconds_text(double seconds) {
    // to_string writes six decimals, so 0.001 comes out as 0.001000 and 60 as 60.000000. Trimming
    // zeros stops at the point at the latest, so the zero of 60 survives, and a bare point is then
    // dropped. A bound finer than a millionth would lose digits here.
    std::string text = std::to_string(seconds);
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.') text.pop_back();
    return text;
}

// Plain decimals such as 60 or 0.25: no signs, exponents or "inf". The
// range is judged on the digits as given, not on the nearest double, so
// that nothing below the least value is taken for it.
double parse_seconds(const std::string& option, const std::string& text, double least_seconds,
                     double most_seconds) {
    // The shape must be settled first, because compare_decimals expects nothing but digits and at
    // most one point. Forms such as .5 and 60. pass; a lone point does not.
    const bool plain = !text.empty() && text.find_first_not_of("0123456789.") == std::string::npos &&
                       std::count(text.begin(), text.end(), '.') <= 1 && text != ".";
    // The range in the form the option takes, so that either end may be
    // given back as it is printed.
    const std::string least = seconds_text(least_seconds), most = seconds_text(most_seconds);
    // Both ends belong to the range. With a least value of 0.001, the text
    // 0.0009999999999999999999 is refused, although the nearest double to it is the same as that
    // of 0.001.
    if (!plain || compare_decimals(text, least) < 0 || compare_decimals(text, most) > 0)
        reject_input(option + ": '" + text + "' is not a number of seconds from " + least + " to " + most);
    // strtod reads the decimal point of the current C locale, so this relies on a numeric locale
    // that uses '.'.
    return std::strtod(text.c_str(), nullptr);
}

// --help, --version and --list-kernels win wherever they stand, as users expect.
bool asks_for(int argc, char** argv, std::initializer_list<const char*> names) {
    // Looks at all arguments by their whole text, before anything is parsed, so a match also wins
    // where it stands as another option's value. A form such as --help=x does not match and is
    // left for parse_command_line to refuse.
    for (int i = 1; i < argc; ++i)
        for (const char* name : names)
            if (std::string(argv[i]) == name) return true;
    return false;
}

// What the parse has seen, for the checks of which options go together.
struct Seen {
    // The pointers lead into the static table of option_table(), which does not change once built,
    // so they stay valid.
    std::vector<const OptionRow*> rows;  // every option given, in order
    bool given(const std::string& name) const {
        return std::any_of(rows.begin(), rows.end(), [&](const OptionRow* r) { return name == r->name; });
    }
};

// "--a, --b and --c": the options of the table that mode takes, but skip.
std::string options_of(unsigned mode, const std::string& skip = "") {
    // Builds the lists in the messages from the table, so that a row's modes alone decide what
    // they name. Options that win are left out, and so is skip, the option that the message
    // already names.
    std::vector<std::string> names;
    for (const OptionRow& row : option_table())
        if ((row.modes & mode) && row.name != skip && !row.wins) names.push_back(row.name);
    std::string text;
    // The first name gets no separator, the last gets \" and \" and those between get a comma. For
    // mode_verify without --verify this gives \"--threads, --sample-seed and --sample\", in the
    // order of the table.
    for (std::size_t i = 0; i < names.size(); ++i)
        text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    return text;
}

// The first option given that mode does not take; null when none.
const OptionRow* first_outside(const Seen& seen, unsigned mode) {
    // An option fits when its modes share a bit with mode. The search follows the command line,
    // not the table, so the message names the offender that the user typed first.
    for (const OptionRow* row : seen.rows)
        if (!(row->modes & mode)) return row;
    return nullptr;
}

// --verify takes its part, --sample, --sample-seed and --threads.
void check_verify(const CommandLine& cmd, const Seen& seen) {
    if (first_outside(seen, mode_verify))
        reject_input("--verify takes only a partial result, " + options_of(mode_verify, "--verify") + " (see --help)");
    // A part given as --verify=PART is already among the files, so it counts here as one given
    // apart.
    if (cmd.files.size() != 1) reject_input("--verify needs one partial result");
    // Without --sample no subtrees are drawn at random, so a seed would have no effect.
    if (cmd.counting.sample_seed && !cmd.verify_sample) reject_input("--sample-seed needs --sample");
}

// An option given where only another mode takes it: "--sample goes with --verify".
void check_mode_options(const CommandLine& cmd, const Seen& seen) {
    // Runs before the general checks of merge and self-test so that these two options get a
    // message saying where they belong, taken from goes_with, rather than a list of what the mode
    // takes. Verify and the questions have returned before this point, so any kind other than
    // merge is judged as a count.
    for (const char* name : {"--sample", "--require-double-check"}) {
        const OptionRow* row = find_option(name);
        const bool taken = cmd.kind == CommandLine::merge ? (row->modes & mode_merge) : (row->modes & mode_count);
        if (seen.given(name) && !taken) reject_input(std::string(name) + " goes with " + row->goes_with);
    }
}

// The questions of the sequence, each once: the kind its option switches
// to, that option, its mode in the option table, the values it reads from
// the command line's arguments (two for a range, any number from one for
// --is-member; none for those whose option takes its one value itself),
// and whether it also writes a b-file. Its answer is one function in
// main.cpp's output_of.
struct QuestionRow {
    CommandLine::Kind kind;
    const char* option;
    unsigned mode;
    enum Arguments { own_value, a_and_b, one_or_more } arguments;
    bool bfile;
};
constexpr QuestionRow question_rows[] = {
    {CommandLine::is_member, "--is-member", mode_is_member, QuestionRow::one_or_more, false},
    {CommandLine::range, "--range", mode_range, QuestionRow::a_and_b, false},
    {CommandLine::up_to, "--up-to", mode_up_to, QuestionRow::own_value, false},
    {CommandLine::list_values, "--values", mode_values, QuestionRow::a_and_b, true},
    {CommandLine::nth, "--nth", mode_nth, QuestionRow::own_value, false},
};

// Null means that kind is not a question; check_combination uses this to tell the questions from
// count, merge and self-test.
const QuestionRow* question_of(CommandLine::Kind kind) {
    for (const QuestionRow& row : question_rows)
        if (row.kind == kind) return &row;
    return nullptr;
}

// The option that switched to kind.
std::string option_of(CommandLine::Kind kind) {
    // The questions take their names from question_rows, so a new question needs no case in the
    // switch below. The empty text is for kinds without an option of their own, such as count,
    // which switch_kind does not ask about.
    if (const QuestionRow* question = question_of(kind)) return question->option;
    switch (kind) {
    case CommandLine::merge: return "--merge";
    case CommandLine::verify: return "--verify";
    case CommandLine::self_test: return "--self-test";
    default: return "";
    }
}

// The mode an option switches to, refused beside another one.
void switch_kind(CommandLine& cmd, CommandLine::Kind kind, const std::string& option) {
    // CommandLine::count stands for no mode chosen yet, so the first mode option passes and a
    // second, different one is refused. The handlers call this while the arguments are still being
    // read, so a clash is reported before later arguments are looked at. In a clash with
    // --self-test the message names --self-test first, whichever of the two came first.
    if (kind == CommandLine::self_test && cmd.kind != CommandLine::count)
        reject_input("--self-test does not go with " + option_of(cmd.kind) + " (see --help)");
    if (kind != CommandLine::self_test) {
        if (cmd.kind == CommandLine::self_test) reject_input("--self-test does not go with " + option + " (see --help)");
        // Merge and verify get one message of their own, the same in either order; other pairs are
        // named in the order they were typed.
        const auto merge_or_verify = [](CommandLine::Kind k) { return k == CommandLine::merge || k == CommandLine::verify; };
        if (merge_or_verify(cmd.kind) && merge_or_verify(kind)) reject_input("--merge and --verify do not go together");
        if (cmd.kind != CommandLine::count)
            reject_input(option_of(cmd.kind) + " does not go with " + option + " (see --help)");
    }
    cmd.kind = kind;
}

// A question takes its values, its mode's options, and report or json (or
// the b-file of those that write one).
void check_question(CommandLine& cmd, const QuestionRow& question, const Seen& seen) {
    // The options are judged before the values, so a stray option is reported even when the values
    // are wrong too.
    const std::string option = question.option;
    if (const OptionRow* other = first_outside(seen, question.mode))
        reject_input(std::string(other->name) + " does not go with " + option + ", which takes only " +
                     options_of(question.mode, option) + " (see --help)");
    // An empty path means that no checkpoint was given, since the handler of --checkpoint refuses
    // an empty name.
    if (seen.given("--checkpoint-every") && cmd.counting.checkpoint.path.empty())
        reject_input("--checkpoint-every needs --checkpoint");
    // Among the questions, --shard is taken by --range and --up-to alone; beside the others it was
    // refused above.
    if (seen.given("--format") && cmd.counting.sharded)
        reject_input("--format does not go with --shard, which prints a partial result; give it to --merge");
    // A b-file suits only a question whose row allows it, which is --values. The table format
    // falls through to the refusal for all questions.
    const bool bfile = question.bfile && cmd.format == OutputFormat::bfile;
    if (cmd.format != OutputFormat::report && cmd.format != OutputFormat::json && !bfile)
        reject_input("--format: " + option + " prints report or json" + (question.bfile ? " or bfile" : ""));
    switch (question.arguments) {
    // The handlers of --up-to and --nth have already filled cmd.values, so this case returns
    // instead of going on to the parsing below; any plain argument is one too many.
    case QuestionRow::own_value:
        if (!cmd.files.empty()) reject_input("unexpected argument '" + cmd.files.front() + "' (see --help)");
        return;
    // Exactly two values, counted over the whole command line: --range 1 5, --range=1 5 and
    // --range 1 --threads 4 5 all leave 1 and 5 in cmd.files.
    case QuestionRow::a_and_b:
        if (cmd.files.size() > 2)
            reject_input("unexpected argument '" + cmd.files[2] + "' (" + option + " takes two values, A and B)");
        if (cmd.files.size() < 2)
            reject_input(option + " needs two values, A and B" +
                         (cmd.files.empty() ? std::string() : ", not only '" + cmd.files[0] + "'"));
        break;
    case QuestionRow::one_or_more:
        if (cmd.files.empty()) reject_input(option + " needs at least one value");
        break;
    }
    // The texts are parsed here and not in the main loop, because the option that gives them a
    // meaning may stand after them. Values keep the order of the files, so values[0] belongs to
    // files[0].
    for (const std::string& text : cmd.files) cmd.values.push_back(parse_value(option, text));
    // Equal bounds pass and make a range of one number. The message quotes the texts as typed,
    // which may be expressions.
    if (question.arguments == QuestionRow::a_and_b && cmd.values[0] > cmd.values[1])
        reject_input(option + ": A " + cmd.files[0] + " is above B " + cmd.files[1]);
}

// The options that do not go together.
void check_combination(CommandLine& cmd, const Seen& seen) {
    // Verify and the questions have complete checks of their own and leave here. The rest share
    // check_mode_options, and then one chain in which the first matching branch decides, so the
    // order of the branches also settles which message comes out when several apply.
    if (cmd.kind == CommandLine::verify) return check_verify(cmd, seen);
    if (const QuestionRow* question = question_of(cmd.kind)) return check_question(cmd, *question, seen);
    check_mode_options(cmd, seen);
    if (cmd.kind == CommandLine::self_test) {
        if (first_outside(seen, mode_self_test) || !cmd.files.empty())
            reject_input("--self-test takes no other option but " + options_of(mode_self_test, "--self-test") +
                         " (see --help)");
    } else if (cmd.kind == CommandLine::merge) {
        // The options are checked before the files, so that a counting option beside --merge is
        // reported even when no file was given.
        if (first_outside(seen, mode_merge))
            reject_input("--merge takes no counting options, only files, " + options_of(mode_merge, "--merge") +
                         " (see --help)");
        if (cmd.files.empty()) reject_input("--merge needs at least one file");
    } else if (!cmd.files.empty()) {
        // From this branch on the kind is count, which takes no plain arguments.
        reject_input("unexpected argument '" + cmd.files.front() + "' (see --help)");
    } else if (seen.given("--checkpoint-every") && cmd.counting.checkpoint.path.empty()) {
        reject_input("--checkpoint-every needs --checkpoint");
    } else if (seen.given("--format") && cmd.counting.sharded) {
        reject_input("--format does not go with --shard, which prints a partial result; give it to --merge");
    } else if (cmd.counting.method == CountMethod::blocks) {
        // The recount keeps no checkpoint, shard or second pass: it is the
        // walk's independent check, kept plain.
        if (const OptionRow* other = first_outside(seen, mode_blocks))
            reject_input(std::string(other->name) + " does not go with --method blocks, which takes only " +
                         options_of(mode_blocks, "--method") + " (see --help)");
    } else if (seen.given("--sample-seed") && cmd.counting.sample_size == 0) {
        // A sample_size of 0 means that --sample-check was not given, as parse_sample_size refuses
        // 0.
        reject_input("--sample-seed needs --sample-check");
    }
}

// The help text of a row: its name and value, then its lines, as the list
// in --help shows them from column 17.
std::string help_entry(const OptionRow& row) {
    // The label joins alias, name and value, as in \"-h, --help\" or \"--levels L\".
    std::string label = row.alias ? std::string(row.alias) + ", " + row.name : std::string(row.name);
    if (row.value_name) label += std::string(" ") + row.value_name;
    const std::string indent(17, ' ');
    std::string text = "  " + label;
    // Two leading spaces, the label and the padding come to 17 columns: \"--levels L\" has 10
    // characters and gets 5 spaces. A label of 14 still gets one space; a longer one, such as
    // --require-double-check with 22, stands on its own line and the help starts on the next.
    text += label.size() <= 14 ? std::string(15 - label.size(), ' ') : "\n" + indent;
    const std::string help = row.help();
    // Copies the help line by line. The first line is already at its column, so only later ones
    // are indented. At the last line find gives npos: substr then stops at the end of the text,
    // and at is set to the size to end the loop. An empty help text would leave the entry without
    // its line break.
    for (std::size_t at = 0; at < help.size();) {
        const std::size_t end = help.find('\n', at);
        text += (at == 0 ? "" : indent) + help.substr(at, end - at) + "\n";
        at = end == std::string::npos ? help.size() : end + 1;
    }
    return text;
}

}  // namespace

// The command line's one list of options. To add one: a row here (its
// name, its value, the modes that take it, its help, what its handler
// sets in the CommandLine), the code that uses what it sets, and its entry
// in doc/prefix4free-count.1; --help's list is made from these rows, and a
// test holds both --help and the manual page against them.
const std::vector<OptionRow>& option_table() {
    using K = CommandLine;
    // The sets differ by what may go with --method blocks: a row with walk alone is refused beside
    // it, one with counts is not. all_counts adds --merge, for options about printing a result.
    constexpr unsigned walk = mode_count, counts = mode_count | mode_blocks, all_counts = counts | mode_merge;
    // ranges holds the questions that take threads, a kernel and --counts. --is-member is left out
    // of it and joins in questions, which is used for --format.
    constexpr unsigned ranges = mode_range | mode_up_to | mode_values | mode_nth, questions = ranges | mode_is_member;
    constexpr unsigned tallies = mode_range | mode_up_to;  // the questions that resume and shard as a count does
    constexpr unsigned resumed = tallies | mode_nth | mode_values;  // and those that resume
    // Built at the first call and kept, so the pointers to rows that find_option and Seen hand
    // around stay valid. A row lists name, alias, name of the value, modes, where the option
    // belongs, whether it wins, how it takes its value, help and handler. The order of rows is the
    // order in --help and in the messages. The rows that win have no handler: the parser answers
    // or refuses them before it would call one.
    static const std::vector<OptionRow> rows = {
        {"--levels", nullptr, "L", counts, nullptr, false, OptionRow::required,
         [] { return std::string("last level, 2 to 63 (default 40)"); },
         [](K& cmd, const std::string& v) { cmd.counting.job.last_level = parse_levels(v); }},
        {"--threads", nullptr, "N", counts | mode_verify | mode_self_test | ranges, nullptr, false, OptionRow::required,
         [] {
             // The line breaks in these texts are set by hand; help_entry indents what follows
             // them, so the texts carry no padding of their own.
             return "worker threads, 1 to " + std::to_string(config::max_threads) +
                    " (default: the processors this\nprocess may use)";
         },
         [](K& cmd, const std::string& v) { cmd.counting.job.threads = parse_threads(v); }},
        {"--shard", nullptr, "I/N", walk | tallies, nullptr, false, OptionRow::required,
         [] {
             return std::string("count only part I of N (0 <= I < N) and print a partial result;\nalso of --range "
                                "and --up-to, whose parts --merge adds up");
         },
         [](K& cmd, const std::string& v) {
             // The flag is needed besides the numbers: --shard 0/1 covers the whole count and
             // still prints a partial result, which shard 0 of 1 alone would not tell.
             parse_shard(v, cmd.counting.job);
             cmd.counting.sharded = true;
         }},
        {"--kernel", nullptr, "NAME", walk | ranges, nullptr, false, OptionRow::required,
         [] {
             // Put together when the help is asked for, so the list fits the processor that the
             // program runs on.
             return "walk with kernel NAME: auto (the default: the fastest here) or\none this processor runs: " +
                    kernels_here_text();
         },
         [](K& cmd, const std::string& v) { cmd.counting.job.kernel = parse_kernel(v); }},
        {"--list-kernels", nullptr, nullptr, 0, nullptr, true, OptionRow::none,
         [] { return std::string("list every kernel, whether it runs here and what it needs"); }, nullptr},
        {"--checkpoint", nullptr, "FILE", walk | resumed, nullptr, false, OptionRow::required,
         [] {
             return std::string("save what is finished to FILE and resume from it when run again\n(a count, "
                                "--range, --up-to, --nth, or --values appending to a file)");
         },
         [](K& cmd, const std::string& v) {
             cmd.counting.checkpoint.path = v;
             if (v.empty()) reject_input("--checkpoint needs a file name");
         }},
        {"--checkpoint-every", nullptr, "SECONDS", walk | resumed, nullptr, false, OptionRow::required,
         [] { return std::string("seconds between saves (default 60)"); },
         [](K& cmd, const std::string& v) {
             cmd.counting.checkpoint.seconds = parse_seconds("--checkpoint-every", v, config::min_checkpoint_seconds,
                                                             config::max_checkpoint_seconds);
         }},
        {"--progress", nullptr, "SECONDS", walk | ranges, nullptr, false, OptionRow::required,
         [] {
             return std::string("when standard error is no terminal, a timestamped line of the\nstatus there every "
                                "SECONDS and at every save, for batch logs");
         },
         [](K& cmd, const std::string& v) {
             cmd.counting.progress_seconds =
                 parse_seconds("--progress", v, config::min_progress_seconds, config::max_progress_seconds);
         }},
        {"--double-check", nullptr, nullptr, walk, nullptr, false, OptionRow::none,
         [] { return std::string("count a second time another way; report only if both agree"); },
         [](K& cmd, const std::string&) { cmd.counting.double_check = true; }},
        {"--method", nullptr, "NAME", counts, nullptr, false, OptionRow::required,
         [] {
             return std::string("count by NAME: walk (the default: the kernels' depth-first walk)\nor blocks (a "
                                "recount level by level in blocks of words, which\nshares no code with the walk; "
                                "slower, and only with --levels,\n--threads and --format)");
         },
         [](K& cmd, const std::string& v) { cmd.counting.method = parse_method(v); }},
        {"--sample-check", nullptr, "K", walk, nullptr, false, OptionRow::required,
         [] {
             return std::string("recount K random non-empty subtrees by a second method that\nshares no code with "
                                "the walk; report only if all agree");
         },
         [](K& cmd, const std::string& v) { cmd.counting.sample_size = parse_sample_size("--sample-check", v); }},
        {"--sample-seed", nullptr, "S", walk | mode_verify, nullptr, false, OptionRow::required,
         [] { return std::string("draw the sample from seed S (0 to 2^64-1), as a run printed it"); },
         [](K& cmd, const std::string& v) { cmd.counting.sample_seed = parse_seed(v); }},
        {"--merge", nullptr, "FILE..", mode_merge, nullptr, false, OptionRow::first_file,
         [] { return std::string("print the report of the partial results of all N parts"); },
         [](K& cmd, const std::string&) { switch_kind(cmd, CommandLine::merge, "--merge"); }},
        {"--require-double-check", nullptr, nullptr, mode_merge, "--merge", false, OptionRow::none,
         [] { return std::string("with --merge: refuse any part not made with --double-check"); },
         [](K& cmd, const std::string&) { cmd.require_double_check = true; }},
        {"--verify", nullptr, "PART", mode_verify, nullptr, false, OptionRow::first_file,
         [] {
             return std::string("recount the subtrees of a partial result by the second method\nand compare with "
                                "the totals it records (format 4 on)");
         },
         [](K& cmd, const std::string&) { switch_kind(cmd, CommandLine::verify, "--verify"); }},
        {"--sample", nullptr, "K", mode_verify, "--verify; a count takes --sample-check", false, OptionRow::required,
         [] { return std::string("with --verify: recount K random non-empty subtrees, not all"); },
         [](K& cmd, const std::string& v) { cmd.verify_sample = parse_sample_size("--sample", v); }},
        {"--format", nullptr, "NAME", all_counts | questions, nullptr, false, OptionRow::required,
         [] {
             return std::string("print the counts as report (the default), table, bfile\n(an OEIS b-file) or json; "
                                "not with --shard");
         },
         [](K& cmd, const std::string& v) { cmd.format = parse_format(v); }},
        {"--self-test", nullptr, nullptr, mode_self_test, nullptr, false, OptionRow::none,
         [] {
             return std::string("check this build on this machine in under a minute: every\nkernel here against the "
                                "known counts to level 34, the blocks\nmethod against brute force and the walk, "
                                "shards and merge;\none line per check, status 3 when any fails");
         },
         [](K& cmd, const std::string&) { switch_kind(cmd, CommandLine::self_test, "--self-test"); }},
        {"--is-member", nullptr, "N..", mode_is_member, nullptr, false, OptionRow::first_file,
         [] {
             return std::string("whether each N is a member: a line \"N yes\", or \"N no PREFIX Q\"\nwith the "
                                "shortest prefix of N that is not fourth-power-free\nand the fourth power Q of the "
                                "least prime that divides it");
         },
         [](K& cmd, const std::string&) { switch_kind(cmd, CommandLine::is_member, "--is-member"); }},
        {"--range", nullptr, "A B", mode_range, nullptr, false, OptionRow::first_file,
         [] {
             return std::string("print the number of members in [A, B], 1 <= A <= B <= 2^63-1;\nvalues as decimals, "
                                "0x hexadecimals, B^K, whole 1.5e9, or\nsums and products of them with +, - and * "
                                "(2^63-1)");
         },
         [](K& cmd, const std::string&) { switch_kind(cmd, CommandLine::range, "--range"); }},
        {"--windows", nullptr, "K", mode_range, "--range", false, OptionRow::required,
         [] {
             return std::string("with --range: a line \"START END COUNT\" for each of K equal\nwindows of [A, B], "
                                "the last taking the remainder");
         },
         [](K& cmd, const std::string& v) {
             // K can be checked against 0 alone here: --windows may stand before A and B, and
             // those become numbers later, in check_question.
             cmd.windows = parse_value("--windows", v);
             if (cmd.windows == 0) reject_input("--windows: K is 0; it counts windows from 1");
         }},
        {"--up-to", nullptr, "N", mode_up_to, nullptr, false, OptionRow::required,
         [] { return std::string("print the number of members <= N, as --range 1 N"); },
         [](K& cmd, const std::string& v) {
             // The mode is switched before the value is parsed, so a clash of modes is reported
             // ahead of a bad number.
             switch_kind(cmd, CommandLine::up_to, "--up-to");
             // Stored as the bounds 1 and N, the same form that --range 1 N leaves in cmd.values.
             cmd.values = {1, parse_value("--up-to", v)};
         }},
        {"--values", nullptr, "A B", mode_values, nullptr, false, OptionRow::first_file,
         [] {
             return std::string("print the members in [A, B] in ascending order, one a line, or\nwith --format bfile "
                                "as a b-file of the sequence (\"n a(n)\")");
         },
         [](K& cmd, const std::string&) { switch_kind(cmd, CommandLine::list_values, "--values"); }},
        {"--nth", nullptr, "N", mode_nth, nullptr, false, OptionRow::required,
         [] { return std::string("print the N-th member (N from 1: the first is 1)"); },
         [](K& cmd, const std::string& v) {
             switch_kind(cmd, CommandLine::nth, "--nth");
             cmd.values = {parse_value("--nth", v)};
         }},
        {"--counts", nullptr, "FILE", ranges, nullptr, false, OptionRow::required,
         [] {
             return "with --range, --up-to, --values or --nth: the counts of whole\nlevels past " +
                    std::to_string(known_last_level) +
                    " from FILE, a report of a deeper count (report,\ntable or json, or of --merge), "
                    "checked first, instead of\ncounting those levels";
         },
         [](K& cmd, const std::string& v) {
             cmd.counts_file = v;
             if (v.empty()) reject_input("--counts needs a file name");
         }},
        {"--help", "-h", nullptr, 0, nullptr, true, OptionRow::none, [] { return std::string("show this help"); },
         nullptr},
        {"--version", nullptr, nullptr, 0, nullptr, true, OptionRow::none,
         [] { return std::string("show the version and the kernel that auto picks here"); }, nullptr},
    };
    return rows;
}

// Finds an option by its exact name or alias; abbreviations do not match. The name must come
// without its \"=value\", as ArgumentReader::next returns it. Null means that the word is no
// option, which the parser then takes for a plain argument or refuses.
const OptionRow* find_option(const std::string& name) {
    for (const OptionRow& row : option_table())
        if (name == row.name || (row.alias && name == row.alias)) return &row;
    return nullptr;
}

std::string usage_text() {
    // This synopsis is written by hand and has to be kept in step with the modes in the table; the
    // list added below it comes from the rows themselves.
    std::string text =
        "Usage: prefix4free-count [--levels L] [--threads N] [--shard I/N] [--kernel NAME]\n"
        "                         [--checkpoint FILE [--checkpoint-every SECONDS]] [--double-check]\n"
        "                         [--progress SECONDS] [--format NAME]\n"
        "                         [--sample-check K [--sample-seed S]]\n"
        "       prefix4free-count --method blocks [--levels L] [--threads N] [--format NAME]\n"
        "       prefix4free-count --merge FILE... [--require-double-check] [--format NAME]\n"
        "       prefix4free-count --verify PART [--sample K [--sample-seed S]] [--threads N]\n"
        "       prefix4free-count --self-test [--threads N]\n"
        "       prefix4free-count --is-member N... [--format NAME]\n"
        "       prefix4free-count --range A B | --up-to N | --values A B | --nth N\n"
        "                         [--threads N] [--kernel NAME] [--counts FILE] [--format NAME]\n"
        "                         [--progress SECONDS] [--windows K (of --range)]\n"
        "                         [--checkpoint FILE] (of --range, --up-to, --nth, --values)\n"
        "                         [--shard I/N] (of --range and --up-to)\n"
        "       prefix4free-count --list-kernels | --help | --version\n"
        "\n"
        "Counts, level by level, the integers whose every binary prefix is\n"
        "fourth-power-free and prints the report of prefix4free for levels 2 to L.\n"
        "\n";
    for (const OptionRow& row : option_table()) text += help_entry(row);
    return text;
}

std::string program_version() { return library_version(); }

std::string version_text() {
    return std::string("prefix4free-count ") + library_version() + " (kernel " + kernel_name(fastest_kernel()) +
           ")\n";
}

// Works in three steps: the options that win are answered first, then the arguments are read one
// by one into cmd, and last the combination is checked as a whole. Mistakes end the parse through
// reject_input, so a CommandLine that is returned has passed the checks for its kind. For --help,
// --list-kernels and --version the kind is set and the rest of the line is not read, so errors
// there do not hide the answer.
CommandLine parse_command_line(int argc, char** argv) {
    CommandLine cmd;
    if (asks_for(argc, argv, {"--help", "-h"})) {
        cmd.kind = CommandLine::help;
        return cmd;
    }
    if (asks_for(argc, argv, {"--list-kernels"})) {
        cmd.kind = CommandLine::list_kernels;
        return cmd;
    }
    if (asks_for(argc, argv, {"--version"})) {
        cmd.kind = CommandLine::version;
        return cmd;
    }
    // The defaults that depend on the machine are set before the loop, so that --threads and
    // --kernel overwrite them.
    cmd.counting.job.threads = available_processors();
    cmd.counting.job.kernel = fastest_kernel();
    Seen seen;
    ArgumentReader args(argc, argv);
    // Options and file names may come in any order; a file name is only
    // meaningful to --merge and --verify, whose "=value" is their first file.
    while (!args.done()) {
        // arg has lost its \"=value\", so the lookup sees the bare name, and an unknown --foo=3 is
        // reported as --foo.
        const std::string arg = args.next();
        const OptionRow* row = find_option(arg);
        if (!row) {
            // "-1" is a value out of range, which the mode refuses by its
            // text, not an option misspelt.
            const bool negative = arg.size() > 1 && arg[0] == '-' && std::isdigit(static_cast<unsigned char>(arg[1]));
            // A lone \"-\" is too short to count as an option and goes to the files, as -5 does.
            if (arg.size() > 1 && arg[0] == '-' && !negative) reject_input("unknown option '" + arg + "' (see --help)");
            // Kept as text in the order given; whether the mode wants files, values or nothing is
            // decided after the loop, when the mode is known.
            cmd.files.push_back(arg);
            continue;
        }
        // An option given twice is refused rather than the last one taken:
        // in a long command line the two are more likely a mistake than a
        // correction.
        if (seen.given(row->name)) reject_input(std::string(row->name) + " given twice (see --help)");
        seen.rows.push_back(row);
        // --help and its kind answer only as they are, wherever they stand.
        if (row->wins) reject_input(std::string(row->name) + " takes no value (see --help)");
        // The value, if any, comes in one of three ways: none refuses an \"=value\", required
        // takes it or else the following argument, and first_file takes it as the first of the
        // plain arguments.
        switch (row->takes) {
        case OptionRow::none:
            if (args.has_value()) reject_input(std::string(row->name) + " takes no value");
            row->handle(cmd, "");
            break;
        case OptionRow::required: row->handle(cmd, args.value(arg)); break;
        case OptionRow::first_file:
            row->handle(cmd, "");
            // The guard matters: without an \"=value\", value() would consume the following
            // argument or refuse the option for want of one, while here the loop has to collect
            // the plain arguments itself. So --merge=a b and --merge a b both leave a and b in
            // cmd.files.
            if (args.has_value()) cmd.files.push_back(args.value(arg));
            break;
        }
    }
    // This has to wait until all arguments are read, since options may come in any order and a
    // later one can supply what an earlier one needs.
    check_combination(cmd, seen);
    return cmd;
}

}  // namespace prefix4free::count_app
