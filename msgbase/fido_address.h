// FidoNet addresses: the four-word record every format shares, its text form, and the parser
// that fills missing parts from defaults. Public: defined with the library's surface.
#pragma once

#include <quillon/fido_address.h>
