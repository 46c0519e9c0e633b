// prefix4free: counts, level by level, the integers whose every binary
// prefix is fourth-power-free. Arguments are ignored.

#include <signal.h>
#include <unistd.h>

#include <new>
#include <string>

#include "common/failure.hpp"
#include "levels/run.hpp"

namespace {

int fail(const std::string& message, int status) {
    std::string line = "prefix4free: " + message + "\n";
    [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
    return status;
}

}  // namespace

int main() {
    // A file-size limit must end a level with a message, not kill the run
    // silently: ignored, it turns into EFBIG on the write.
    ::signal(SIGXFSZ, SIG_IGN);
    try {
        run_levels();
    } catch (const Failure& e) {
        return fail(e.what(), e.status());
    } catch (const std::bad_alloc&) {
        return fail("out of memory", exit_out_of_memory);
    } catch (const std::exception& e) {
        return fail(e.what(), exit_out_of_memory);
    }
    return 0;
}
