/*
 * Turns passwords into Argon2id hash strings with libsodium and checks a typed password against
 * the stored form, which may be empty, a hash, or a password kept as typed. libsodium is
 * initialised lazily through ready(), only when a hash has to be made or verified.
 */
#include "login/passwordhash.h"
#include "data/errors.h"

#include <sodium.h>

namespace {
bool ready()
{
    // The static local runs sodium_init only once; its result, a failure included, is kept for
    // every later call.
    static const bool ok = sodium_init() >= 0;
    return ok;
}

PasswordHash::LimitsHook g_limitsHook = nullptr;
} // namespace

namespace PasswordHash {

void setLimitsHook(LimitsHook hook) { g_limitsHook = hook; }

Limits limits()
{
    return g_limitsHook ? g_limitsHook() : Limits{crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE};
}

bool isHash(const QString &stored)
{
    return stored.startsWith(QLatin1String("$argon2id$")) || stored.startsWith(QLatin1String("$argon2i$"));
}

QString make(const QString &password)
{
    if (password.isEmpty())
        return QString(QLatin1String("")); // stored as an empty text, not null
    if (!ready())
        throw DataError(QStringLiteral("密码加密组件无法初始化。"));
    const QByteArray utf8 = password.toUtf8();
    const Limits l = limits();
    const unsigned long long ops = l.ops;
    const size_t mem = l.mem;
    char out[crypto_pwhash_STRBYTES];
    // The buffer of crypto_pwhash_STRBYTES receives a NUL-terminated ASCII string, which
    // fromLatin1 reads up to the NUL.
    if (crypto_pwhash_str_alg(out, utf8.constData(), static_cast<unsigned long long>(utf8.size()), ops, mem,
                              crypto_pwhash_ALG_ARGON2ID13) != 0)
        throw DataError(QStringLiteral("密码加密失败（内存不足）。"));
    return QString::fromLatin1(out);
}

Match check(const QString &typed, const QString &stored)
{
    if (stored.isEmpty())
        return typed.isEmpty() ? Match::Yes : Match::No;
    if (isHash(stored)) {
        if (!ready())
            return Match::No;
        const QByteArray utf8 = typed.toUtf8();
        const QByteArray hash = stored.toLatin1();
        return crypto_pwhash_str_verify(hash.constData(), utf8.constData(), static_cast<unsigned long long>(utf8.size())) == 0
            ? Match::Yes
            : Match::No;
    }
    // Anything that is neither empty nor a hash is a password stored as typed, matched by exact
    // comparison.
    return typed == stored ? Match::YesPlainText : Match::No;
}

} // namespace PasswordHash
