/*
 * Runs the stat handlers against a real window and a real client, with a local TCP server in the
 * service's place and a plain struct in the game memory's. start() must succeed first, since it
 * builds the window and the connection that the rest uses. A test row then goes through run():
 * applyChanges() edits memory_, tick() copies it into the Game and calls the handlers,
 * takeMessages() collects what reached the server, and verify() compares the window and the Game
 * with the expected text. newCase() renews the Game, the memory and the panels while the window
 * and the connection stay.
 */
#include "tests/stats/StatsRig.h"

#include "game/Names.h"
#include "net/RVClient.h"
#include "stats/StatHandler.h"
#include "tests/stats/ClockHandlerTesting.h"
#include "ui/MainWindow.h"

#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QSet>
#include <QTableWidget>
#include <QTcpSocket>
#include <QTest>
#include <algorithm>
#include <cmath>

namespace {

constexpr int WaitMs = 30000;
// Both sizes must exceed 12, because pictureOf() samples the pixel at (12, 12).
constexpr int PictureSize = 24;
constexpr int EmptyPictureSize = 25; // tells the transparent Empty picture from no picture

int argcStore = 1;
char argv0[] = "test_stats";
char* argvStore[] = {argv0, nullptr};

// Base 0 lets the text choose its base: 0x80 reads as 128, 36 as 36, and a leading 0 means octal.
// False when the text is not a whole number, as for 57.6.
bool parseInteger(const QString& text, qlonglong* out)
{
    bool ok = false;
    *out = text.toLongLong(&ok, 0);
    return ok;
}

} // namespace

void GameMemory::readInto(Game& game) const
{
    game.stage.update(stage);
    game.secondsLeft.update(secondsLeft);
    game.menu.update(menu);
    game.paused.update(paused);
    for (int index = 0; index < 4; ++index) {
        const Port& port = ports[index];
        Player& player = game.player(index);
        player.buttons.update(port.buttons);
        for (int axis = 0; axis < 4; ++axis)
            player.analog[axis].update(port.analog[axis]);
        player.character.update(port.character);
        player.suicides.update(port.suicides);
        player.stocks.update(port.stocks);
        player.damage.update(port.damage);
        for (int counter = 0; counter < 4; ++counter)
            player.kills[counter].update(port.kills[counter]);
        player.actionState.update(port.actionState);
        player.positionX.update(port.positionX);
        player.heightA.update(port.heightA);
        player.heightB.update(port.heightB);
    }
}

StatsRig::StatsRig() : game_(std::make_unique<Game>()) {}

StatsRig::~StatsRig()
{
    delete client_;
    delete window_;
}

