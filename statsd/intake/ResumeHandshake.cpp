// The resume handshake: a setup's offer to continue its series, checked, continued or linked.
#include "statsd/intake/ResumeHandshake.h"

#include <QJsonArray>
#include <QRandomGenerator>

namespace {

QByteArray randomText(int length)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray text;
    for (int i = 0; i < length; ++i)
        text.append(alphabet[QRandomGenerator::global()->bounded(int(sizeof alphabet - 1))]);
    return text;
}

} // namespace

QByteArray ResumeHandshake::issue(const QByteArray& id)
{
    const QByteArray token = randomText(TokenLength);
    tokens.insert(id, token);
    return token;
}

void ResumeHandshake::handOver(const QByteArray& finished, const QByteArray& next)
{
    tokens.insert(next, tokens.take(finished));
    if (writer) // the link is written with the new series; without a database nothing keeps it
        links.insert(next, finished);
}

void ResumeHandshake::closed(quint64 ticket)
{
    continued.remove(ticket);
    lookingUp.remove(ticket);
}

ResumeHandshake::Offer ResumeHandshake::offer(quint64 ticket, const QByteArray& id,
                                              const QByteArray& offer)
{
    // Logged without its token, which is the setup's secret.
    const QByteArray named = offer.left(offer.indexOf(' '));
    const QByteArrayList parts = offer.split(' ');
    if (parts.size() != 2 || parts[0].isEmpty() || parts[0].size() > 32 || parts[1].isEmpty()) {
        logRefused(id, named, QStringLiteral("malformed offer"));
        return Offer::Done;
    }
    const QByteArray& earlier = parts[0];
    const QByteArray& token = parts[1];
    if (continued.contains(ticket)) {
        logRefused(id, named, QStringLiteral("already continues a series"));
        return Offer::Done;
    }
    const SeriesState* kept = host->keptSeries(earlier);
    const bool known = kept && tokens.value(earlier) == token;
    if (host->holdsSeries(earlier)) {
        // Its own setup came back while the old connection still looks open: the new series
        // is linked to it, never with an id alone (ids are public).
        if (known)
            link(ticket, id, earlier);
        logRefused(id, named, QStringLiteral("the series is still connected"));
        return Offer::Done;
    }
    if (known) {
        const SeriesState state = *kept; // a copy: the service replaces its series
        continueWith(ticket, id, earlier, state);
        return Offer::Done;
    }
    if (!writer) {
        logRefused(id, named, QStringLiteral("unknown series or wrong token"));
        return Offer::Done;
    }
    // Another service's series, or one from before a restart: the database has it. This
    // connection's reading waits for the answer; every other connection goes on.
    lookingUp.insert(ticket, id);
    writer->lookUp(ticket, earlier, token);
    return Offer::LookingUp;
}

bool ResumeHandshake::answer(const SeriesWriter::Lookup& lookup)
{
    const auto waiting = lookingUp.find(lookup.ticket);
    if (waiting == lookingUp.end())
        return false; // gone meanwhile
    const QByteArray id = waiting.value();
    lookingUp.erase(waiting);
    const QByteArray& earlier = lookup.id;
    QString refused;
    if (!lookup.tokenMatches) {
        refused = QStringLiteral("unknown series or wrong token");
    } else {
        if (host->holdsSeries(earlier)) // another connection took it over meanwhile
            refused = QStringLiteral("the series is still connected");
        if (refused.isEmpty() && !lookup.found)
            refused = QStringLiteral("cannot read the series");
        if (refused.isEmpty())
            continueWith(lookup.ticket, id, earlier, lookup.state);
        else
            link(lookup.ticket, id, earlier);
    }
    if (!refused.isEmpty())
        logRefused(id, earlier, refused);
    return true;
}

void ResumeHandshake::continueWith(quint64 ticket, const QByteArray& fresh,
                                   const QByteArray& earlier, const SeriesState& state)
{
    // The fresh series goes, and with it whatever came before the offer; its connection's
    // token is the earlier series' token now.
    links.remove(fresh);
    tokens.insert(earlier, tokens.take(fresh));
    continued.insert(ticket);
    host->log({{"event", "resumed"},
               {"connection", QString::fromLatin1(earlier)},
               {"instead", QString::fromLatin1(fresh)}});
    host->continueSeries(ticket, earlier, state);
}

void ResumeHandshake::link(quint64 ticket, const QByteArray& fresh, const QByteArray& earlier)
{
    if (!writer)
        return;
    links.insert(fresh, earlier);
    // The link is worth showing: the series is written (whole) with the next batch, and
    // closed with its connection, even when nothing else follows.
    host->keepSeries(ticket);
}

void ResumeHandshake::logRefused(const QByteArray& id, const QByteArray& earlier,
                                 const QString& refused)
{
    host->log({{"event", "message"},
               {"connection", QString::fromLatin1(id)},
               {"command", "resume"},
               {"args", QJsonArray{QString::fromUtf8(earlier)}},
               {"refused", refused}});
}
