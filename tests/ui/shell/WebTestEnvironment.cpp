// Process set-up of the web tests, before the application starts: the web engine's sandbox cannot run as root
// (turned off then, for these tests only), and under AddressSanitizer the engine's own code, which is not ours and
// not instrumented, frees some objects through a base of another size and keeps a few allocations to the end.
// Those two reports are turned off for these executables alone; every other check stays on. The sanitizer holds
// freed memory back from reuse, 256 MiB of it by default, which would hide what the pages' proxy holds from the tests
// that measure the process's resident size; a smaller hold still catches a use soon after a free.

#include <QByteArray>
#include <QtGlobal>

#include <unistd.h>

extern "C" const char* __asan_default_options()
{
    return "new_delete_type_mismatch=0:quarantine_size_mb=16";
}

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libQt6WebEngineCore.so\n"
           "leak:libfontconfig.so\n";
}

namespace {

const bool sandboxSet = [] {
    if (geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", QByteArray("1"));
    return true;
}();

} // namespace