// Order matters: the pictures and the working directory come before the window, and the server
// listens before the client is given its port. Returns an empty string on success, otherwise the
// reason.
QString StatsRig::start()
{
    if (!pictures_.isValid())
        return QStringLiteral("no temporary folder");

    // One opaque colour per picture; Empty is transparent, as the window's tally expects.
    QStringList characters;
    for (std::uint32_t id = 0; id <= 27; ++id)
        characters << QString::fromUtf8(characterName(id));
    // A set, so that ids sharing a name give one picture. Its order may differ between runs and
    // with it a stage's colour, which is why colours_ records the colour drawn.
    QSet<QString> stages;
    for (std::uint32_t id = 0; id <= 40; ++id)
        stages << QString::fromUtf8(stageName(id));
    int next = 0;
    const auto draw = [&](const QString& folder, const QString& name) {
        QDir(pictures_.path()).mkpath(QStringLiteral("images/") + folder);
        const bool empty = name == QLatin1String("Empty");
        QImage image(empty ? EmptyPictureSize : PictureSize, empty ? EmptyPictureSize : PictureSize,
                     QImage::Format_ARGB32);
        // One counter serves all folders. qRgb() keeps the low eight bits, so when next is 40 red
        // is 260 and becomes 4. Red steps by 6 and first repeats after 128 pictures, well above
        // the 71 that 28 characters, up to 41 stages and 2 window pictures can need.
        const QRgb colour = empty ? qRgba(0, 0, 0, 0) : qRgb(20 + 6 * next, 200 - 5 * next, 90);
        ++next;
        image.fill(colour);
        colours_.insert(folder + QLatin1Char('/') + name, colour);
        return image.save(pictures_.path() + QStringLiteral("/images/") + folder +
                          QLatin1Char('/') + name + QStringLiteral(".png"));
    };
    for (const QString& name : characters) {
        if (!draw(QStringLiteral("characters"), name))
            return QStringLiteral("cannot draw ") + name;
    }
    for (const QString& name : stages) {
        if (!draw(QStringLiteral("stages"), name))
            return QStringLiteral("cannot draw ") + name;
    }
    // The window's own pictures, so that it has nothing to complain about.
    if (!draw(QStringLiteral("ui"), QStringLiteral("logo")) ||
        !draw(QStringLiteral("ui"), QStringLiteral("pattern")))
        return QStringLiteral("cannot draw the window's pictures");
    // Pictures are read relative to the working directory.
    QDir::setCurrent(pictures_.path());

    // No port is named, so the system picks a free one; serverPort() tells the client which.
    if (!server_.listen(QHostAddress::LocalHost))
        return QStringLiteral("cannot listen: ") + server_.errorString();
    connect(&server_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            peer_ = socket;
            connect(socket, &QTcpSocket::readyRead, this, &StatsRig::readLines);
        }
    });

    window_ = new MainWindow(argcStore, argvStore);
    client_ = new RVClient(QStringLiteral("127.0.0.1"), server_.serverPort());
    // As the program wires them: the series score reaches the service through the client.
    connect(window_, &MainWindow::signalScores, client_, &RVClient::setScores);
    // qWaitFor() keeps the event loop running, without which server_ could not accept the client.
    // Both ends must be ready: peer_ for reading, the client for sending.
    if (!QTest::qWaitFor([this] { return peer_ && !client_->isOffline(); }, WaitMs))
        return QStringLiteral("the client did not connect");
    return QString();
}

void StatsRig::readLines()
{
    // TCP keeps the bytes in order but not the message borders, so one call may bring half a line
    // or many lines. An unfinished line stays in pendingBytes_ for the next call.
    pendingBytes_ += peer_->readAll();
    for (int end; (end = pendingBytes_.indexOf('\n')) >= 0;) {
        pendingLines_ << QString::fromUtf8(pendingBytes_.left(end));
        pendingBytes_.remove(0, end + 1);
    }
    // A message is its command line and the argument lines that command takes.
    while (!pendingLines_.isEmpty()) {
        const QString& command = pendingLines_.first();
        // An update takes three lines after the command: update, p1, kills and 3.000000 become the
        // single message "update p1 kills 3.000000". A command not listed here counts as a message
        // of one line.
        const int arguments = command == QLatin1String("update")   ? 3
                              : command == QLatin1String("name")   ? 2
                              : command == QLatin1String("scores") ? 1
                                                                   : 0;
        // With three arguments four lines are needed; at three lines the message is incomplete and
        // waits for more bytes.
        if (pendingLines_.size() <= arguments)
            break;
        messages_ << pendingLines_.mid(0, arguments + 1).join(QLatin1Char(' '));
        pendingLines_.erase(pendingLines_.begin(), pendingLines_.begin() + arguments + 1);
    }
}

QStringList StatsRig::takeMessages()
{
    // A marker sent after everything else tells when the service has seen it all.
    const QString marker = QStringLiteral("update null marker %1").arg(++marker_);
    // The number makes each marker unique, so one left from an earlier call cannot match.
    client_->sendGameText("marker", QByteArray::number(marker_).constData());
    if (!QTest::qWaitFor([&] { return messages_.contains(marker); }, WaitMs))
        return {QStringLiteral("(the service never got the marker)")};
    const int at = messages_.indexOf(marker);
    const QStringList taken = messages_.mid(0, at);
    // Drops the marker and keeps whatever came after it for the next call.
    messages_ = messages_.mid(at + 1);
    return taken;
}

