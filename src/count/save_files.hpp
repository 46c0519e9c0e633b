// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// The files of a save that a long run resumes from (a count's checkpoint,
// a question's): one run at a time holds them, each save is whole or
// absent whenever the run is killed, and a damaged save is passed over for
// the one before it. Checkpoint (count/checkpoint.hpp) describes the
// locks and renames; this is their one implementation.

#include <functional>
#include <string>
#include <vector>

#include "common/file_handle.hpp"

namespace prefix4free::counter {

// Thrown by a save's parser for a save that cannot be used, with why: the
// save before it is tried instead.
struct DamagedSave {
    std::string reason;
};
[[noreturn]] inline void damaged(const std::string& reason) { throw DamagedSave{reason}; }

// The text of a save before its checksum line, when the checksum is right
// (count/key_value_text.hpp); else DamagedSave.
std::string checked_body(const std::string& text);

class SaveFiles {
public:
    // Reads a save's text as the run resumes it, or throws DamagedSave.
    using Parse = std::function<void(const std::string& text, const std::string& name)>;

    // Locks path (path.lock and the files themselves), then hands parse the
    // newest sound save: path itself, else path.prev. A Failure
    // (exit_usage) when another run holds it or no save there is sound.
    SaveFiles(std::string path, const Parse& parse);

    const std::string& path() const { return path_; }
    // The name of the save parse took (path or path.prev); empty: none.
    const std::string& read_from() const { return read_from_; }
    // When path was damaged and path.prev taken instead, tells so on
    // standard error.
    void note_passed_over() const;

    // Saves text; a Failure (exit_file_error) when it cannot.
    void save(const std::string& text);

private:
    std::string path_;  // as given, for messages
    std::string file_;  // the file path_ leads to: the one read, saved and locked
    std::string read_from_;
    std::string passed_over_;  // why path was not used
    FileHandle lock_;  // of path.lock: held, never written
    // The files locked by inode: FILE and FILE.prev as found and the saves
    // that another name still links, then the last two saves (FILE and
    // FILE.prev after a save).
    std::vector<FileHandle> started_;
    FileHandle current_, previous_;
    // Whether path holds a sound save, which becomes path.prev on the next
    // save; a damaged one is overwritten instead, keeping the sound one.
    bool path_sound_ = false;
};

}  // namespace prefix4free::counter
