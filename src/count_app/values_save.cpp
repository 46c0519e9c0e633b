// SPDX-License-Identifier: BSD-2-Clause
#include "count_app/values_save.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/failure.hpp"
#include "common/file_handle.hpp"
#include "common/posix_io.hpp"
#include "count/config.hpp"
#include "count/key_value_text.hpp"
#include "count/rejected_input.hpp"
#include "count/save_files.hpp"

namespace prefix4free::count_app {

using namespace counter;

namespace {

const char* const magic = "prefix4free-count values";

std::uint64_t size_of(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) throw Failure("standard output: " + system_reason(errno), exit_file_error);
    return std::uint64_t(st.st_size);
}

// The bytes of the output at offset: through fd itself, or, as a shell's
// >> opens it for writing alone, through another descriptor of the file.
ssize_t read_at(int fd, std::string& into, off_t offset) {
    // pread leaves the descriptor's file offset alone, so reading back does not move the place
    // where values are written.
    ssize_t got = ::pread(fd, into.data(), into.size(), offset);
    // EBADF is the error for a descriptor not open for reading; any other failure goes to the
    // caller as it is.
    if (got >= 0 || errno != EBADF) return got;
    FileHandle file(open_retrying("/proc/self/fd/" + std::to_string(fd), O_RDONLY | O_CLOEXEC));
    if (!file) return -1;
    return ::pread(file.get(), into.data(), into.size(), offset);
}

// The line a value's member ends the output with.
std::string line_of(std::uint64_t index, std::uint64_t value, OutputFormat format) {
    // The constructor compares this byte for byte with the output, so it must stay equal to the
    // line that was written. The index counts only in bfile: index 8 and value 150 give "8 150\n",
    // otherwise "150\n".
    return (format == OutputFormat::bfile ? std::to_string(index) + " " : std::string()) + std::to_string(value) + "\n";
}

}  // namespace

