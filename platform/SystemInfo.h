#pragma once
// The running system's version, as the drawing code, the trade tables and the machine texts are told it.

#include <QString>

namespace platform {

// The distribution's version number ("12"), read once per process; empty when the system does not say.
QString systemVersionText();

// The same as a number (12.0); 0 when there is none.
float systemVersionNumber();

} // namespace platform
