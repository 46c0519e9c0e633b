// SPDX-License-Identifier: BSD-2-Clause
#pragma once

#include <string>

namespace prefix4free::levels {
// How a level file is opened. Level files are regular files of the program's
// own: a link in their place is replaced and the file behind it never
// written; a file is never emptied in place, since another process may still
// be reading it (it keeps what it holds, under no name); and anything but a
// regular file at the name (a device, FIFO or socket, directly or through a
// symbolic link) is refused before it is opened in any way that could block
// or read it.

// A level file opened (fd >= 0), or why not.
struct LevelOpen {
    int fd = -1;
    int error = 0;                      // the errno of a failure
    const char* not_regular = nullptr;  // else what stands where a regular file belongs
    // Why not, for a message: the system's reason, or "a FIFO, not a regular file".
    std::string reason() const;
};

// Opens name for writing as a new empty file, always a file no one else has
// open. What stands at name first:
//  - nothing: the file is made;
//  - a regular file (with any number of names), or a symbolic link to a
//    regular file or a directory: the name is removed and a new file made in
//    its place; the file it named keeps its contents;
//  - a directory: EISDIR;
//  - a device, FIFO or socket, or a symbolic link to one: refused;
//  - a symbolic link that leads nowhere (a missing target, a loop): the
//    system's reason for it, and no file is made behind it.
// The new file has mode 0666 less the umask.
LevelOpen open_level_for_writing(const char* name);

// Opens name for reading, through a symbolic link if it is one (reading
// changes nothing). A missing file is made empty in the directory, never
// behind a link that leads nowhere; a directory is EISDIR; a device, FIFO or
// socket is refused.
LevelOpen open_level_for_reading(const char* name);

// A second descriptor for writing the file already open as fd, with extra
// open flags (O_DIRECT), opened by name but only if the name still leads to
// the same file; -1 otherwise.
int reopen_level_for_writing(const char* name, int fd, int extra_flags);

}  // namespace prefix4free::levels
