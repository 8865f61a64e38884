// The operator's signed-in session: a cookie signed with the operator key, and the token a
// page sends back with every change.
#pragma once

#include <QByteArray>
#include <string>

// Sessions keep no state: the cookie holds its expiry and a random id, signed with an HMAC
// under a key derived from the operator key, so every service that shares the key accepts
// it and none has to remember it. The token against cross-site requests is another HMAC of
// the session's id: a page that can read it is one the browser sent the cookie to.
class OperatorSession
{
public:
    // How long a session lasts from its sign-in (the cookie's Max-Age).
    static constexpr qint64 LifetimeSeconds = 12 * 3600;
    static constexpr const char* CookieName = "ringside_operator";

    // Empty `key`: no session is ever valid.
    explicit OperatorSession(const QByteArray& key);

    // A fresh session's cookie value, valid for LifetimeSeconds from `nowMs`.
    QByteArray issue(qint64 nowMs) const;
    // Whether `value` is a cookie this key signed that has not expired; its id in `id`.
    bool verify(const QByteArray& value, qint64 nowMs, QByteArray* id = nullptr) const;
    // The token against cross-site requests of a session's id.
    QByteArray csrfToken(const QByteArray& id) const;
    bool csrfMatches(const QByteArray& id, const QByteArray& token) const;

    // The Set-Cookie value that signs in (`secure` when the page came over https), and the
    // one that signs out.
    static std::string setCookie(const QByteArray& value, bool secure);
    static std::string clearCookie(bool secure);
    // Our cookie's value in a Cookie header; empty when it has none.
    static QByteArray fromHeader(const std::string& cookieHeader);

    // Whether two strings are equal, in time that does not depend on where they differ.
    static bool equal(const QByteArray& a, const QByteArray& b);

private:
    QByteArray mac(const QByteArray& message) const;

    QByteArray sessionKey;
};