void StatsRig::newCase()
{
    game_ = std::make_unique<Game>();
    memory_ = GameMemory();
    resetClockHandlerForTesting();
    window_->resetPanels();
    // The result is dropped on purpose: anything sent up to here, such as a score from resetting
    // the panels, must not show up in the new case's first tick.
    takeMessages();
}

void StatsRig::tick()
{
    // All fields are read once before the first handler runs, so the handlers of one tick share
    // the same readings.
    memory_.readInto(*game_);
    // As the tracker holds them: by value, in dispatch order.
    static const auto handlers = statHandlers();
    for (const StatHandler& handler : handlers)
        handler(game_.get(), window_, client_);
}

// Reads blank-separated name=value changes from left to right and returns an empty string, or a
// message for the first change it cannot use; those before it have been applied by then. Plain
// names go to memory_ and reach the Game at the next tick(), while an @ change writes to the
// window at once.
QString StatsRig::applyChanges(const QString& changes)
{
    // The pattern also guards the index taken from the name: kills0 to kills3 fit the four
    // counters.
    const QRegularExpression kills(QStringLiteral("^kills[0-3]$"));
    for (const QString& change : changes.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const int equals = change.indexOf(QLatin1Char('='));
        if (equals < 0)
            return QStringLiteral("bad change ") + change;
        const QString name = change.left(equals);
        const QString value = change.mid(equals + 1);
        qlonglong number = 0;
        const bool integer = parseInteger(value, &number);
        bool isFloat = false;
        // Both readings are tried because the field decides which it needs: 10 passes as either,
        // 57.6 only as a float.
        const float real = value.toFloat(&isFloat);

        // @1,5=x puts x into row 1, column 5 of the newest panel, so that a later check can tell
        // whether a handler has written the cell again. The cell must already hold an item.
        if (name.startsWith(QLatin1Char('@'))) {
            const QStringList cell = name.mid(1).split(QLatin1Char(','));
            window_->currentTable()
                ->item(cell.value(0).toInt(), cell.value(1).toInt())
                ->setText(value);
            continue;
        }
        if (!name.contains(QLatin1Char('.'))) {
            if (name == QLatin1String("menu") && integer)
                memory_.menu = std::uint8_t(number);
            else if (name == QLatin1String("stage") && integer)
                memory_.stage = std::uint32_t(number);
            else if (name == QLatin1String("clock") && integer)
                memory_.secondsLeft = std::uint32_t(number);
            else if (name == QLatin1String("paused") && integer)
                memory_.paused = std::uint8_t(number);
            else
                return QStringLiteral("bad change ") + change;
            continue;
        }

        const QRegularExpressionMatch port =
            QRegularExpression(QStringLiteral("^p([1-4*])\\.(\\w+)$")).match(name);
        if (!port.hasMatch())
            return QStringLiteral("unknown field ") + name;
        const QString field = port.captured(2);
        // p2 gives index 1 alone, p* gives 0 to 3.
        const int first = port.captured(1) == QLatin1String("*") ? 0 : port.captured(1).toInt() - 1;
        const int last = port.captured(1) == QLatin1String("*") ? 3 : first;
        for (int index = first; index <= last; ++index) {
            GameMemory::Port& p = memory_.ports[index];
            const QStringList axes = {QStringLiteral("ax"), QStringLiteral("ay"),
                                      QStringLiteral("bx"), QStringLiteral("by")};
            if (field == QLatin1String("buttons") && integer)
                p.buttons = std::uint16_t(number);
            else if (axes.contains(field) && integer)
                p.analog[axes.indexOf(field)] = std::int8_t(number);
            else if (field == QLatin1String("character") && integer)
                p.character = std::uint32_t(number);
            else if (field == QLatin1String("stocks") && integer)
                p.stocks = std::uint8_t(number);
            else if (field == QLatin1String("suicides") && integer)
                p.suicides = std::uint16_t(number);
            else if (kills.match(field).hasMatch() && integer)
                p.kills[field.mid(5).toInt()] = std::uint32_t(number);
            else if (field == QLatin1String("state") && integer)
                p.actionState = std::uint32_t(number);
            else if (field == QLatin1String("damage") && isFloat)
                p.damage = real;
            else if (field == QLatin1String("pos") && isFloat)
                p.positionX = real;
            else if (field == QLatin1String("ha") && isFloat)
                p.heightA = real;
            else if (field == QLatin1String("hb") && isFloat)
                p.heightB = real;
            else
                return QStringLiteral("bad change ") + change;
        }
    }
    return QString();
}

