// The library's whole public surface: areas of every format, messages as values, errors.
#pragma once

#include <quillon/area.h>
#include <quillon/charset.h>
#include <quillon/error.h>
#include <quillon/error_code.h>
#include <quillon/expected.h>
#include <quillon/fido_address.h>
#include <quillon/mail_type.h>
#include <quillon/message.h>
#include <quillon/post.h>
#include <quillon/version.h>
