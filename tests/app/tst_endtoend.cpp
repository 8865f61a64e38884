// The whole program against real processes: the stand-in emulator (in lockstep) and the
// stand-in statistics service. The program is built by its own start-up wiring inside this
// test, so that the test can look at the window and press the buttons of its message boxes;
// ringside-query asks the program's query server from outside.
#include "app/Program.h"
#include "app/Tracker.h"
#include "emulator/DolphinAgent.h"
#include "game/Game.h"
#include "net/RVClient.h"
#include "net/RVServer.h"
#include "tests/app/BoxCloser.h"
#include "tests/app/QueryTool.h"
#include "tests/app/StandInEmulator.h"
#include "tests/app/StatsServiceProcess.h"
#include "ui/MainWindow.h"
#include "ui/PanelTable.h"
#include "ui/QSelectableLabel.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>
#include <memory>

namespace {

const QString PageBase = QStringLiteral("http://127.0.0.1:4666/series/");
const QStringList Players{"p1", "p2", "p3", "p4"};
const QStringList Characters{"Fox", "Marth", "Falco", "Jigglypuff"};

int programArgc = 1;
char programName[] = "ringside";
char* programArgv[] = {programName, nullptr};

// The texts of rows 1 to 4 in one column of a panel's table.
QStringList column(const PanelTable* table, int c)
{
    QStringList texts;
    for (int r = 1; r <= 4; ++r)
        texts.append(table->text(r, c));
    return texts;
}

// Whether every picture of column 1 shows a character (opaque at (12, 12)).
bool showsCharacters(QTableWidget* table)
{
    for (int r = 1; r <= 4; ++r) {
        QLabel* label = MainWindow::characterLabel(table, r);
        if (!label || label->pixmap(Qt::ReturnByValue).toImage().pixel(12, 12) < 0x01000000u)
            return false;
    }
    return true;
}

// The title of the newest panel.
QString newestTitle(const MainWindow* window)
{
    return window->panelTitle(window->panelCount - 1);
}

QStringList charactersMessages()
{
    QStringList messages;
    for (int k = 0; k < 4; ++k)
        messages.append(update(Players[k], "character", Characters[k]));
    return messages;
}

// What every sampled tick sends, checked for each key: one message per port, in port order.
QString sampledTickFault(const QStringList& messages)
{
    for (const char* key :
         {"actions", "shieldedPercentage", "closestPercentage", "abovePercentage"}) {
        QStringList players;
        for (const QString& message : messages) {
            const QStringList parts = message.split('|');
            if (parts.value(0) == "update" && parts.value(2) == key)
                players.append(parts.value(1));
        }
        if (players != Players)
            return QStringLiteral("%1 went to %2").arg(key, players.join(','));
    }
    return QString();
}

} // namespace

class EndToEnd : public QObject
{
    Q_OBJECT

private:
    // Runs one tick by hand, then returns the messages the service received from it. A
    // marker sent through the program's own client right after the tick closes the tick's
    // messages in the service's log (the service logs it as an unknown key).
    QStringList tick();
    bool emulate(const QList<QByteArray>& commands);
    PanelTable* panel(int index);

    StatsServiceProcess service;
    std::unique_ptr<StandInEmulator> emulator;
    std::unique_ptr<BoxCloser> closer;
    Program program;
    int ticks = 0;

private slots:
    void initTestCase();
    void gameEndingOnTheEndScene();
    void gameEndingWithSeveralStanding();
    void gameCutShortByTheClock();
    void emulatorEnds();
    void nextEmulatorIsAttached();
    void stoppedGame();
    void anotherDiscAfterAStoppedGame();
    void resetButton();
    void typedName();
    void quitReleasesTheEmulator();
};

QStringList EndToEnd::tick()
{
    program.tracker->tick();
    const QString marker = QString::number(++ticks);
    program.client->sendGameText("tick", marker.toLatin1().constData());
    const QString end = update("null", "tick", marker);
    QStringList all;
    QDeadlineTimer deadline(20000);
    while (!(all = service.messages()).contains(end) && !deadline.hasExpired())
        QTest::qWait(5);
    const int last = all.indexOf(end);
    if (last < 0)
        return {QStringLiteral("(the service did not see tick %1)").arg(marker)};
    int first = last;
    while (first > 0 && all[first - 1] != update("null", "tick", QString::number(ticks - 1)))
        --first;
    return all.mid(first, last - first);
}

