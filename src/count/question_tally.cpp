// SPDX-License-Identifier: BSD-2-Clause
#include "count/question_tally.hpp"

#include <chrono>
#include <mutex>
#include <optional>

#include "common/failure.hpp"
#include "common/posix_io.hpp"
#include "common/report.hpp"
#include "count/key_value_text.hpp"
#include "count/known_counts.hpp"
#include "count/range_plan.hpp"
#include "count/question_engine.hpp"
#include "count/rejected_input.hpp"
#include "count/save_files.hpp"

namespace prefix4free::counter {

namespace {

using namespace engine;

// Answers long questions in a way that can be stopped and resumed: the members in the windows of a
// range, or the n-th member. A range is cut into a numbered grid of tasks that does not depend on
// the threads, so a task's number means the same in a later run or another shard. Counts are kept
// by that number under a mutex, saved as checksummed text from the calling thread, and skipped
// when a run finds them in its checkpoint. Finished shards are read back and added window by
// window, once they prove to be parts of one question.
const char* const magic = "prefix4free-count question";

// One task of the question's cut: a piece to walk, or a whole level whose
// count is known (or given), which costs nothing.
struct GridTask {
    // The index in window_counts that the task's members are added to.
    std::uint64_t window;
    // Its part is null when known is set, so such a task must not be given to a walker.
    Task task;
    std::optional<std::uint64_t> known;
};

struct Grid {
    // A task's index here is the number that saves and shards know it by, so the order must come
    // out the same in every run.
    std::vector<GridTask> tasks;
    std::uint64_t digest = 0;
};

// A whole level's count from the published counts or those given, never
// one this process happened to count before: the cut must not depend on
// the process.
std::optional<std::uint64_t> published_or_given(int level, const DeeperCounts* given) {
    // Level 1 holds the value 1 alone, which is a member.
    if (level == 1) return 1;
    if (level <= known_last_level) return known_count(level);
    return given ? given->at(level) : std::nullopt;
}

// The question's tasks, window by window and level by level, in order, and
// the digest of all that makes them: their pieces and the counts taken as
// known.
Grid make_grid(Question& question, std::uint64_t a, std::uint64_t b, std::uint64_t windows, const DeeperCounts* given) {
    Grid grid;
    std::string cut;  // what the digest is of
    auto add = [&](std::initializer_list<std::uint64_t> numbers) {
        // The separators keep different lists from running together into the same text.
        for (std::uint64_t n : numbers) cut += std::to_string(n) + ' ';
        cut += '\n';
    };
    for (std::uint64_t w = 0; w < windows; ++w) {
        const std::uint64_t lo_w = window_start(a, b, windows, w), hi_w = window_last(a, b, windows, w);
        // A value's level is its bit width: a window of 5 to 20 meets levels 3, 4 and 5.
        for (int level = level_of(lo_w); level <= level_of(hi_w); ++level) {
            // The window clipped to the level, both ends included: 5 to 20 gives 5 to 7, 8 to 15
            // and 16 to 20, of which only level 4 is whole.
            const std::uint64_t lo = std::max(lo_w, level_start(level)), hi = std::min(hi_w, level_last(level));
            if (lo == level_start(level) && hi == level_last(level))
                if (const std::optional<std::uint64_t> known = published_or_given(level, given)) {
                    grid.tasks.push_back({w, Task{nullptr, {}}, known});
                    // The count itself goes into the digest, so a save made with another count for
                    // this level does not match.
                    add({w, std::uint64_t(level), *known});
                    continue;
                }
            // The question keeps the part in a deque, whose elements stay where they are as more
            // are added. The tasks point into it, so the grid must not be used after the question
            // is gone.
            const LevelPart& part = question.part(level, lo, hi);
            // Cut to a number of tasks that depends on the question alone
            // (its windows share config::tally_tasks).
            for (const Task& task :
                 fixed_tasks(part, config::range_places_per_piece, std::max<std::uint64_t>(1, config::tally_tasks / windows))) {
                grid.tasks.push_back({w, task, std::nullopt});
                const RangePiece& p = task.piece;
                // Seven numbers here against three for a known level, so an entry of one kind
                // cannot be taken for the other.
                add({w, std::uint64_t(level), std::uint64_t(p.level), p.word, p.mask, p.from, p.to});
            }
        }
    }
    grid.digest = std::stoull(text_checksum(cut), nullptr, 16);
    return grid;
}

// What differs between the question a tally is of and the one asked.
std::string differences(const QuestionTally& saved, const QuestionTally& asked) {
    // Left empty when both are the same question; callers test for that.
    std::string out;
    auto differ = [&out](const std::string& what, const std::string& s, const std::string& a) {
        if (s != a) out += (out.empty() ? "" : "; ") + what + " " + s + ", not " + a;
    };
    auto range = [](const QuestionTally& t) {
        std::string text = "[";
        text.append(std::to_string(t.a)).append(", ").append(std::to_string(t.b)).append("] in ");
        return text.append(std::to_string(t.windows)).append(" windows");
    };
    differ("range", range(saved), range(asked));
    differ("shard", std::to_string(saved.shard) + "/" + std::to_string(saved.shards),
           std::to_string(asked.shard) + "/" + std::to_string(asked.shards));
    // The cut is compared last, and only when range and shard agree: another range brings another
    // cut anyway, and naming it would hide the plain reason.
    if (out.empty() && (saved.tasks != asked.tasks || saved.grid != asked.grid))
        out = "cut into " + std::to_string(saved.tasks) + " tasks of digest " + std::to_string(saved.grid) + ", not " +
              std::to_string(asked.tasks) + " of digest " + std::to_string(asked.grid) +
              ": other counts of whole levels, or another program";
    return out;
}

// Saves every so many seconds from the question's calling thread. A failed
// save, thrown there, would leave the workers running: they are stopped
// instead, and the failure thrown once they have ended (rethrow).
class TickSaves {
public:
    // The callback keeps this object's address, so the object must stay in place and alive while
    // the question runs tasks. Seconds are cut to whole milliseconds: 0.5 becomes 500.
    TickSaves(Question& question, double seconds, std::function<void()> save)
        : every_(std::chrono::milliseconds(std::int64_t(seconds * 1000))), next_(Clock::now() + every_),
          save_(std::move(save)) {
        question.on_tick([this, &question] {
            // After one failed save no other is tried; the workers are already being stopped.
            if (unsaved_ || Clock::now() < next_) return;
            // Set before the save, so the interval runs from one save's start to the next one's.
            next_ = Clock::now() + every_;
            try {
                save_();
            } catch (const Failure& e) {
                unsaved_ = e;
                // The workers end at their next look at the stop, and the question then throws
                // QuestionStopped, whose handler calls rethrow().
                question.request_stop();
            }
        });
    }
    // Does nothing when the stop came from elsewhere, so handlers can call it first in any case.
    void rethrow() const {
        if (unsaved_) throw *unsaved_;
    }

private:
    using Clock = std::chrono::steady_clock;
    Clock::duration every_;
    Clock::time_point next_;
    std::function<void()> save_;
    std::optional<Failure> unsaved_;
};

}  // namespace

// The lines must stand in the order parse_question_tally expects them. The map gives the counted
// tasks in ascending order, which the parser requires, and a window is written even when its count
// is 0.
std::string format_question_tally(const QuestionTally& t) {
    KeyValueWriter out;
    out.header(magic, config::tally_format_version);
    out.line("range N N windows N", {t.a, t.b, t.windows});
    out.line("shard N of N", {t.shard, t.shards});
    out.line("grid N N", {t.tasks, t.grid});
    out.words("program", {t.program});
    out.words("kernels", counted_by_words(t.counted_by));
    out.line("tasks N", {t.counted.size()});
    for (const auto& [number, members] : t.counted) out.line("task N N", {number, members});
    for (std::uint64_t w = 0; w < t.windows; ++w) out.line("window N N", {w, t.window_counts[w]});
    out.line("end");
    return out.checksummed();
}

// Looks at the first word alone: the space after it rules out a longer word with the same
// beginning, and a text of another version still passes.
bool is_question_tally(const std::string& text) { return text.rfind(std::string(magic) + " ", 0) == 0; }

QuestionTally parse_question_tally(const std::string& text, const std::string& name) {
    KeyValueReader in(text, name);
    QuestionTally t;
    in.header(magic, config::tally_format_version, config::tally_format_version);
    const std::vector<std::uint64_t> range = in.expect("range N N windows N");
    t.a = range[0];
    t.b = range[1];
    t.windows = range[2];
    // Checked before the windows, because their check and the window bounds compute with a and b:
    // with 1 <= a <= b, b - a + 1 cannot wrap.
    if (t.a < 1 || t.b > largest_value || t.a > t.b) in.fail("no such range");
    // No more windows than values, so none is empty; the upper limit also bounds the loop that
    // reads them.
    if (t.windows < 1 || t.windows > t.b - t.a + 1 || t.windows > config::max_tally_windows) in.fail("no such windows");
    const std::vector<std::uint64_t> shard = in.expect("shard N of N");
    // Zero shards must be refused here, since task numbers are divided by shards below.
    if (shard[1] == 0 || shard[0] >= shard[1]) in.fail("no such shard");
    t.shard = shard[0];
    t.shards = shard[1];
    const std::vector<std::uint64_t> grid = in.expect("grid N N");
    t.tasks = grid[0];
    t.grid = grid[1];
    const std::vector<std::string> program = in.words("program", 1);
    if (program.size() != 1 || !is_version_word(program[0])) in.fail("expected 'program' and a version");
    t.program = program[0];
    t.counted_by = read_counted_by(in);
    const std::uint64_t tasks = in.expect("tasks N")[0];
    if (tasks > t.shard_tasks()) in.fail("more tasks than the shard has");
    std::uint64_t after = 0, sum = 0;
    for (std::uint64_t r = 0; r < tasks; ++r) {
        const std::vector<std::uint64_t> task = in.expect("task N N");
        // after is the least number the next task may have: once task 6 is read it is 7, so a
        // second 6 or an earlier task is refused.
        if (task[0] < after || task[0] >= t.tasks) in.fail("tasks out of order");
        // Tasks are dealt by remainder: shard 1 of 3 has tasks 1, 4, 7 and so on.
        if (task[0] % t.shards != t.shard) in.fail("a task of another shard");
        t.counted[task[0]] = task[1];
        after = task[0] + 1;
        // The builtin stores the sum and returns true if it wrapped, so a wrapped sum cannot pass
        // for one that agrees with the windows.
        if (__builtin_add_overflow(sum, task[1], &sum)) in.fail("the tasks' members overflow");
    }
    std::uint64_t windows_sum = 0;
    for (std::uint64_t w = 0; w < t.windows; ++w) {
        const std::vector<std::uint64_t> window = in.expect("window N N");
        if (window[0] != w) in.fail("expected window " + std::to_string(w));
        const std::uint64_t values = window_last(t.a, t.b, t.windows, w) - window_start(t.a, t.b, t.windows, w) + 1;
        if (window[1] > values) in.fail("more members than the window has values");
        t.window_counts.push_back(window[1]);
        windows_sum += window[1];  // below 2^63: each is at most its values
    }
    // Every counted task was added to one window, so both sums are of the same members. This
    // compares the totals and cannot tell which window is wrong.
    if (windows_sum != sum)
        in.fail("the windows hold " + std::to_string(windows_sum) + " members, the tasks " + std::to_string(sum));
    in.expect_checksummed_end();
    return t;
}

// Counts this shard's tasks and returns its tally. The grid is cut first, then the checkpoint is
// compared with it, then what is still missing is counted. A stop leaves as QuestionStopped,
// saying what was saved when there is a checkpoint.
QuestionTally tally_windows(std::uint64_t a, std::uint64_t b, std::uint64_t windows, const RangeOptions& options,
                            const TallyControl& control) {
    check_windows(a, b, windows);
    if (windows > config::max_tally_windows)
        refuse("windows " + std::to_string(windows) + " is above " + std::to_string(config::max_tally_windows) +
               ", the most a checkpoint or a shard keeps");
    if (control.shards == 0 || control.shard >= control.shards) refuse("no such shard");
    Question question(options);
    // Made before the checkpoint is read: the number of tasks and the digest are what a save is
    // compared by.
    const Grid grid = make_grid(question, a, b, windows, options.counts.get());
    QuestionTally tally;
    tally.a = a;
    tally.b = b;
    tally.windows = windows;
    tally.shard = control.shard;
    tally.shards = control.shards;
    tally.tasks = grid.tasks.size();
    tally.grid = grid.digest;
    tally.program = control.program;
    tally.window_counts.assign(windows, 0);

    std::optional<SaveFiles> files;
    if (!control.checkpoint.empty()) {
        // A text that does not parse is reported as damaged, while a sound one of another question
        // is rejected with the differences named.
        files.emplace(control.checkpoint, [&](const std::string& text, const std::string& name) {
            QuestionTally saved;
            try {
                saved = parse_question_tally(text, name);
            } catch (const Failure& e) {
                damaged(std::string("not a question's checkpoint: ") + e.what());
            }
            const std::string mismatch = differences(saved, tally);
            if (!mismatch.empty()) reject_input(name + ": checkpoint of another question (" + mismatch + ")");
            // The counts of tasks and windows are taken over together: window_counts already
            // includes every task in counted, and those are not recorded again.
            tally.counted = std::move(saved.counted);
            tally.window_counts = std::move(saved.window_counts);
            tally.counted_by = std::move(saved.counted_by);
            tally.program = control.program;
        });
        files->note_passed_over();
    }

    std::mutex mutex;  // over tally: the workers add to it, saves read it
    bool walked = false;
    // Must be called once for a task: a second call would leave counted right but add the members
    // to the window twice.
    auto record = [&](std::uint64_t number, std::uint64_t members, bool by_walk) {
        const std::lock_guard<std::mutex> lock(mutex);
        tally.counted[number] = members;
        tally.window_counts[grid.tasks[number].window] += members;
        // The kernel is named at the first walked task. A run that finds everything known or
        // already saved adds no kernel.
        if (by_walk && !walked) {
            walked = true;
            tally.counted_by.add(kernel_name(options.kernel));
        }
    };
    std::vector<Task> todo;
    std::vector<std::uint64_t> numbers;
    // With 8 tasks, shard 1 of 3 takes 1, 4 and 7. Long tasks that stand side by side in the grid
    // are thus spread over the shards.
    for (std::uint64_t t = control.shard; t < tally.tasks; t += control.shards) {
        if (tally.counted.count(t)) continue;
        if (grid.tasks[t].known) {
            // Recorded before any worker starts, as there is no piece to walk.
            record(t, *grid.tasks[t].known, false);
        } else {
            todo.push_back(grid.tasks[t].task);
            numbers.push_back(t);
        }
    }

    auto save = [&] {
        std::string text;
        {
            // The lock covers the making of the text but not the writing, so workers do not wait
            // for the disk.
            const std::lock_guard<std::mutex> lock(mutex);
            text = format_question_tally(tally);
        }
        files->save(text);
    };
    std::optional<TickSaves> saves;
    // Built in place in the optional, since the callback it registers holds its address.
    if (files) saves.emplace(question, control.save_seconds, save);
    try {
        question.count_each(todo, [&](std::size_t i, std::uint64_t members) { record(numbers[i], members, true); });
    } catch (const QuestionStopped&) {
        // A failed save may be what stopped the workers; its failure is then thrown in place of
        // the stop.
        if (saves) saves->rethrow();
        if (!files) throw;
        QuestionStopped stopped;
        try {
            // Saves the tasks finished since the last tick. The workers have ended by now, so the
            // tally can be read below without the lock.
            save();
            stopped.kept = "saved " + files->path() + " (" + std::to_string(tally.counted.size()) + " of " +
                           std::to_string(tally.shard_tasks()) + " tasks done); the same command resumes";
        } catch (const Failure& e) {
            // The stop is still reported as a stop, with the reason nothing was saved as its text.
            stopped.kept = e.what();
        }
        throw stopped;
    }
    // Leaves the checkpoint as a finished tally, in the form read_question_tally reads for a
    // merge.
    if (files) save();
    return tally;
}

namespace {

// Differs from the tally's first word and what follows it, so is_question_tally does not accept a
// save of an n-th.
const char* const nth_magic = "prefix4free-count nth";

// What a save of an n-th holds.
struct NthSave {
    std::uint64_t n = 0;
    CountedBy counted_by;
    std::map<int, std::uint64_t> levels;
    // 0 when no search of a level had begun.
    int level = 0;
    bool descending = false;
    std::uint64_t tasks = 0, grid = 0;
    // May have gaps: the threads end their tasks in no fixed order, and a later one can be done
    // before an earlier one.
    std::map<std::uint64_t, std::uint64_t> counted;
};

std::string format_nth_save(const NthSave& s, const std::string& program) {
    KeyValueWriter out;
    out.header(nth_magic, config::tally_format_version);
    out.line("nth N", {s.n});
    out.words("program", {program});
    out.words("kernels", counted_by_words(s.counted_by));
    out.line("levels N", {s.levels.size()});
    for (const auto& [level, members] : s.levels) out.line("level N N", {std::uint64_t(level), members});
    // Written even when no search has begun, with level 0, so the layout stays the same for the
    // parser.
    out.line("search N N N N", {std::uint64_t(s.level), s.descending ? 1u : 0u, s.tasks, s.grid});
    out.line("tasks N", {s.counted.size()});
    for (const auto& [number, members] : s.counted) out.line("task N N", {number, members});
    out.line("end");
    return out.checksummed();
}

// Reads the lines in the order format_nth_save writes them. The program's word is checked but not
// kept, as a resumed run saves under its own.
NthSave parse_nth_save(const std::string& text, const std::string& name) {
    KeyValueReader in(text, name);
    NthSave s;
    in.header(nth_magic, config::tally_format_version, config::tally_format_version);
    s.n = in.expect("nth N")[0];
    const std::vector<std::string> program = in.words("program", 1);
    if (program.size() != 1 || !is_version_word(program[0])) in.fail("expected 'program' and a version");
    s.counted_by = read_counted_by(in);
    const std::uint64_t levels = in.expect("levels N")[0];
    // Levels must lie past the published counts and ascend, so a repeated level is refused too.
    int after = known_last_level;
    for (std::uint64_t r = 0; r < levels; ++r) {
        const std::vector<std::uint64_t> l = in.expect("level N N");
        // Compared as 64-bit numbers before the conversion to int, which could turn a huge number
        // into a plausible level.
        if (l[0] <= std::uint64_t(after) || l[0] > std::uint64_t(config::max_level)) in.fail("no such level here");
        // A level has as many values as its first value says: level 4 runs from 8 to 15, which is
        // 8 values.
        if (l[1] > level_start(int(l[0]))) in.fail("more members than the level has values");
        s.levels[int(l[0])] = l[1];
        after = int(l[0]);
    }
    const std::vector<std::uint64_t> search = in.expect("search N N N N");
    if (search[0] > std::uint64_t(config::max_level) || search[1] > 1) in.fail("no such search");
    s.level = int(search[0]);
    s.descending = search[1] == 1;
    s.tasks = search[2];
    s.grid = search[3];
    const std::uint64_t tasks = in.expect("tasks N")[0];
    if (tasks > s.tasks) in.fail("more tasks than the search has");
    std::uint64_t next = 0;
    for (std::uint64_t r = 0; r < tasks; ++r) {
        const std::vector<std::uint64_t> task = in.expect("task N N");
        // next plays the part that after does in a tally: repeats and steps back are refused, gaps
        // are not.
        if (task[0] < next || task[0] >= s.tasks) in.fail("tasks out of order");
        s.counted[task[0]] = task[1];
        next = task[0] + 1;
    }
    in.expect_checksummed_end();
    return s;
}

}  // namespace

// Finds the n-th member with a checkpoint around the search: what a save holds is put into
// progress, nth_member_in goes on from there, and saves copy progress as it grows. Of control, the
// checkpoint, the save interval and the program are used, not the shard.
std::uint64_t nth_resumed(std::uint64_t n, const RangeOptions& options, const TallyControl& control) {
    Question question(options);
    NthProgress progress;
    CountedBy counted_by;
    SaveFiles files(control.checkpoint, [&](const std::string& text, const std::string& name) {
        NthSave saved;
        try {
            saved = parse_nth_save(text, name);
        } catch (const Failure& e) {
            damaged(std::string("not an n-th's checkpoint: ") + e.what());
        }
        if (saved.n != n)
            reject_input(name + ": checkpoint of another question (the n-th of " + std::to_string(saved.n) +
                         ", not of " + std::to_string(n) + ")");
        // No lock is needed, as no worker runs until the search starts.
        progress.levels = std::move(saved.levels);
        progress.level = saved.level;
        progress.descending = saved.descending;
        progress.tasks = saved.tasks;
        progress.grid = saved.grid;
        progress.counted = std::move(saved.counted);
        counted_by = std::move(saved.counted_by);
    });
    files.note_passed_over();
    // This run's kernel is named once it may have counted any of it.
    counted_by.add(kernel_name(options.kernel));
    auto save = [&] {
        NthSave s;
        {
            // Everything is copied under one lock, so the levels, the search and its counted tasks
            // belong to the same moment. Formatting and writing follow once it is released.
            const std::lock_guard<std::mutex> lock(progress.mutex);
            s.levels = progress.levels;
            s.level = progress.level;
            s.descending = progress.descending;
            s.tasks = progress.tasks;
            s.grid = progress.grid;
            s.counted = progress.counted;
        }
        s.n = n;
        // Not changed after the first save can happen, so it is read without the lock.
        s.counted_by = counted_by;
        files.save(format_nth_save(s, control.program));
    };
    const TickSaves saves(question, control.save_seconds, save);
    try {
        const std::uint64_t value = nth_member_in(question, n, &progress);
        // A failure here leaves the function as it is, since only QuestionStopped is caught, and
        // the value is not returned.
        save();
        return value;
    } catch (const QuestionStopped&) {
        saves.rethrow();
        QuestionStopped stopped;
        try {
            save();
            // Taken after save(), which locks the same mutex: held across that call it would
            // deadlock.
            const std::lock_guard<std::mutex> lock(progress.mutex);
            stopped.kept = "saved " + files.path() + " (" + std::to_string(progress.levels.size()) +
                           " whole levels counted";
            if (progress.level)
                stopped.kept += ", " + std::to_string(progress.counted.size()) + " of " +
                                std::to_string(progress.tasks) + " tasks of level " + std::to_string(progress.level);
            stopped.kept += "); the same command resumes";
        } catch (const Failure& e) {
            stopped.kept = e.what();
        }
        throw stopped;
    }
}

QuestionTally read_question_tally(const std::string& path) {
    const WholeFile file = read_whole_file(path, config::max_checkpoint_bytes);
    // The refusing cases have no break and rely on reject_input not returning.
    switch (file.outcome) {
    case WholeFile::cannot_open: reject_input(path + ": cannot open: " + system_reason(file.error));
    case WholeFile::read_error: reject_input(path + ": read error: " + system_reason(file.error));
    case WholeFile::too_long: reject_input(path + ": too long for a question's tally");
    case WholeFile::not_regular: reject_input(path + ": not a regular file");
    case WholeFile::read: break;
    }
    return parse_question_tally(file.text, path);
}

// Adds the shards of one question into whole windows. names runs parallel to tallies and serves
// the messages; the first tally sets what the others must match.
MergedTally merge_tallies(const std::vector<QuestionTally>& tallies, const std::vector<std::string>& names) {
    if (tallies.empty()) reject_input("no tallies to merge");
    const QuestionTally& first = tallies.front();
    // The name of the tally that brought each shard, empty until one has.
    std::vector<std::string> seen(first.shards);
    MergedTally merged;
    merged.window_counts.assign(first.windows, 0);
    for (std::size_t i = 0; i < tallies.size(); ++i) {
        const QuestionTally& t = tallies[i];
        // A copy of the first with this tally's shard put in, so that differences() reports the
        // range and the cut but not the shard number, which is meant to differ.
        QuestionTally as_first = first;
        as_first.shard = t.shard;  // compared apart
        as_first.shards = t.shards;
        std::string mismatch = differences(t, as_first);
        if (t.shards != first.shards)
            mismatch = "in " + std::to_string(t.shards) + " shards, not " + std::to_string(first.shards) +
                       (mismatch.empty() ? "" : "; " + mismatch);
        if (!mismatch.empty())
            reject_input(names[i] + ": a shard of another question than " + names[0] + " (" + mismatch + ")");
        // The index is in range: the shards are known to be equal by now, and a parsed tally's
        // shard is below them.
        if (!seen[t.shard].empty())
            reject_input(names[i] + ": shard " + std::to_string(t.shard) + " again, as in " + seen[t.shard]);
        seen[t.shard] = names[i];
        if (!t.complete())
            reject_input(names[i] + ": shard " + std::to_string(t.shard) + " is unfinished (" +
                         std::to_string(t.counted.size()) + " of its " + std::to_string(t.shard_tasks()) +
                         " tasks counted)");
        for (std::uint64_t w = 0; w < t.windows; ++w) {
            std::uint64_t& sum = merged.window_counts[w];
            const std::uint64_t values = window_last(t.a, t.b, t.windows, w) - window_start(t.a, t.b, t.windows, w) + 1;
            // Tested after each addition, so the message names the tally that took the window past
            // its number of values, and a wrapped sum is caught as well.
            if (__builtin_add_overflow(sum, t.window_counts[w], &sum) || sum > values)
                reject_input(names[i] + ": the shards hold more members in window " + std::to_string(w) +
                             " than it has values");
        }
        merged.counted_by.add(t.counted_by);
    }
    // Looked for last, when every tally has marked its shard.
    for (std::uint64_t s = 0; s < first.shards; ++s)
        if (seen[s].empty())
            reject_input("shard " + std::to_string(s) + " of " + std::to_string(first.shards) + " is missing");
    return merged;
}

}  // namespace prefix4free::counter