// Turns the picture a label shows back into its name, as @Fox, by looking its size and colour up
// in colours_. A label without a picture gives a bare @.
QString StatsRig::pictureOf(const QLabel* label, const QString& folder) const
{
    if (!label)
        return QStringLiteral("(no label)");
    const QPixmap pixmap = label->pixmap(Qt::ReturnByValue);
    if (pixmap.isNull())
        return QStringLiteral("@");
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    const QRgb seen = image.pixel(12, 12);
    for (auto it = colours_.cbegin(); it != colours_.cend(); ++it) {
        if (!it.key().startsWith(folder + QLatin1Char('/')))
            continue;
        const bool empty = it.key().endsWith(QLatin1String("/Empty"));
        if (empty ? image.width() == EmptyPictureSize && qAlpha(seen) == 0
                  : image.width() == PictureSize && seen == it.value())
            return QLatin1Char('@') + it.key().mid(folder.size() + 1);
    }
    return QStringLiteral("(another picture)");
}

// The newest panel has index panelCount - 1, so the one before it is the last to have ended: index
// 1 of three panels.
QTableWidget* StatsRig::endedTable() const
{
    return window_->panelTable(window_->panelCount - 2);
}

// Goes through all the checks and joins the mismatches, so that one run shows them together; an
// empty result means that all hold. A misspelt name is reported as well, not passed over.
QString StatsRig::verify(const QString& checks)
{
    QStringList wrong;
    QTableWidget* table = window_->currentTable();
    for (const QString& check : checks.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const int equals = check.indexOf(QLatin1Char('='));
        const QString name = check.left(equals);
        // Names with blanks are written with '_' ("stage=@Final_Destination").
        const QString expected = check.mid(equals + 1).replace(QLatin1Char('_'), QLatin1Char(' '));
        QString actual;

        const QRegularExpressionMatch cell =
            QRegularExpression(QStringLiteral("^(ended\\.)?([0-4]),([0-7])$")).match(name);
        const QRegularExpressionMatch figure =
            QRegularExpression(QStringLiteral("^p([1-4])\\.(\\w+)$")).match(name);
        if (cell.hasMatch()) {
            // 1,5 looks at the newest panel and ended.1,5 at the one before. Column 1 is compared
            // by the picture of its label, the other columns by their text.
            QTableWidget* shown = cell.captured(1).isEmpty() ? table : endedTable();
            const int row = cell.captured(2).toInt();
            const int column = cell.captured(3).toInt();
            if (!shown)
                actual = QStringLiteral("(no ended panel)");
            else if (column == 1)
                actual =
                    pictureOf(MainWindow::characterLabel(shown, row), QStringLiteral("characters"));
            else
                actual = shown->item(row, column)->text();
        } else if (name == QLatin1String("stage")) {
            actual = pictureOf(window_->currentStageLabel(), QStringLiteral("stages"));
        } else if (name == QLatin1String("panels")) {
            actual = QString::number(window_->panelCount);
        } else if (name == QLatin1String("scores")) {
            QStringList scores;
            for (int score : window_->scores)
                scores << QString::number(score);
            actual = scores.join(QLatin1Char(','));
        } else if (name == QLatin1String("seconds")) {
            actual = QString::number(game_->seconds.load());
        } else if (name == QLatin1String("inGame")) {
            actual = QString::number(int(game_->inGame));
        } else if (name == QLatin1String("sum.closest") || name == QLatin1String("sum.above")) {
            double sum = 0;
            for (const Player& p : game_->players)
                sum +=
                    name.endsWith(QLatin1String("closest")) ? p.closestFraction : p.aboveFraction;
            // A sum of shares carries rounding, so it is compared as a number; the text comparison
            // below is only reached on a mismatch.
            if (std::fabs(sum - expected.toDouble()) <= 1e-9)
                continue;
            actual = QString::number(sum, 'g', 17);
        } else if (figure.hasMatch()) {
            const Player& p = game_->player(figure.captured(1).toInt() - 1);
            const QHash<QString, double> figures = {
                {QStringLiteral("samples"), double(p.samples)},
                {QStringLiteral("actions"), p.actions},
                {QStringLiteral("apm"), p.apm},
                {QStringLiteral("dpm"), p.dpm},
                {QStringLiteral("rolls"), double(p.rolls)},
                {QStringLiteral("spotDodges"), double(p.spotDodges)},
                {QStringLiteral("airDodges"), double(p.airDodges)},
                {QStringLiteral("shielded"), p.shieldedFraction},
                {QStringLiteral("distance"), p.distance},
                {QStringLiteral("averageDistance"), p.averageDistance},
                {QStringLiteral("closest"), p.closestFraction},
                {QStringLiteral("above"), p.aboveFraction},
            };
            if (!figures.contains(figure.captured(2))) {
                wrong << QStringLiteral("unknown figure ") + name;
                continue;
            }
            const double value = figures.value(figure.captured(2));
            const double want = expected.toDouble();
            // The tolerance is relative above 1 and absolute below it: 3456 may be off by
            // 0.000003456, and 0.333333333333 passes for one third.
            if (std::fabs(value - want) <= 1e-9 * std::max(1.0, std::fabs(want)))
                continue;
            actual = QString::number(value, 'g', 17);
        } else {
            wrong << QStringLiteral("unknown check ") + name;
            continue;
        }
        if (actual != expected)
            wrong << QStringLiteral("%1 is %2, expected %3").arg(name, actual, expected);
    }
    return wrong.join(QStringLiteral("; "));
}