bool EndToEnd::emulate(const QList<QByteArray>& commands)
{
    if (emulator->commands(commands))
        return true;
    qWarning("%s", qPrintable(emulator->error()));
    return false;
}

PanelTable* EndToEnd::panel(int index)
{
    return program.window->panelTable(index);
}

void EndToEnd::initTestCase()
{
    if (!DolphinAgent().isElevated())
        QSKIP("reading the stand-in emulator needs root or CAP_SYS_PTRACE");
    // The window reads its pictures relative to the working directory.
    QVERIFY(QDir::setCurrent(QString::fromLocal8Bit(qgetenv("RINGSIDE_BIN")) + "/.."));
    QVERIFY2(QFile::exists("images/characters/Fox.png"), "the pictures have not been drawn");

    QVERIFY2(service.start(), qPrintable(service.error()));
    qputenv("RINGSIDE_STATS_PAGE_BASE_URL", PageBase.toLatin1());
    emulator = std::make_unique<StandInEmulator>();
    QVERIFY2(emulator->start(), qPrintable(emulator->error()));

    // The service's port and a query port of the system's choosing, in place of the program's
    // own.
    closer = std::make_unique<BoxCloser>();
    program = startProgram(programArgc, programArgv,
                           {StatsServiceProcess::ownAddress(), service.port(), 0});
    // The series is played one tick at a time; the timer takes over from emulatorEnds on.
    program.tickTimer->stop();
    QVERIFY(program.server->isListening());
    QVERIFY2(program.tracker->isAttached(), "the first attempt found no running emulator");

    // The service's id becomes the link in the window.
    QTRY_COMPARE_WITH_TIMEOUT(service.connections().size(), 1, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(program.window->linkLabel->text(),
                              PageBase + service.connections().first(), 20000);
    QCOMPARE(program.window->panelCount, 1);
    QVERIFY(closer->seen.isEmpty());
}

void EndToEnd::gameEndingOnTheEndScene()
{
    MainWindow* window = program.window;
    QVERIFY(emulate({"set p1 character 2", "set p2 character 9", "set p3 character 20",
                     "set p4 character 15", "set p1 stocks 4", "set p2 stocks 4", "set p3 stocks 4",
                     "set p4 stocks 4", "set p1 positionX 10", "set p2 positionX -20",
                     "set p3 positionX 30", "set p4 positionX -40", "set p1 heightA 20",
                     "set p2 heightA 10", "set p3 heightA 30", "set p4 heightA 40",
                     "set game secondsLeft 480"}));
    // Attached, but no game under way: nothing is tracked and nothing is sent.
    QCOMPARE(tick(), QStringList());

    QVERIFY(emulate({"set game stage 36", "set game menu 0x80"}));
    QStringList messages = tick();
    QCOMPARE(messages.value(0), update("null", "stage", "Battlefield"));
    QCOMPARE(messages.count(update("null", "seconds", "1")), 0);
    for (const QString& character : charactersMessages())
        QCOMPARE(messages.count(character), 1);
    QVERIFY2(sampledTickFault(messages).isEmpty(), qPrintable(sampledTickFault(messages)));
    QVERIFY(showsCharacters(window->currentTable()));
    QVERIFY(!window->currentStageLabel()->pixmap(Qt::ReturnByValue).isNull());

    QVERIFY(emulate({"set game secondsLeft 479", "set p2 damage 12.25"}));
    messages = tick();
    QCOMPARE(messages.count(update("null", "seconds", "1")), 1);
    QCOMPARE(messages.count(update("p2", "damage", "12.250000")), 1);
    QVERIFY2(sampledTickFault(messages).isEmpty(), qPrintable(sampledTickFault(messages)));
    // The character goes out once per game, on the first sampled tick.
    QCOMPARE(messages.count(update("p1", "character", "Fox")), 0);

    QVERIFY(emulate({"set game secondsLeft 478", "set p2 stocks 3", "set p1 kills1 1"}));
    messages = tick();
    QCOMPARE(messages.count(update("null", "seconds", "2")), 1);
    QCOMPARE(messages.count(update("p2", "stocks", "3.000000")), 1);
    QCOMPARE(messages.count(update("p1", "kills", "1.000000")), 1);
    QCOMPARE(askQuery(program.server->serverPort(),
                      {"p1", "kills", "p2", "stocks", "stage", "seconds", "p2", "damage"}),
             QStringList({"1", "3", "Battlefield", "2", "12"}));

    // Three KOs by player 1 in one tick.
    QVERIFY(emulate({"set game secondsLeft 477", "set p2 stocks 0", "set p3 stocks 0",
                     "set p4 stocks 0", "set p1 kills1 4", "set p1 kills2 4", "set p1 kills3 4"}));
    messages = tick();
    QCOMPARE(messages.count(update("p1", "kills", "12.000000")), 1);
    QCOMPARE(messages.count(update("p2", "stocks", "0.000000")), 1);
    QCOMPARE(messages.count(update("p4", "stocks", "0.000000")), 1);
    QCOMPARE(column(window->currentTable(), 2), QStringList({"12", "0", "0", "0"}));
    QCOMPARE(column(window->currentTable(), 3), QStringList({"0", "4", "4", "4"}));
    QCOMPARE(column(window->currentTable(), 5), QStringList({"0", "12", "0", "0"}));

    // The end scene: the lone survivor is credited when the next panel opens.
    QVERIFY(emulate({"set game menu 0x81"}));
    QCOMPARE(tick(), QStringList({"scores|1 - 0 - 0 - 0 ", "newRound"}) + charactersMessages());
    QCOMPARE(window->panelCount, 2);
    QCOMPARE(window->scoreLabel->text(), QStringLiteral("1 - 0 - 0 - 0 "));
    QCOMPARE(column(panel(0), 2), QStringList({"12", "0", "0", "0"}));
    QCOMPARE(column(panel(0), 3), QStringList({"0", "4", "4", "4"}));
    QCOMPARE(newestTitle(window), QStringLiteral("Game 2"));
    QCOMPARE(column(window->currentTable(), 3), QStringList({"0", "0", "0", "0"}));
    QVERIFY(showsCharacters(window->currentTable()));
    // The record was cleared; the next tick reads the memory again.
    QCOMPARE(askQuery(program.server->serverPort(), {"seconds", "menu", "p1", "kills"}),
             QStringList({"0", "0", "0"}));
}

void EndToEnd::gameEndingWithSeveralStanding()
{
    MainWindow* window = program.window;
    QVERIFY(emulate({"set p1 stocks 4", "set p2 stocks 4", "set p3 stocks 4", "set p4 stocks 4",
                     "set p1 kills1 0", "set p1 kills2 0", "set p1 kills3 0", "set p2 damage 0",
                     "set p1 positionX 50", "set p3 positionX 5"}));
    // The game starts and its clock moves in the same tick.
    QVERIFY(emulate({"set game stage 37", "set game menu 0x80", "set game secondsLeft 480"}));
    QStringList messages = tick();
    QCOMPARE(messages.mid(0, 2), QStringList({update("null", "stage", "Final Destination"),
                                              update("null", "seconds", "1")}));
    QVERIFY2(sampledTickFault(messages).isEmpty(), qPrintable(sampledTickFault(messages)));

    QVERIFY(emulate({"set game secondsLeft 479", "set p1 stocks 2", "set p2 stocks 1",
                     "set p3 stocks 2", "set p4 stocks 0"}));
    messages = tick();
    QVERIFY2(sampledTickFault(messages).isEmpty(), qPrintable(sampledTickFault(messages)));

    // Players 1 and 3 hold the most stocks; player 3 is nearer the centre and wins.
    QVERIFY(emulate({"set game menu 0x81"}));
    QCOMPARE(tick(), QStringList({"scores|1 - 0 - 1 - 0 ", "newRound"}) + charactersMessages());
    QCOMPARE(window->panelCount, 3);
    QCOMPARE(window->scoreLabel->text(), QStringLiteral("1 - 0 - 1 - 0 "));
    QCOMPARE(column(panel(1), 3), QStringList({"2", "3", "2", "4"}));
}

void EndToEnd::gameCutShortByTheClock()
{
    MainWindow* window = program.window;
    QVERIFY(emulate({"set p1 stocks 4", "set p2 stocks 4", "set p3 stocks 4", "set p4 stocks 4",
                     "set game stage 16", "set game menu 0x80", "set game secondsLeft 480"}));
    QCOMPARE(tick().mid(0, 2), QStringList({update("null", "stage", "Pokemon Stadium"),
                                            update("null", "seconds", "1")}));
    QVERIFY(emulate(
        {"set game secondsLeft 479", "set p1 stocks 3", "set p3 stocks 3", "set p4 stocks 3"}));
    tick();
    QVERIFY(emulate({"set game secondsLeft 478"}));
    tick();
    QCOMPARE(askQuery(program.server->serverPort(),
                      {"stage", "seconds", "p4", "stocks", "p2", "stocks"}),
             QStringList({"Pokemon Stadium", "3", "3", "4"}));

    // The clock goes up: another game began without the end scene. Player 2 holds the most
    // stocks and is credited; the record goes on into the new panel.
    QVERIFY(emulate({"set game secondsLeft 480"}));
    const QStringList messages = tick();
    QCOMPARE(messages.mid(0, 7), QStringList({"scores|1 - 1 - 1 - 0 ", "newRound"}) +
                                     charactersMessages() +
                                     QStringList{update("null", "seconds", "4")});
    QVERIFY2(sampledTickFault(messages).isEmpty(), qPrintable(sampledTickFault(messages)));
    QCOMPARE(window->panelCount, 4);
    QCOMPARE(window->scoreLabel->text(), QStringLiteral("1 - 1 - 1 - 0 "));
    QCOMPARE(column(panel(2), 3), QStringList({"1", "0", "1", "1"}));
    QCOMPARE(newestTitle(window), QStringLiteral("Game 4"));
    QVERIFY(showsCharacters(window->currentTable()));

    // The whole series in the window, game by game.
    QCOMPARE(column(panel(0), 3), QStringList({"0", "4", "4", "4"}));
    QCOMPARE(column(panel(1), 3), QStringList({"2", "3", "2", "4"}));
    for (int k = 0; k < 3; ++k)
        QVERIFY(showsCharacters(panel(k)));

    QCOMPARE(
        askQuery(program.server->serverPort(), {"seconds", "stage", "menu", "p2", "stocks", "id"}),
        QStringList({"4", "Pokemon Stadium", "128", "4", service.connections().first()}));
}

void EndToEnd::emulatorEnds()
{
    MainWindow* window = program.window;
    const int resets = service.count("reset");
    int panelsWhileShown = -1;
    closer->whileShown = [&] {
        if (panelsWhileShown >= 0)
            return;
        panelsWhileShown = window->panelCount;
        // Whatever drives the tick, none starts inside the box's event loop.
        program.tracker->tick();
    };
    program.tickTimer->start(16);

    QCOMPARE(emulator->command("exit 0"), QByteArray("ok"));
    QTRY_COMPARE_WITH_TIMEOUT(closer->seen.size(), 1, 20000);
    QCOMPARE(closer->seen[0].title, QStringLiteral("Error"));
    QCOMPARE(closer->seen[0].text,
             QStringLiteral("The emulator has closed. Ringside attaches again when it starts."));
    QCOMPARE(closer->seen[0].buttons, QMessageBox::StandardButtons(QMessageBox::Close));
    // Nothing was cleared while the box was up.
    QCOMPARE(panelsWhileShown, 4);

    // Then the window, the record and the service, in that order.
    QTRY_COMPARE_WITH_TIMEOUT(service.count("reset"), resets + 1, 20000);
    const QStringList messages = service.messages();
    QCOMPARE(messages.mid(messages.lastIndexOf("reset") - 1, 2), QStringList({"scores|", "reset"}));
    QVERIFY(!program.tracker->isAttached());
    // Nothing to read: no tick wakes the program until the next emulator is attached.
    QVERIFY(!program.tickTimer->isActive());
    QCOMPARE(window->panelCount, 1);
    QCOMPARE(window->scoreLabel->text(), QString());
    QCOMPARE(column(window->currentTable(), 3), QStringList({"0", "0", "0", "0"}));
    QCOMPARE(program.game->seconds.load(), 0u);
    QCOMPARE(emulator->waitForExit(), 0);
    closer->whileShown = nullptr;
}

void EndToEnd::nextEmulatorIsAttached()
{
    const int resets = service.count("reset");
    emulator = std::make_unique<StandInEmulator>();
    QVERIFY2(emulator->start(), qPrintable(emulator->error()));
    QElapsedTimer clock;
    clock.start();
    QTRY_VERIFY_WITH_TIMEOUT(program.tracker->isAttached(), 20000);
    // Attempts come once per second; allow for a loaded machine.
    QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed()) + " ms"));
    QVERIFY(program.tickTimer->isActive());
    // Still the one box and the one reset of the lost emulator.
    QCOMPARE(closer->seen.size(), 1);
    QCOMPARE(service.count("reset"), resets);
}

