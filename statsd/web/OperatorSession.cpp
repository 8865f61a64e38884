// The operator's signed-in session: a signed cookie and its token against cross-site requests.
#include "statsd/web/OperatorSession.h"

#include <QCryptographicHash>
#include <QList>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>

namespace {

// The URL alphabet has no dot, so a MAC never adds a separator to the cookie's dotted text; a
// SHA-256 MAC comes to 43 characters without padding.
const QByteArray::Base64Options Url =
    QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

} // namespace

OperatorSession::OperatorSession(const QByteArray& key)
{
    // A key of its own for the sessions, so that nothing signed here is a MAC under the key
    // people type.
    if (!key.isEmpty())
        sessionKey = QMessageAuthenticationCode::hash("ringside operator session", key,
                                                      QCryptographicHash::Sha256);
}

QByteArray OperatorSession::mac(const QByteArray& message) const
{
    return QMessageAuthenticationCode::hash(message, sessionKey, QCryptographicHash::Sha256)
        .toBase64(Url);
}

// The value is "expiry.id.mac". At nowMs 1700000000500 the expiry is 1700000000 + 43200 =
// 1700043200 seconds, and the 16 random bytes make an id of 32 hex digits.
QByteArray OperatorSession::issue(qint64 nowMs) const
{
    if (sessionKey.isEmpty())
        return QByteArray();
    quint32 random[4];
    QRandomGenerator::system()->fillRange(random);
    const QByteArray id = QByteArray(reinterpret_cast<const char*>(random), sizeof random).toHex();
    const QByteArray signedPart = QByteArray::number(nowMs / 1000 + LifetimeSeconds) + '.' + id;
    return signedPart + '.' + mac("session." + signedPart);
}

bool OperatorSession::verify(const QByteArray& value, qint64 nowMs, QByteArray* id) const
{
    if (sessionKey.isEmpty() || value.size() > 256)
        return false;
    const QList<QByteArray> parts = value.split('.');
    if (parts.size() != 3)
        return false;
    bool numeric = false;
    const qint64 expiry = parts[0].toLongLong(&numeric);
    if (!numeric || parts[1].size() != 32)
        return false;
    // The MAC comes before the expiry is weighed, so the multiplication below only sees numbers
    // that a holder of the key signed. The "session." prefix keeps a csrfToken MAC from passing as
    // a cookie's signature.
    if (!equal(mac("session." + parts[0] + '.' + parts[1]), parts[2]))
        return false;
    if (expiry * 1000 <= nowMs)
        return false;
    if (id)
        *id = parts[1];
    return true;
}

QByteArray OperatorSession::csrfToken(const QByteArray& id) const
{
    return sessionKey.isEmpty() || id.isEmpty() ? QByteArray() : mac("csrf." + id);
}

// Without the check for empty, an empty id and an absent token would compare as equal, both being
// empty.
bool OperatorSession::csrfMatches(const QByteArray& id, const QByteArray& token) const
{
    const QByteArray expected = csrfToken(id);
    return !expected.isEmpty() && equal(expected, token);
}

bool OperatorSession::equal(const QByteArray& a, const QByteArray& b)
{
    // Both hashed first, so that the time spent tells nothing of the lengths either.
    const QByteArray x = QCryptographicHash::hash(a, QCryptographicHash::Sha256);
    const QByteArray y = QCryptographicHash::hash(b, QCryptographicHash::Sha256);
    // Both digests are 32 bytes, so the loop runs 32 rounds whatever the input and gathers every
    // difference instead of stopping at the first.
    unsigned char difference = 0;
    for (int i = 0; i < x.size(); ++i)
        difference |= static_cast<unsigned char>(x[i] ^ y[i]);
    return difference == 0;
}

std::string OperatorSession::setCookie(const QByteArray& value, bool secure)
{
    return std::string(CookieName) + '=' + value.toStdString() +
           "; HttpOnly; SameSite=Strict; Path=/; Max-Age=" + std::to_string(LifetimeSeconds) +
           (secure ? "; Secure" : "");
}

// Name and Path repeat those of setCookie, since a browser replaces a cookie only when they match;
// Max-Age=0 then deletes it.
std::string OperatorSession::clearCookie(bool secure)
{
    return std::string(CookieName) + "=; HttpOnly; SameSite=Strict; Path=/; Max-Age=0" +
           (secure ? "; Secure" : "");
}

QByteArray OperatorSession::fromHeader(const std::string& cookieHeader)
{
    // The "=" belongs to the compared name, so a cookie whose name merely starts the same is
    // passed over.
    const QByteArray name = QByteArray(CookieName) + '=';
    for (QByteArray pair : QByteArray::fromStdString(cookieHeader).split(';')) {
        pair = pair.trimmed();
        if (pair.startsWith(name))
            return pair.mid(name.size());
    }
    return QByteArray();
}
