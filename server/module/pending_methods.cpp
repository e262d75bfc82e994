// Methods whose business is not part of this build yet: they say so with
// E_NOTIMPL and error information instead of pretending to work. Each moves
// to its subsystem's folder when it is built.
#include "server/module/public_server.h"

namespace oriel {


}  // namespace oriel