// QVERIFY2 returns from run() on failure, so the ticks after a failed one are not played. Each
// tick builds on the state the earlier ones left.
void StatsRig::run(const Ticks& ticks, const QRegularExpression& watch)
{
    for (int index = 0; index < ticks.size(); ++index) {
        const Tick& t = ticks.at(index);
        const QString where = QStringLiteral("tick %1 (%2): ").arg(index + 1).arg(t.changes);
        const QString bad = applyChanges(t.changes);
        QVERIFY2(bad.isEmpty(), qPrintable(where + bad));
        tick();
        QStringList seen;
        // Everything sent is collected, but only messages matching watch are compared, so a row
        // can follow one group of figures while all handlers talk.
        for (const QString& message : takeMessages()) {
            if (watch.match(message).hasMatch())
                seen << message;
        }
        // Order and number count, so an empty list demands silence on the watched figures.
        QVERIFY2(seen == t.messages,
                 qPrintable(where + QStringLiteral("messages\n   actual: ") +
                            seen.join(QStringLiteral(" | ")) + QStringLiteral("\n expected: ") +
                            t.messages.join(QStringLiteral(" | "))));
        const QString wrong = verify(t.checks);
        QVERIFY2(wrong.isEmpty(), qPrintable(where + wrong));
    }
}

// QTest calls this once before the first test; if it fails no test runs, so they may rely on a
// started rig.
void StatsTestCase::initTestCase()
{
    const QString error = rig.start();
    QVERIFY2(error.isEmpty(), qPrintable(error));
}
