// PatToDb2: the archive hook that admission corrections call after changing a
// stay. This server archives nothing; the hook answers at once and leaves the
// error text as the caller passed it.
#include "server/module/public_server.h"

namespace oriel {

HRESULT TPublicServer::PatToDb2(LONG32, BSTR*) { return S_OK; }

}  // namespace oriel
