// Placeholder; the address text form and parser follow.
#include "msgbase/fido_address.h"
