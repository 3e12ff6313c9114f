// The three programs share one design; the edition selects the few
// differences in receipt interpretation and the version in the about window.
#pragma once

namespace ermolux {

enum class Edition { General, Vanta, Vanta1 };

}  // namespace ermolux
