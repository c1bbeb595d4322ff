// The kind of a message, as the driver hands it to a base. Public: defined with the
// library's surface.
#pragma once

#include <quillon/mail_type.h>
