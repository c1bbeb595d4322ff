// DOS error numbers as the rest of the system sees them: every failure that leaves the
// operating system is turned into one of these by platform/error_map.cc. The type is part of
// the library's public surface, so it is defined with it.
#pragma once

#include <quillon/error_code.h>
