// prefix4free: counts, level by level, the integers whose every binary
// prefix is fourth-power-free. Arguments are ignored.

#include <signal.h>

#include "common/failure.hpp"
#include "levels/run.hpp"

int main() {
    // A file-size limit must end a level with a message, not kill the run
    // silently: ignored, it turns into EFBIG on the write.
    ::signal(SIGXFSZ, SIG_IGN);
    return run_main("prefix4free", run_levels);
}
