#!/bin/sh
# Installs the peer programs the integration tests run against (see docs/peers.md).
# Filled in by the format work that needs them.
exit 0
