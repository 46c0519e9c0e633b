// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// Checkpoints: what a count has finished, kept in a file so that a stopped
// count resumes where it was, with any number of threads, on any machine.
//
// The text form, one item per line (this is the one description of it;
// doc/count.md shows an example and points here):
//   prefix4free-count checkpoint <format version>
//   levels <last level>
//   split <split level>
//   dealt <level whose words are dealt to the shards>
//   shard <I> of <N>
//   subtrees <subtrees of the shard>
//   kernels <name> ...           the kernels that counted the finished subtrees,
//                                "unrecorded" for those a version 1 save kept
//                                without them (version 2 on; none when none is done)
//   runs <R>
//   done <first> <end>           R times: the shard's subtrees first .. end-1
//                                (places in its ascending list) are finished
//   count <level> <count>        for each level 2 .. last level: the sum over
//                                the finished subtrees
//   totals <T>                   (version 3 on, as are the lines up to "end") then
//   total <place> <nodes>        T times: a finished subtree's place (ascending) and its
//                                nodes below the split level; adding up to the counts
//                                below the split when every finished one has its line
//   digests <D>                  (version 4 on) then
//   digest <place> <digest>      D times: a finished subtree's place (ascending) and its
//                                digest (count/digest.hpp), adding up to the digest of
//                                the counts when every finished one has its line
//   kept <K>                     then K times, for --sample-check:
//   subtree <place>              a finished sampled subtree's place (ascending),
//   count <level> <count>        and its own counts, each level 2 .. last level
//   end
//   checksum <16 hex digits>     FNV-1a (64 bits) of every byte before this line
//
// A save writes FILE.new, syncs it, renames FILE to FILE.prev and FILE.new to
// FILE, then syncs the directory: whenever the program is killed, FILE or
// FILE.prev holds a whole save; a save that fails removes FILE.new.
//
// One run per checkpoint, whatever its name: a second run on the same
// checkpoint stops at once instead of racing the first one's saves or
// counting it all again. A run holds, from before it reads FILE to its end,
// advisory locks (flock) on two kinds of file:
//   - FILE.lock, by its name: it stands for the directory entry FILE, and
//     is the only lock there can be while FILE does not exist yet (no other
//     name can lead to a file not made). Every path to that entry ("./c",
//     "d/../c", a linked directory) reaches the same .lock. It is made only
//     once FILE is known to be usable: a FIFO, directory or device (even
//     /dev/null) is refused with nothing left beside it.
//   - the files themselves, by descriptors kept open, so by device and
//     inode: FILE and FILE.prev as the run found them, and each file its
//     saves make, locked from its creation (as FILE.new) through its rename
//     to FILE and then to FILE.prev. A hard link to any of them is another
//     name of a file held, which a second run finds locked. The atomic save
//     replaces FILE by a new inode, so a lock on the old one alone would
//     let a run that opens FILE after the rename in; holding the new file
//     from before it is FILE, and the old one while it is FILE.prev (and
//     the files found at the start to the end, as a link made before the
//     run may still lead there), leaves no moment when a name of this
//     checkpoint's files is free. An older save is let go once the renames
//     have unlinked it (its link count 0), so a run holds four descriptors
//     and one more for each save that a hard link kept.
// FILE, when a symbolic link, stands for the file it leads to: that one is
// locked, read and saved, with its .lock, .new and .prev beside it.

#include <cstdint>
#include <string>
#include <vector>

#include "count/count_job.hpp"
#include "count/counted_by.hpp"
#include "count/plan.hpp"
#include "count/save_files.hpp"

namespace prefix4free::counter {

// What the text of a save says: the one mapping between a count and its
// checkpoint, in both directions.
struct SavedCount {
    CountJob job;  // its dealt_level set
    std::uint64_t subtrees = 0;
    FinishedSubtrees finished;
    CountedBy counted_by;
};

// The text of a save.
std::string format_checkpoint(const SavedCount& save);
// The text of a save of plan's count, its finished subtrees counted by the
// kernels of by.
std::string format_checkpoint(const Plan& plan, const FinishedSubtrees& finished, const CountedBy& by);
// The same, counted by the job's own kernel.
std::string format_checkpoint(const Plan& plan, const FinishedSubtrees& finished);

// What the text of a save says, read as a resume would read it; a Failure
// (exit_usage) says why it cannot be used. For the fuzz target and tests.
SavedCount parse_checkpoint(const std::string& text, const std::string& name);

class Checkpoint {
public:
    // Locks path (path.lock), then reads its newest sound save (path
    // itself, else path.prev). Throws a Failure (exit_usage) when another
    // run holds the lock, the saves there are of another job or none is
    // sound; a damaged save passed over is told on standard error.
    Checkpoint(std::string path, const Plan& plan);

    // What the save read holds; nothing done when there was none.
    const FinishedSubtrees& resumed() const { return resumed_; }
    bool complete() const;
    std::uint64_t subtrees() const { return subtrees_; }
    const std::string& path() const { return files_.path(); }

    // The kernels that the save read names.
    const CountedBy& recorded_by() const { return resumed_by_; }

    // The kernels that counted finished: those of the save read, and this
    // run's when it finished any subtree (or the job has none to resume).
    CountedBy counted_by(const FinishedSubtrees& finished) const;

    // Saves finished; a Failure (exit_file_error) when it cannot.
    void save(const FinishedSubtrees& finished);

private:
    Plan plan_;
    std::uint64_t subtrees_ = 0;
    FinishedSubtrees resumed_;
    CountedBy resumed_by_;
    SaveFiles files_;  // last: its reading fills the members above
};

}  // namespace prefix4free::counter