void EndToEnd::stoppedGame()
{
    QVERIFY(
        emulate({"set p1 character 2", "set p2 character 9", "set p1 stocks 4", "set p2 stocks 4",
                 "set game stage 36", "set game menu 0x80", "set game secondsLeft 300"}));
    QTRY_VERIFY_WITH_TIMEOUT(program.game->inGame, 20000);
    const int resets = service.count("reset");

    // The user stops the game; the emulator runs on without its RAM.
    QCOMPARE(emulator->command("stop"), QByteArray("ok"));
    QElapsedTimer clock;
    clock.start();
    QTRY_VERIFY_WITH_TIMEOUT(!program.tracker->isAttached(), 20000);
    QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed()) + " ms"));
    QTRY_COMPARE_WITH_TIMEOUT(service.count("reset"), resets + 1, 20000);
    QCOMPARE(closer->seen.size(), 1); // no message this time
    QCOMPARE(program.window->panelCount, 1);

    // The next game runs in fresh RAM, and that is what is read.
    QCOMPARE(emulator->command("start"), QByteArray("ok"));
    clock.restart();
    QTRY_VERIFY_WITH_TIMEOUT(program.tracker->isAttached(), 20000);
    QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed()) + " ms"));
    QVERIFY(emulate({"set game stage 10"}));
    QTRY_COMPARE_WITH_TIMEOUT(askQuery(program.server->serverPort(), {"stage"}),
                              QStringList({"Yoshi's Story"}), 20000);
}