// Either starts afresh or takes up a save: the save is read and matched with a, b and format, then
// the output is matched with the save, and only then is the file cut. below is the number of
// members under a, from which bfile indices go on.
ValuesSave::ValuesSave(const std::string& path, double seconds, int fd, std::uint64_t a, std::uint64_t b,
                       OutputFormat format, std::uint64_t below)
    : every_(std::chrono::milliseconds(std::int64_t(seconds * 1000))), fd_(fd), a_(a), b_(b), format_(format) {
    if (format == OutputFormat::json) reject_input("--checkpoint: --values writes report or bfile to resume, not json");
    struct stat st;
    // Resuming needs the output's size, reads it back and truncates it, which a pipe or terminal
    // does not allow.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        reject_input("--checkpoint: --values resumes only into a regular file, and standard output is none");
    bool saved = false;
    // The fields are set only after every test has passed, so a refused text leaves them
    // untouched. Text that does not parse goes to damaged(), while a well-formed save of another
    // range or format is refused as the wrong input.
    files_ = std::make_unique<SaveFiles>(path, [&](const std::string& text, const std::string& name) {
        std::vector<std::uint64_t> range, written;
        try {
            KeyValueReader in(text, name);
            in.header(magic, config::values_save_version, config::values_save_version);
            range = in.expect("range N N format N");
            written = in.expect("written N last N bytes N");
            in.expect_checksummed_end();
        } catch (const Failure& e) {
            damaged(std::string("not a checkpoint of --values: ") + e.what());
        }
        const std::uint64_t asked = format == OutputFormat::bfile ? 1 : 0;
        if (range[0] != a || range[1] != b || range[2] != asked)
            reject_input(name + ": checkpoint of other values (of [" + std::to_string(range[0]) + ", " +
                         std::to_string(range[1]) + "] as " + (range[2] ? "bfile" : "report") + ")");
        // Nothing written yet (or a range without members, done), or
        // members up to a last one inside the range.
        const bool sound = written[0] == 0 ? written[1] == 0 || written[1] == b : written[1] >= a && written[1] <= b;
        // For the range [100, 200], 0 members with last value 0 or 200 fit, and so do 5 members
        // with last value 150; 5 members with last value 201 do not.
        if (!sound) damaged("not a checkpoint of --values: its last value " + std::to_string(written[1]) +
                            " does not fit its range and members");
        written_ = written[0];
        last_ = written[1];
        bytes_ = written[2];
        saved = true;
    });
    files_->note_passed_over();
    if (!saved) {
        // On a first run, whatever the file already holds stays and counts towards the saved size.
        bytes_ = size_of(fd);
    } else {
        const std::uint64_t size = std::uint64_t(st.st_size);
        if (size < bytes_)
            reject_input("standard output holds " + std::to_string(size) + " bytes, fewer than the " +
                         std::to_string(bytes_) + " that " + path +
                         " saved: not the output it was of (resume with >>: the shell's > empties the file)");
        // The line of the last value saved ends where the save says the
        // output ended.
        if (written_ > 0 && last_ != 0) {
            const std::string line = line_of(below + written_, last_, format);
            std::string found(line.size(), '\0');
            // The size test keeps the offset from going below zero. With 40 bytes saved and a line
            // of 6, the read starts at byte 34.
            const ssize_t got = bytes_ >= line.size() ? read_at(fd, found, off_t(bytes_ - line.size())) : -1;
            if (got != ssize_t(line.size()) || found != line)
                reject_input("standard output does not end, at byte " + std::to_string(bytes_) + ", in the line of " +
                             std::to_string(last_) + " that " + path + " saved: not the output it was of");
        }
        // Values written after the last save are cut off, as the walk will write them again: with
        // 1200 bytes saved and 1500 in the file, the last 300 go. ftruncate does not move the
        // offset, so the seek is needed too, or a descriptor not opened for appending could leave
        // a gap or overwrite earlier lines.
        if (::ftruncate(fd, off_t(bytes_)) != 0 || ::lseek(fd, off_t(bytes_), SEEK_SET) < 0)
            throw Failure("standard output: cannot cut it back to the last save: " + system_reason(errno),
                          exit_file_error);
    }
    next_save_ = std::chrono::steady_clock::now() + every_;
    if (!saved) save();  // a place that cannot be saved to is told before any value is written
}

// Defined here, where SaveFiles is a complete type. It saves nothing itself.
ValuesSave::~ValuesSave() = default;

// count is the number of members since the previous call, and last the latest of them. Their lines
// must already be written to fd, because save() records the file's size beside these figures. A
// count of 0 leaves last_ as it was but can still trigger a save.
void ValuesSave::wrote(std::uint64_t count, std::uint64_t last, bool now) {
    written_ += count;
    if (count) last_ = last;
    if (now || std::chrono::steady_clock::now() >= next_save_) save();
}

void ValuesSave::finish() {
    last_ = b_;
    save();
}

void ValuesSave::save() {
    // The values reach the disk before the save that counts them.
    if (::fdatasync(fd_) != 0 && errno != EINVAL)
        throw Failure("standard output: cannot sync: " + system_reason(errno), exit_file_error);
    // Measured from the file, not added up from the lines, so it includes what was there before
    // the first run.
    bytes_ = size_of(fd_);
    KeyValueWriter out;
    out.header(magic, config::values_save_version);
    // These patterns and the 1 or 0 for the format must match what the constructor expects, or no
    // save could be resumed.
    out.line("range N N format N", {a_, b_, format_ == OutputFormat::bfile ? 1u : 0u});
    out.line("written N last N bytes N", {written_, last_, bytes_});
    out.line("end");
    files_->save(out.checksummed());
    // Counted from the end of the save, so a slow one does not make the next due at once.
    next_save_ = std::chrono::steady_clock::now() + every_;
}

std::string ValuesSave::kept() const {
    // written_ grows with wrote() but bytes_ only with save(), so the two figures belong together
    // only right after a save.
    return "saved " + files_->path() + " (" + std::to_string(written_) + " members written, " +
           std::to_string(bytes_) + " bytes); the same command, appending (>>) to the same file, resumes";
}

}  // namespace prefix4free::count_app
