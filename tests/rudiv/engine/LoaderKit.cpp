#include "tests/rudiv/engine/LoaderKit.h"

namespace loaderkit {

IMPLEMENT_RTCLASS(CLoaderClient, CTAClient)

} // namespace loaderkit
