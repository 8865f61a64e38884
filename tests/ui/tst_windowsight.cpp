// What the window paints, on a real X display of the test's own: a changed cell repaints
// itself alone, and a window no one can see (minimised, or covered by another window) paints
// nothing until it is seen again, then shows what its cells hold by then.
#include "ui/MainWindow.h"
#include "ui/PanelTable.h"
#include "ui/WindowSight.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPaintEvent>
#include <QProcess>
#include <QScreen>
#include <QScrollArea>
#include <QWindow>
#include <QtTest>
#include <cstdio>

namespace {

int testArgc = 1;
char testName[] = "tst_windowsight";
char* testArgv[] = {testName, nullptr};

struct Window
{
    MainWindow* main = new MainWindow(testArgc, testArgv);
    ~Window()
    {
        delete main->scrollArea->window();
        delete main;
    }
    MainWindow* operator->() const { return main; }
    QWidget* topLevel() const { return main->scrollArea->window(); }
};

// Counts the paint events a widget receives, and what they repaint.
class PaintCounter : public QObject
{
public:
    explicit PaintCounter(QWidget* widget) : widget(widget) { widget->installEventFilter(this); }
    ~PaintCounter() override { widget->removeEventFilter(this); }
    int count = 0;
    QRegion painted;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            ++count;
            painted += static_cast<QPaintEvent*>(event)->region();
        }
        return false;
    }

private:
    QWidget* widget;
};

// Lets the window finish the paints of its start (layout, scrolling to the newest panel):
// returns once it has painted nothing for 300 ms, or after 10 s.
void settle(QWidget* window)
{
    PaintCounter counter(window);
    QElapsedTimer quiet;
    QElapsedTimer overall;
    quiet.start();
    overall.start();
    int seen = 0;
    while (quiet.elapsed() < 300 && overall.elapsed() < 10000) {
        QTest::qWait(20);
        if (counter.count != seen) {
            seen = counter.count;
            quiet.restart();
        }
    }
}

// Delivers the posted updates: any paint they ask for has happened when this returns.
void deliverUpdates()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

} // namespace

// What the window's widgets draw, and what the display shows of the window, in one format.
static QImage drawnBy(QWidget* window)
{
    return window->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

static QImage shownOnDisplay(QWidget* window)
{
    return window->screen()
        ->grabWindow(window->winId())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

class TestWindowSight : public QObject
{
    Q_OBJECT

private slots:
    void changedCellRepaintsItselfOnly();
    void unseenWindowPaintsNothing_data();
    void unseenWindowPaintsNothing();
};

void TestWindowSight::changedCellRepaintsItselfOnly()
{
    Window w;
    QVERIFY(QTest::qWaitForWindowExposed(w.topLevel()));
    PanelTable* table = w->currentTable();
    QWidget* panel = table->parentWidget();
    settle(w.topLevel());

    PaintCounter viewport(table->viewport());
    const QList<QWidget*> under = {
        table, panel, w->panelContainer, w->scrollArea->viewport(), w->scrollArea, w.topLevel()};
    std::vector<std::unique_ptr<PaintCounter>> counters;
    for (QWidget* widget : under)
        counters.push_back(std::make_unique<PaintCounter>(widget));

    // Cells changed in one go (one tick) are painted together: one paint, one flush.
    const QList<QPoint> cells = {{2, 4}, {3, 6}, {4, 2}};
    for (const QPoint& cell : cells)
        w->setCellText(cell.x(), cell.y(), QString::number(cell.x() * 100 + cell.y()));
    QTRY_VERIFY(viewport.count > 0);
    deliverUpdates();
    QCOMPARE(viewport.count, 1);
    QRegion changed;
    for (const QPoint& cell : cells)
        changed += table->cellRect(cell.x(), cell.y());
    QCOMPARE(viewport.painted, changed);
    for (std::size_t i = 0; i < counters.size(); ++i)
        QVERIFY2(counters[i]->count == 0,
                 qPrintable(QString("%1 painted %2 times")
                                .arg(under[int(i)]->metaObject()->className())
                                .arg(counters[i]->count)));
    // What the display shows after painting those cells alone is the window painted whole.
    QWidget* window = w.topLevel();
    const QImage drawn = drawnBy(window);
    QTRY_COMPARE(shownOnDisplay(window), drawn);
}

void TestWindowSight::unseenWindowPaintsNothing_data()
{
    QTest::addColumn<bool>("minimise");
    QTest::newRow("covered by another window") << false;
    QTest::newRow("minimised") << true;
}

void TestWindowSight::unseenWindowPaintsNothing()
{
    QFETCH(bool, minimise);
    Window w;
    QWidget* window = w.topLevel();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    auto* sight = window->findChild<WindowSight*>();
    QVERIFY(sight);
    QVERIFY(sight->isSeen());
    settle(window);

    // A plain window over the whole of ours: no window manager runs, so it sits where it is put.
    QWidget cover;
    cover.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    if (minimise) {
        window->showMinimized();
    } else {
        cover.setGeometry(window->frameGeometry().adjusted(-20, -20, 20, 20));
        cover.show();
        cover.raise();
    }
    QTRY_VERIFY(!sight->isSeen());

    PanelTable* table = w->currentTable();
    PaintCounter painted(table->viewport());
    PaintCounter windowPainted(window);
    w->setCellText(1, 4, "301");
    w->setCellText(4, 5, "77");
    w->setPlayerName(2, "Kestrel");
    w->addGamePanel();
    w->setCellText(3, 2, "2");
    deliverUpdates();
    QCOMPARE(painted.count, 0);
    QCOMPARE(windowPainted.count, 0);

    if (minimise)
        window->showNormal();
    else
        cover.hide();
    QTRY_VERIFY(sight->isSeen());
    QTRY_VERIFY(windowPainted.count > 0);
    QCOMPARE(w->cellText(0, 1, 4), QString("301"));
    QCOMPARE(w->cellText(0, 4, 5), QString("77"));
    QCOMPARE(w->cellText(0, 2, 0), QString("Kestrel"));
    QCOMPARE(w->cellText(1, 3, 2), QString("2"));
    QCOMPARE(w->panelTitle(1), QString("Game 2"));
    // The display shows the cells as they are now, not as they were when the cover came.
    settle(window);
    const QImage drawn = drawnBy(window);
    QTRY_COMPARE(shownOnDisplay(window), drawn);
}

int main(int argc, char** argv)
{
    // Covering a window takes a real X server: a virtual one of the test's own.
    QProcess display;
    display.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    display.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"});
    if (!display.waitForStarted() || !display.waitForReadyRead(20000)) {
        std::fprintf(stderr, "tst_windowsight: no Xvfb\n");
        return 1;
    }
    const QByteArray number = display.readLine().trimmed();
    qputenv("DISPLAY", ":" + number);
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("QT_XCB_GL_INTEGRATION", "none");
    int result = 0;
    {
        QApplication application(argc, argv);
        TestWindowSight test;
        result = QTest::qExec(&test, argc, argv);
    }
    display.terminate();
    display.waitForFinished();
    return result;
}

#include "tst_windowsight.moc"
