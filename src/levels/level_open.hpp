// SPDX-License-Identifier: BSD-2-Clause
#pragma once

namespace prefix4free::levels {
// How a level file is opened: the files are the program's own, so a link in
// their place is replaced, and the file behind it is never written.

// Opens name for writing from its start and returns the descriptor, or -1
// with errno set. What is written lands in a file of the directory's own:
//  - nothing there, or a file with no other name: that file, emptied;
//  - a hard link, or a symbolic link to a regular file (or to anything but
//    a device or FIFO): the link is removed and a new file made in its
//    place; the file behind it keeps its contents;
//  - a symbolic link to a character device or FIFO (such as /dev/null or
//    /dev/full): written through, since no stored file changes;
//  - a symbolic link that leads nowhere (a missing target, a loop): the
//    system's reason for it, and no file is made behind it.
// The new file has mode 0666 less the umask.
int open_level_for_writing(const char* name);

// Opens name for reading, through a symbolic link if it is one (reading
// changes nothing). A missing file is made empty in the directory, never
// behind a link that leads nowhere. Returns the descriptor, or -1 with errno.
int open_level_for_reading(const char* name);

// A second descriptor for writing the file already open as fd, with extra
// open flags (O_DIRECT), opened by name but only if the name still leads to
// the same file; -1 otherwise.
int reopen_level_for_writing(const char* name, int fd, int extra_flags);

}  // namespace prefix4free::levels
