// The only file that names every format. The order does not matter: each letter is its own.
#include "formats/register_all.h"

#include "formats/ezycom/register.h"
#include "formats/fido/register.h"
#include "formats/hudson/register.h"
#include "formats/jam/register.h"
#include "formats/pkt/register.h"
#include "formats/squish/register.h"

namespace quillon {

ErrorCode registerAllFormats(FormatRegistry& registry) {
    ErrorCode first = ErrorCode::none;
    for (ErrorCode e : {registerEzycom(registry), registerFido(registry), registerHudson(registry),
                        registerJam(registry), registerPkt(registry), registerSquish(registry)}) {
        if (first == ErrorCode::none) first = e;
    }
    return first;
}

}  // namespace quillon
