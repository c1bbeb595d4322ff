// Signals whose default action would end the program where a failed call serves better.
#pragma once

namespace quillon::platform {

// Ignores SIGXFSZ, which a file-size limit (ulimit -f) raises at a write past it and which
// would end the program on the spot: the write then fails with EFBIG (error 101, "file too
// large") like any other failed write, so the message is reported not saved and the format
// cuts back what it had written. Called at the start of a program, before any file is
// written.
void ignoreFileSizeLimitSignal();

}  // namespace quillon::platform