void EndToEnd::anotherDiscAfterAStoppedGame()
{
    MainWindow* window = program.window;
    QVERIFY(emulate({"set p1 stocks 4", "set game stage 36", "set game menu 0x80",
                     "set game secondsLeft 200"}));
    QTRY_COMPARE_WITH_TIMEOUT(askQuery(program.server->serverPort(), {"stage"}),
                              QStringList({"Battlefield"}), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(program.game->inGame, 20000);
    // By hand from here, so that the stop and the next start fall within the same second.
    program.tickTimer->stop();
    const int resets = service.count("reset");
    const int boxes = closer->seen.size();

    // The user changes the disc, stops the game and starts the next: its RAM is where the
    // old one was. (The disc goes first, so that nothing of the stand-in's own is mapped
    // into the gap between the stop and the start.)
    const QByteArray ram = emulator->command("ram");
    QVERIFY(emulate({"disc GMSE 2", "stop"}));
    program.tracker->tick();
    QVERIFY(program.tracker->isAttached()); // a moment without RAM is not the end
    QCOMPARE(emulator->command("start"), QByteArray("ok"));
    QCOMPARE(emulator->command("ram"), ram);
    program.tracker->tick();

    // Let go without a word; the window, the record and the service start afresh.
    QVERIFY(!program.tracker->isAttached());
    QCOMPARE(closer->seen.size(), boxes);
    QCOMPARE(window->panelCount, 1);
    QCOMPARE(window->scoreLabel->text(), QString());
    QVERIFY(!program.game->inGame);
    QCOMPARE(program.game->stage.value.load(), 0u);
    QTRY_COMPARE_WITH_TIMEOUT(service.count("reset"), resets + 1, 20000);
    const QStringList messages = service.messages();
    QCOMPARE(messages.mid(messages.lastIndexOf("reset") - 1, 2), QStringList({"scores|", "reset"}));

    // That disc is not the game; the game's disc is attached again.
    program.tracker->retryAttach();
    QVERIFY(!program.tracker->isAttached());
    QVERIFY(!program.tickTimer->isActive());
    QVERIFY(emulate({"disc GALE 2"}));
    // The attempt that attaches reads the game at once and starts the ticks.
    program.tracker->retryAttach();
    QVERIFY(program.tracker->isAttached());
    QCOMPARE(program.game->stage.value.load(), 36u);
    QVERIFY(program.tickTimer->isActive());
    QTRY_COMPARE_WITH_TIMEOUT(askQuery(program.server->serverPort(), {"stage"}),
                              QStringList({"Battlefield"}), 20000);
    QCOMPARE(service.count("reset"), resets + 1);
}

void EndToEnd::resetButton()
{
    MainWindow* window = program.window;
    QVERIFY(emulate({"set game stage 36", "set game secondsLeft 299"}));
    QTRY_VERIFY_WITH_TIMEOUT(program.game->seconds.load() >= 1, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(askQuery(program.server->serverPort(), {"stage"}),
                              QStringList({"Battlefield"}), 20000);

    // The window clears its panels while the record still holds the game.
    int secondsWhileClearing = -1;
    const auto probe = connect(window, &MainWindow::signalScores, this,
                               [&] { secondsWhileClearing = int(program.game->seconds); });
    const int resets = service.count("reset");
    QTest::mouseClick(window->resetButton, Qt::LeftButton);
    disconnect(probe);
    QVERIFY(secondsWhileClearing >= 1);
    QCOMPARE(program.game->seconds.load(), 0u);
    QCOMPARE(window->panelCount, 1);
    QVERIFY(program.tracker->isAttached());

    QTRY_COMPARE_WITH_TIMEOUT(service.count("reset"), resets + 1, 20000);
    const QStringList messages = service.messages();
    QCOMPARE(messages.mid(messages.lastIndexOf("reset") - 1, 2), QStringList({"scores|", "reset"}));
}

void EndToEnd::typedName()
{
    MainWindow* window = program.window;
    PanelTable* table = window->currentTable();
    const qint64 pendingBefore = program.client->unsentBytes();
    // Each edit changes the table only after its name message has gone to the client.
    QList<qint64> pendingAtTable;
    const auto probe = connect(table, &QTableWidget::cellChanged, this, [&](int row, int column) {
        if (row == 3 && column == 0)
            pendingAtTable.append(program.client->unsentBytes() - pendingBefore);
    });
    QTest::keyClicks(window->nameEdits[2], QStringLiteral("Zo"));
    QTest::sendKeyEvent(QTest::Click, window->nameEdits[2], Qt::Key_unknown, QStringLiteral("ë"),
                        Qt::NoModifier);
    disconnect(probe);
    // "name\np3\nZ\n" is 10 bytes, then 11 for "Zo" and 13 for the two-byte UTF-8 "ë".
    QCOMPARE(pendingAtTable, QList<qint64>({10, 21, 34}));
    QCOMPARE(table->text(3, 0), QStringLiteral("Zoë"));
    QCOMPARE(column(table, 0), QStringList({"", "", "Zoë", ""}));

    QTRY_COMPARE_WITH_TIMEOUT(service.count("name|"), 3, 20000);
    QCOMPARE(service.messages().filter(QRegularExpression("^name\\|")),
             QStringList({"name|p3|Z", "name|p3|Zo", "name|p3|Zoë"}));
}

void EndToEnd::quitReleasesTheEmulator()
{
    // The ticks run up to the quit, which stops them before the tracker goes.
    program.tickTimer->start(16);
    const auto pidfds = [] {
        int n = 0;
        for (const QFileInfo& fd : QDir("/proc/self/fd").entryInfoList(QDir::System))
            n += fd.symLinkTarget().contains("pidfd") ? 1 : 0;
        return n;
    };
    QVERIFY(program.tracker->isAttached());
    const int before = pidfds();
    QVERIFY(before >= 1);
    QVERIFY(!service.endedConnections().contains(service.connections().last()));
    QVERIFY(QMetaObject::invokeMethod(program.window->application, "aboutToQuit"));
    QCOMPARE(pidfds(), before - 1);
    QVERIFY(!program.tickTimer->isActive());
    // The service link is closed by the program, not left to the process's end.
    QTRY_VERIFY_WITH_TIMEOUT(service.endedConnections().contains(service.connections().last()),
                             20000);
    program.tracker.reset(); // as after the program's event loop
    QTest::qWait(100);       // an event loop that runs on delivers no tick to the deleted tracker
}

QTEST_MAIN(EndToEnd)
#include "tst_endtoend.moc"
