// Linked into every test suite, never into the programs: while the
// environment variable ZENTRAV_FAST_PWHASH is set, passwords are hashed with
// libsodium's minimum limits, so that suites making many users stay quick.
// zentrav and zentrav-cli always hash with the interactive limits.
#include "login/passwordhash.h"

#include <QtGlobal>
#include <sodium.h>

namespace {
PasswordHash::Limits testLimits()
{
    if (qEnvironmentVariableIsEmpty("ZENTRAV_FAST_PWHASH"))
        return {crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE};
    return {crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN};
}

[[maybe_unused]] const bool installed = [] {
    PasswordHash::setLimitsHook(&testLimits);
    return true;
}();
} // namespace
