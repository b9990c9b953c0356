#include "team/TeamInviteCode.h"

#include "crypto/SyncCrypto.h"
#include "team/TeamIdentity.h"

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

namespace kol {

TeamInviteCode TeamInviteCode::generate()
{
    const QByteArray random = SyncCrypto::randomBytes(8);
    if (random.size() != 8)
        throw TeamCrypto::CryptoError(TeamCrypto::CryptoErrorCode::malformed);
    QString text;
    // 256 is a multiple of 32: the low five bits of a byte are uniform over the alphabet.
    for (const char byte : random)
        text += TeamBase32::alphabet()[quint8(byte) & 0x1F];
    return TeamInviteCode{text};
}

TeamInviteCode TeamInviteCode::parse(const QString& input)
{
    QString text = input.trimmed();
    // QString::trimmed drops the same white space and line breaks as the platform's set, U+0085
    // and U+2028/9 included.
    if (const qsizetype hash = text.lastIndexOf(u'#'); hash >= 0)
        text = text.mid(hash + 1);
    else if (const qsizetype slash = text.lastIndexOf(u'/'); slash >= 0)
        text = text.mid(slash + 1);
    text = text.toUpper();
    QString code;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'-' || u == u' ' || u == u'_' || u == u'\t' || (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0xA0
            || u == 0x2028 || u == 0x2029)
            continue;
        QChar symbol = c;
        if (u == u'O')
            symbol = u'0';
        else if (u == u'I' || u == u'L')
            symbol = u'1';
        if (!TeamBase32::alphabet().contains(symbol))
            throw TeamInviteCodeError(TeamInviteCodeError::Kind::invalidCharacter);
        code += symbol;
    }
    if (code.size() != 8)
        throw TeamInviteCodeError(TeamInviteCodeError::Kind::wrongLength);
    return TeamInviteCode{code};
}

const QByteArray& TeamInviteCode::salt()
{
    static const QByteArray value = TeamCrypto::sha256({"kolvenmark-team/v2/invite-salt"}).first(16);
    return value;
}

QByteArray TeamInviteCode::stretched() const
{
    return TeamStretchCache::shared().stretched(text, [](const QString& code) {
        return TeamCrypto::argon2id(code.toUtf8(), salt(), 3, 64ull * 1024 * 1024, 32);
    });
}

QFuture<QByteArray> TeamInviteCode::stretchedOnPool() const
{
    static QThreadPool* const pool = [] {
        auto* p = new QThreadPool;  // lives as long as the process, like the cache it fills
        p->setMaxThreadCount(2);
        return p;
    }();
    return QtConcurrent::run(pool, [code = *this] { return code.stretched(); });
}

TeamCrypto::RelayAddress TeamInviteCode::box() const
{
    return *TeamCrypto::relayAddress(stretched(), QStringLiteral("kolvenmark-team/v2/invite-id"),
                                     QStringLiteral("kolvenmark-team/v2/invite-token"));
}

QByteArray TeamInviteCode::inviteKey() const
{
    return TeamCrypto::hkdf(stretched(), {}, "kolvenmark-team/v2/invite-key", 32);
}

TeamStretchCache& TeamStretchCache::shared()
{
    static TeamStretchCache cache;
    return cache;
}

QByteArray TeamStretchCache::stretched(const QString& code, const Stretch& stretch)
{
    {
        std::lock_guard guard(lock_);
        if (const auto found = values_.constFind(code); found != values_.cend())
            return *found;
    }
    QByteArray value = stretch(code);
    std::lock_guard guard(lock_);
    if (values_.size() > 64)
        values_.clear();
    values_.insert(code, value);
    return value;
}

qsizetype TeamStretchCache::size() const
{
    std::lock_guard guard(lock_);
    return values_.size();
}

bool TeamStretchCache::contains(const QString& code) const
{
    std::lock_guard guard(lock_);
    return values_.contains(code);
}

void TeamStretchCache::clear()
{
    std::lock_guard guard(lock_);
    values_.clear();
}

} // namespace kol
