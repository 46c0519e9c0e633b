// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// The current directory, held by one run of prefix4free at a time: two runs
// in one directory would rewrite each other's level files.

#include "common/file_handle.hpp"
#include "levels/level_files.hpp"

namespace prefix4free::levels {

// Takes an advisory lock (flock) on config::lock_file in the current
// directory, made if missing, and records this process's PID in it (best
// effort: the lock is what holds the directory). A directory held by another
// run throws a Failure of status 2 naming the directory and that run's PID;
// so does a lock file that cannot be made, opened or locked. The lock lasts
// as long as the object, or the process: no stop, not even SIGKILL, leaves
// the directory held. The file itself stays, since removing it would let a
// later run lock a new file while another still holds the old one.
class DirectoryLock {
public:
    DirectoryLock();
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;

    // Writes what "prev.txt" holds as the file's second line, after the
    // PID: "prev.txt level K records N bytes B crc32 XXXXXXXX", so that what
    // a stopped run leaves can be checked by any tool. The run itself checks
    // against the record it keeps in memory: a line that cannot be written
    // (a full disk) is left out, the rest of the file cut off, and the run
    // goes on.
    void record(const WrittenLevel& prev);

private:
    FileHandle fd_;
    std::size_t pid_bytes_ = 0;  // of the PID's line, where the record starts
};

}  // namespace prefix4free::levels
