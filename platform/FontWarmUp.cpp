#include "platform/FontWarmUp.h"

#if defined(QH_HAVE_FONTCONFIG)
#include <fontconfig/fontconfig.h>
#endif

#include <system_error>

namespace platform {

FontWarmUp::FontWarmUp()
{
#if defined(QH_HAVE_FONTCONFIG)
    // The library keeps one configuration for the process and is safe to call from any thread: whichever thread
    // reads it first, the others use it. Waiting for this thread keeps the first text from reading it a second time.
    try {
        m_thread = std::thread([] { FcInit(); });
    } catch (const std::system_error&) {
        // No thread to spare: the first text reads the configuration as it would have anyway.
    }
#endif
}

FontWarmUp::~FontWarmUp()
{
    wait();
}

void FontWarmUp::wait()
{
    if (m_thread.joinable())
        m_thread.join();
}

} // namespace platform
