/*
 * Builds a real MainWindow for each test, drives it through its own methods and through the
 * PanelWriter interface, and compares labels, table texts, scores and pixels with what is
 * expected. A game is written into the newest panel first, and opening the next panel then tallies
 * it into the scores, the score line and the signalScores emission. Pictures are read by paths
 * relative to the current folder, so the run must start where images/ lies. Two tests move to an
 * empty folder to see the window without pictures and return afterwards.
 */
#include "game/Names.h"
#include "stats/PanelCells.h"
#include "ui/MainWindow.h"
#include "ui/PanelTable.h"
#include "ui/QSelectableLabel.h"

#include <QApplication>
#include <QGridLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The arguments have static storage, so they outlive every window that is given them. The name is
// a writable array because argv elements are char*, and the list ends in a null pointer as main's
// does.
int testArgc = 1;
char testName[] = "tst_mainwindow";
char* testArgv[] = {testName, nullptr};

// One window per test; the top-level widget goes with it.
struct Window
{
    // This initializer runs for the default constructor only. The constructor that takes a made
    // window replaces it, so no second window is created there.
    MainWindow* main = new MainWindow(testArgc, testArgv);
    Window() = default;
    explicit Window(MainWindow* made) : main(made) {}
    // The top-level widget is reached through main->scrollArea, so it has to be deleted while main
    // still exists. Each Window object runs both deletes, so a MainWindow may belong to just one
    // of them.
    ~Window()
    {
        delete main->scrollArea->window();
        delete main;
    }
    MainWindow* operator->() const { return main; }
};

QLabel* pictureLabel(QTableWidget* table, int row)
{
    return MainWindow::characterLabel(table, row);
}

// QImage's comparison also looks at the format, so this helper and fileImage both convert to
// ARGB32. Without that, equal pictures held in different formats would count as different.
QImage imageOf(const QLabel* label)
{
    return label->pixmap(Qt::ReturnByValue).toImage().convertToFormat(QImage::Format_ARGB32);
}

// A path that cannot be read gives a null image, not an error, which is why picturesAndNextPanels
// checks the Fox picture before it compares anything with it.
QImage fileImage(const QString& path)
{
    return QPixmap(path).toImage().convertToFormat(QImage::Format_ARGB32);
}

constexpr std::uint32_t Fox = 2;
constexpr std::uint32_t Falco = 20;
constexpr std::uint32_t Unnamed = 200; // past the names: shown as "Unknown"

// Fills the newest panel as the handlers do, from four tokens, one per player: "-" the empty
// slot, "." a slot no character was ever written to, "?" a character id without a name
// (deaths "0"), anything else a character with that text in the deaths column.
void playGame(MainWindow* w, const QString& game)
{
    // The string must hold four tokens with single blanks between them, because at() below does
    // not accept a missing one. "0 4 - -" puts Fox in row 1 with deaths "0" and in row 2 with
    // deaths "4", and the empty slot in rows 3 and 4.
    const QStringList tokens = game.split(' ');
    // Going through the base pointer limits the writes to the interface the handlers use.
    PanelWriter* panels = w;
    for (int r = 1; r <= 4; ++r) {
        const QString& token = tokens.at(r - 1);
        if (token == "-") {
            // Writing the empty slot and writing nothing at all (".") must both leave the player
            // absent; the score tests use the two tokens to check each route.
            panels->setCharacter(r, EmptyCharacter);
        } else if (token == "?") {
            // No deaths are written here, so the row keeps the "0" that a new panel starts with.
            panels->setCharacter(r, Unnamed);
        } else if (token != ".") {
            panels->setCharacter(r, Fox);
            panels->setCellText(r, DeathsColumn, token);
        }
    }
}

// How the window used to tell a player: the row's picture is opaque at (12, 12), as every
// character's picture is and the empty slot's is not.
bool pictureShowsPlayer(const QLabel* label)
{
    // valid() comes first because a label without a picture gives a null image, which has no pixel
    // to read. A QRgb holds alpha in its top byte, so the limit 0x01000000 means an alpha of at
    // least 1: 0x00FFFFFF is nobody, 0xFF000000 is a player.
    const QImage image = label->pixmap(Qt::ReturnByValue).toImage();
    return image.valid(12, 12) && image.pixel(12, 12) >= 0x01000000u;
}

// Steps of the presence table, on row 2 of the newest panel: a character id, or one of these.
constexpr qint64 NextPanel = -1;
// The special steps are negative and the type is 64 bits wide so that no character id can be
// mistaken for one. The largest id, 0xFFFFFFFF, stays 4294967295 here, while in 32 signed bits it
// would become -1 and read as NextPanel.
constexpr qint64 NextPanelKeeping = -2;
constexpr qint64 Reset = -3;

// The steps run in order and always write to the panel that is newest at that moment, so an id
// after a NextPanel step lands in the new panel and leaves the earlier one alone.
void playSteps(MainWindow* w, const QVector<qint64>& steps)
{
    PanelWriter* panels = w;
    for (qint64 step : steps) {
        if (step == NextPanel)
            panels->openNextPanel();
        else if (step == NextPanelKeeping)
            panels->openNextPanelKeepingPictures();
        else if (step == Reset)
            w->resetPanels();
        else
            panels->setCharacter(2, std::uint32_t(step));
    }
}

} // namespace

// Qt Test calls the private slots itself: initTestCase first, then each test, once per row where a
// function of the same name with _data supplies rows. A new test has to be declared among the
// slots to be run.
class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void widgetTree();
    void windowIcon();
    void topBarShares();
    void colours();
    void newPanel();
    void panelNumbering();
    void seriesScore_data();
    void seriesScore();
    void resetClearsScore();
    void namesLandInNewestPanel();
    void viewFollowsNewestPanel();
    void linkLabelShowsPlainText();
    void overrideCursorStack();
    void withoutPictures();
    void picturesLeftUnread();
    void presence_data();
    void presence();
    void cellWrites_data();
    void cellWrites();
    void picturesAndNextPanels();
    void scoreThroughPanelWriter();
};

void TestMainWindow::initTestCase()
{
    // The path is relative, so this fails when the test starts in another folder. A failure in
    // initTestCase keeps the other tests from running, which gives one clear message in place of
    // many picture mismatches.
    QVERIFY2(QFile::exists("images/characters/Empty.png"),
             "run from the build folder, where the pictures are drawn");
}

// Walks the layouts by index, so a widget that is added, removed or moved shows up here even if it
// looks right on screen.
void TestMainWindow::widgetTree()
{
    Window w;
    QWidget* window = w->scrollArea->window();
    QVERIFY(window->isVisible());
    // A process can hold one application object and QTEST_MAIN has already made it, so the window
    // has to work with that one. The tests after this one need it too.
    QCOMPARE(QCoreApplication::instance(), w->application);

    QLayout* windowLayout = window->layout();
    QCOMPARE(windowLayout->count(), 3);
    QCOMPARE(windowLayout->spacing(), 0);
    QCOMPARE(windowLayout->contentsMargins(), QMargins());
    QWidget* topBar = windowLayout->itemAt(0)->widget();
    QWidget* header = windowLayout->itemAt(1)->widget();
    QCOMPARE(windowLayout->itemAt(2)->widget(), w->scrollArea);

    // Top bar: spacers and centre bar, then logo, Reset and the link label in that order.
    QCOMPARE(topBar->minimumHeight(), 64);
    QCOMPARE(topBar->maximumHeight(), 64);
    QCOMPARE(topBar->layout()->count(), 3);
    QWidget* centre = topBar->layout()->itemAt(1)->widget();
    QLayout* centreLayout = centre->layout();
    QCOMPARE(centreLayout->count(), 3);
    auto* logo = qobject_cast<QLabel*>(centreLayout->itemAt(0)->widget());
    QVERIFY(logo);
    QCOMPARE(centreLayout->itemAt(1)->widget(), w->resetButton);
    QCOMPARE(centreLayout->itemAt(2)->widget(), w->linkLabel);

    QCOMPARE(logo->minimumSize(), QSize(50, 43));
    QCOMPARE(logo->maximumSize(), QSize(50, 43));
    QCOMPARE(logo->alignment(), Qt::AlignLeft | Qt::AlignVCenter);
    const QPixmap logoPixmap = logo->pixmap(Qt::ReturnByValue);
    QVERIFY(!logoPixmap.isNull());
    QVERIFY(logoPixmap.width() <= 50 && logoPixmap.height() <= 43);

    QCOMPARE(w->resetButton->text(), QString("Reset"));
    QCOMPARE(w->resetButton->minimumSize(), QSize(96, 36));
    QCOMPARE(w->resetButton->maximumSize(), QSize(96, 36));

    QVERIFY(w->linkLabel->text().isEmpty());
    QCOMPARE(w->linkLabel->minimumWidth(), 350);
    QCOMPARE(w->linkLabel->maximumWidth(), 350);
    QCOMPARE(w->linkLabel->alignment(), Qt::AlignRight | Qt::AlignVCenter);
    QCOMPARE(w->linkLabel->styleSheet(), QString("font-size: 14px;"));

    // Header: names grid over the score line, on the pattern.
    QCOMPARE(header->layout()->spacing(), 0);
    QCOMPARE(header->layout()->contentsMargins(), QMargins());
    QCOMPARE(header->layout()->count(), 2);
    QWidget* names = header->layout()->itemAt(0)->widget();
    QCOMPARE(header->layout()->itemAt(1)->widget(), w->scoreLabel);
    QCOMPARE(names->minimumHeight(), 250);
    QCOMPARE(names->maximumHeight(), 250);
    auto* grid = qobject_cast<QGridLayout*>(names->layout());
    QVERIFY(grid);
    // Each point is used as (row, column), not as x across and y down: the third field, {1, 0}, is
    // in the second row and first column.
    const QPoint places[4] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
    for (int i = 0; i < 4; ++i) {
        QLineEdit* edit = w->nameEdits[i];
        QCOMPARE(grid->itemAtPosition(places[i].x(), places[i].y())->widget(), edit);
        QVERIFY(edit->text().isEmpty());
        QCOMPARE(edit->placeholderText(), QString("Player %1...").arg(i + 1));
        QCOMPARE(edit->minimumWidth(), 300);
        QCOMPARE(edit->maximumWidth(), 300);
        QCOMPARE(edit->styleSheet(), QString("color: #ffffff; background: transparent; "
                                             "font-size: 14px; border-bottom: 1px solid #2a2a2a;"));
    }

    QVERIFY(w->scoreLabel->text().isEmpty());
    QCOMPARE(w->scoreLabel->alignment(), Qt::AlignCenter);
    QCOMPARE(w->scoreLabel->styleSheet(),
             QString("background: transparent; color: #ffffff; font-size: 50px; "
                     "font-weight: 700; margin-top: 16px; margin-bottom: 16px;"));

    QVERIFY(w->scrollArea->widgetResizable());
    QCOMPARE(w->scrollArea->widget(), w->panelContainer);
    QVERIFY(qobject_cast<QGridLayout*>(w->panelContainer->layout()));
    QCOMPARE(w->panelCount, 1);
    // -1 marks a player who has no score yet and is left out of the score line; 0 is the score of
    // someone who has played and not won.
    for (int score : w->scores)
        QCOMPARE(score, -1);
}

void TestMainWindow::topBarShares()
{
    Window w;
    QWidget* window = w->scrollArea->window();
    QWidget* topBar = window->layout()->itemAt(0)->widget();
    window->resize(1200, window->height());
    // Layouts are applied when events are processed, so the new width has to be waited for before
    // the shares are measured.
    QTRY_COMPARE(topBar->width(), 1200);

    // Only the size policies share the width: 1 : 4 : 1; the fixed widgets keep their sizes.
    const int left = topBar->layout()->itemAt(0)->widget()->width();
    const int centre = topBar->layout()->itemAt(1)->widget()->width();
    const int right = topBar->layout()->itemAt(2)->widget()->width();
    // With 1200 pixels and shares of 1 : 4 : 1, the sides get 200 each and the centre gets 800.
    QCOMPARE(left + centre + right, 1200);
    QVERIFY2(qAbs(left - right) <= 1, qPrintable(QString("%1 vs %2").arg(left).arg(right)));
    // One pixel of rounding in the left spacer counts four times here: with left at 199, four
    // times it is 796 against a centre of 800, which is still within the limit.
    QVERIFY2(qAbs(centre - 4 * left) <= 4, qPrintable(QString("%1 vs %2").arg(centre).arg(left)));
    QCOMPARE(w->resetButton->size(), QSize(96, 36));
    QCOMPARE(w->linkLabel->width(), 350);
}

// What the user sees, pixel by pixel, in a screenshot of the window: the colours of the bars,
// the button, the panel and the table's rows, the header's pattern and the white score.
void TestMainWindow::colours()
{
    Window w;
    // The panel is added before the score text is set, because opening a panel tallies the ending
    // one and rewrites the score line.
    w->addGamePanel();
    w->scoreLabel->setText("1 - 0 - 0 - 0");
    QWidget* window = w->scrollArea->window();
    window->resize(1200, 900);
    // Once the view has moved to the newest panel, the whole of it is in sight.
    QWidget* newest = w->panelTable(1)->parentWidget();
    QTRY_COMPARE(newest->visibleRegion().boundingRect(), newest->rect());
    // One screenshot serves all the checks below, so it must be taken after the wait above. A
    // panel still partly scrolled out of sight would give other colours at its points.
    const QImage shot = window->grab().toImage();
    // The point is given in the widget's own coordinates and mapped to the window's, which are the
    // pixels of the shot when the device pixel ratio is 1.
    const auto colourAt = [&](QWidget* widget, QPoint point) {
        return QColor(shot.pixel(widget->mapTo(window, point))).name();
    };
    QCOMPARE(QColor(shot.pixel(2, 2)).name(), QString("#2a2a2a")); // the top bar
    QCOMPARE(colourAt(w->resetButton, {60, 3}), QString("#07b34c"));
    QCOMPARE(colourAt(w->scrollArea, {2, 2}), QString("#333333"));

    QWidget* header = w->scoreLabel->parentWidget();
    const QImage pattern("images/ui/pattern.png");
    QVERIFY(!pattern.isNull());
    // The pattern starts at the header's top left corner, so a pixel near that corner matches the
    // same pixel of the tile.
    QCOMPARE(colourAt(header, {3, 3}), QColor(pattern.pixel(3, 3)).name());

    int white = 0;
    // QRect's bottom() and right() are the last row and column inside the rectangle, so the loops
    // below include them.
    const QRect score(w->scoreLabel->mapTo(window, QPoint()), w->scoreLabel->size());
    for (int y = score.top(); y <= score.bottom(); ++y) {
        // Each comparison adds 0 or 1, and just the pure white pixels count; the blended pixels at
        // the edges of the digits do not.
        for (int x = score.left(); x <= score.right(); ++x)
            white += shot.pixel(x, y) == qRgb(255, 255, 255);
    }
    QVERIFY2(white > 500, qPrintable(QString::number(white)));

    // The newest panel: its ground, then the title row and the rows in turn.
    PanelTable* table = w->panelTable(1);
    QCOMPARE(colourAt(newest, {4, 4}), QString("#494949"));
    // The title row has the colour of the panel's ground, and the four player rows alternate
    // between two lighter ones.
    const QStringList rows = {"#494949", "#515151", "#5e5e5e", "#515151", "#5e5e5e"};
    for (int r = 0; r < 5; ++r) {
        // Column 7 is the last one, and the point two pixels inside its upper right corner keeps
        // away from the cell's text. cellRect is in the viewport's coordinates, so the viewport is
        // the widget to map from.
        const QRect cell = table->cellRect(r, 7);
        QCOMPARE(colourAt(table->viewport(), cell.topRight() + QPoint(-2, 2)), rows.at(r));
        if (r > 0) {
            // The picture label lies over its cell, so the row's colour has to appear there as
            // well. The title row has no such label, hence the condition above.
            QLabel* picture = MainWindow::characterLabel(table, r);
            QCOMPARE(colourAt(picture, {picture->width() - 2, 2}), rows.at(r));
        }
    }
}

void TestMainWindow::newPanel()
{
    Window w;
    // The field at index 1 belongs to the player in row 2. It is filled before the panel is opened
    // because a new panel takes its names from the fields.
    w->nameEdits[1]->setText("Bea");
    w->addGamePanel();

    // Panels are counted from 0 while their titles count from 1, so panel 1 is "Game 2".
    QVERIFY(w->panelTable(1));
    QWidget* panel = w->panelTable(1)->parentWidget();
    QCOMPARE(panel->minimumHeight(), 300);
    QCOMPARE(panel->maximumHeight(), 300);
    QCOMPARE(panel->layout()->spacing(), 16);
    QCOMPARE(panel->layout()->contentsMargins(), QMargins(16, 16, 16, 16));
    QCOMPARE(w->panelTitle(1), QString("Game 2"));

    QLabel* stage = w->currentStageLabel();
    QVERIFY(stage);
    QCOMPARE(stage->alignment(), Qt::AlignCenter);
    QCOMPARE(imageOf(stage), fileImage("images/stages/Unknown.png"));

    PanelTable* table = w->currentTable();
    QCOMPARE(w->panelStageLabel(1), stage);
    QCOMPARE(table->rowCount(), 5);
    QCOMPARE(table->columnCount(), 8);
    const QStringList titles = {"", "C", "K", "D", "A/M", "DA", "D/M", "S"};
    const QImage empty = fileImage("images/characters/Empty.png");
    for (int c = 0; c < 8; ++c) {
        QCOMPARE(table->text(0, c), titles.at(c));
        for (int r = 0; r < 5; ++r) {
            // The texts are the table's own: its item model holds nothing.
            QVERIFY(!table->item(r, c));
            // Column 1 shows the character's picture in a label of its own, so its text stays
            // empty below the title row.
            if (c == 1 && r > 0) {
                QVERIFY(table->text(r, c).isEmpty());
                QLabel* picture = pictureLabel(table, r);
                QVERIFY(picture);
                QCOMPARE(imageOf(picture), empty);
                continue;
            }
            // Column 0 holds the names, so row 2 shows "Bea" and the other rows nothing; the
            // remaining columns start at "0".
            if (r > 0)
                QCOMPARE(table->text(r, c), c == 0 ? (r == 2 ? "Bea" : "") : QString("0"));
        }
    }

    QCOMPARE(table->horizontalHeader()->sectionResizeMode(0), QHeaderView::Stretch);
    QVERIFY(table->horizontalHeader()->isHidden());
    QVERIFY(table->verticalHeader()->isHidden());
    QCOMPARE(table->editTriggers(), QAbstractItemView::NoEditTriggers);
    QCOMPARE(table->selectionMode(), QAbstractItemView::NoSelection);
    QVERIFY(!table->showGrid());
    QVERIFY(table->alternatingRowColors());
    QCOMPARE(table->minimumHeight(), 142);
    QCOMPARE(table->maximumHeight(), 142);
    QCOMPARE(table->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    // A bar that is merely hidden can still be moved by the mouse wheel. Disabling it as well
    // keeps the rows in place.
    QVERIFY(!table->verticalScrollBar()->isEnabled());
    // Without a scroll bar, all five rows must fit the fixed height.
    QTRY_COMPARE(table->height(), 142);
    // The lower edge of the last row must lie inside the viewport, since a row below it could not
    // be scrolled into view.
    QVERIFY(table->rowViewportPosition(4) + table->rowHeight(4) <= table->viewport()->height());
    QVERIFY(table->rowHeight(4) >= 26); // the badges' height

    // A double click on a cell neither edits nor selects it.
    const QRect cell = table->cellRect(2, 2);
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    // A cell editor would be a line edit among the table's children, so finding none shows that
    // the double click opened none.
    QVERIFY(table->findChildren<QLineEdit*>().isEmpty()); // no editor opened
    QVERIFY(table->selectionModel()->selectedIndexes().isEmpty());
    QCOMPARE(table->text(2, 2), QString("0"));
}

void TestMainWindow::panelNumbering()
{
    Window w;
    w->addGamePanel();
    w->addGamePanel();
    QCOMPARE(w->panelCount, 3);
    // A QPointer turns null when its widget is destroyed. As no events are processed between the
    // reset and the check, this also demands that resetPanels deletes the panels at once and not
    // later from the event loop.
    QList<QPointer<QWidget>> old;
    for (int k = 0; k < 3; ++k) {
        QVERIFY(w->panelTable(k));
        QCOMPARE(w->panelTitle(k), QString("Game %1").arg(k + 1));
        old << w->panelTable(k)->parentWidget();
    }
    // Valid indexes run from 0 to panelCount - 1, and the one after the newest gives null.
    QVERIFY(!w->panelTable(3));
    QCOMPARE(w->currentTable(), w->panelTable(2));

    w->resetPanels();
    for (const QPointer<QWidget>& panel : old)
        QVERIFY(panel.isNull());
    QCOMPARE(w->panelCount, 1);
    // Counting the direct children finds a widget that was left behind in the container even if no
    // index leads to it any more.
    QCOMPARE(
        w->panelContainer->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).size(), 1);
    QCOMPARE(w->panelTitle(0), QString("Game 1"));
    QCOMPARE(w->currentTable(), w->panelTable(0));
    QVERIFY(!w->panelTable(1));

    w->addGamePanel();
    QCOMPARE(w->panelTitle(1), QString("Game 2"));
    QCOMPARE(w->cellText(1, 0, 4), QString("A/M"));
}

// A game is won when exactly one present player's deaths differ from the text "4". The winner then
// gains a point and the other present players without a score start at 0. The score line lists the
// scores that are not -1, joined by " - " and followed by one blank.
void TestMainWindow::seriesScore_data()
{
    QTest::addColumn<QList<int>>("credited"); // scores already awarded by the game-end rule
    QTest::addColumn<QStringList>("games");
    QTest::addColumn<QList<int>>("scores");
    QTest::addColumn<QString>("text");

    const QList<int> none = {-1, -1, -1, -1};
    // Row 1 stands with "0" and row 2 is out with "4", so their scores go from -1 to 1 and from -1
    // to 0. Rows 3 and 4 are absent and stay at -1.
    QTest::newRow("first of two wins")
        << none << QStringList{"0 4 - -"} << QList<int>{1, 0, -1, -1} << "1 - 0 ";
    QTest::newRow("absent player skipped")
        << none << QStringList{"4 - 2 4"} << QList<int>{0, -1, 1, 0} << "0 - 1 - 0 ";
    // A game without a single winner changes no score, so even the players who took part stay at
    // -1 and the line is empty.
    QTest::newRow("nobody standing") << none << QStringList{"4 4 - -"} << none << "";
    QTest::newRow("several standing") << none << QStringList{"0 1 - -"} << none << "";
    // Rows 1 and 3 both stand, so nothing is added. The line still shows player 4's earlier point
    // though that slot is absent now, because it is made from the scores and not from who is
    // present.
    QTest::newRow("several standing keeps credit")
        << QList<int>{2, -1, 0, 1} << QStringList{"1 - 3 -"} << QList<int>{2, -1, 0, 1}
        << "2 - 0 - 1 ";
    QTest::newRow("adds to credit") << QList<int>{2, -1, 0, 1} << QStringList{"4 - 4 2"}
                                    << QList<int>{2, -1, 0, 2} << "2 - 0 - 2 ";
    // The line goes from "1 - 0 " to "1 - 1 " and then to "2 - 1 ", as player 1, player 2 and
    // player 1 win in turn.
    QTest::newRow("games accumulate") << none << QStringList{"0 4 - -", "4 1 - -", "3 4 - -"}
                                      << QList<int>{2, 1, -1, -1} << "2 - 1 ";
    // Player 3 is absent from the first game and wins the second: the score goes from -1 to 1,
    // counted from zero and not from -1.
    QTest::newRow("late player starts at zero")
        << none << QStringList{"0 4 - -", "4 4 1 -"} << QList<int>{1, 0, 1, -1} << "1 - 0 - 1 ";
    QTest::newRow("single number keeps its blank")
        << none << QStringList{"- 2 - -"} << QList<int>{-1, 1, -1, -1} << "1 ";
    QTest::newRow("a character without a name is present")
        << none << QStringList{"? 4 - -"} << QList<int>{1, 0, -1, -1} << "1 - 0 ";
    // Row 1 shows deaths "0" like any new row. If it counted as present, two players would be
    // standing and player 2 would get no point.
    QTest::newRow("a slot never written is absent")
        << none << QStringList{". 0 - -"} << QList<int>{-1, 1, -1, -1} << "1 ";
    // As text "04" differs from "4", so player 1 stands and wins. Compared as numbers, both
    // players would be out and nobody would score.
    QTest::newRow("deaths compared as text")
        << none << QStringList{"04 4 - -"} << QList<int>{1, 0, -1, -1} << "1 - 0 ";
}

void TestMainWindow::seriesScore()
{
    QFETCH(QList<int>, credited);
    QFETCH(QStringList, games);
    QFETCH(QList<int>, scores);
    QFETCH(QString, text);

    Window w;
    QList<QByteArray> emitted;
    // The text is only valid during the emission: copy it.
    QObject::connect(w.main, &MainWindow::signalScores,
                     [&emitted](const char* scoreText) { emitted << QByteArray(scoreText); });
    // The earlier credit goes in before the first game, so that the tally adds to it.
    for (int i = 0; i < 4; ++i)
        w->scores[i] = credited.at(i);

    // Filling a panel scores nothing by itself; the tally of that game happens when the next panel
    // is opened.
    for (const QString& game : games) {
        playGame(w.main, game);
        w->addGamePanel();
    }

    for (int i = 0; i < 4; ++i)
        QCOMPARE(w->scores[i], scores.at(i));
    QCOMPARE(w->scoreLabel->text(), text);
    // Each tallied game emits once, even when the text is empty or has not changed.
    QCOMPARE(emitted.size(), games.size());
    QCOMPARE(QString::fromLatin1(emitted.last()), text);
    // The new panel is untouched by the tally.
    QCOMPARE(w->panelCount, games.size() + 1);
    QCOMPARE(imageOf(pictureLabel(w->currentTable(), 1)), fileImage("images/characters/Empty.png"));
}

void TestMainWindow::resetClearsScore()
{
    Window w;
    playGame(w.main, "0 4 - -");
    w->addGamePanel();
    QCOMPARE(w->scoreLabel->text(), QString("1 - 0 "));

    // The connection is made after the first game, so the list holds the emissions from the reset
    // onwards.
    QList<QByteArray> emitted;
    QObject::connect(w.main, &MainWindow::signalScores,
                     [&emitted](const char* scoreText) { emitted << QByteArray(scoreText); });
    w->resetPanels();
    // Reset emits once, with empty text. A null and an empty QByteArray compare equal, so either
    // form passes.
    QCOMPARE(emitted, QList<QByteArray>{QByteArray()});
    QVERIFY(w->scoreLabel->text().isEmpty());
    for (int score : w->scores)
        QCOMPARE(score, -1);

    // The ended panel is gone: the next tally starts from scratch.
    playGame(w.main, "4 - 0 -");
    w->addGamePanel();
    // Player 1 is out and player 3 wins. Had the old scores survived the reset, the line would
    // read "1 - 0 - 1 ".
    QCOMPARE(w->scoreLabel->text(), QString("0 - 1 "));
}

void TestMainWindow::namesLandInNewestPanel()
{
    Window w;
    // A name typed before the first game lands in the first panel.
    w->nameEdits[0]->setText("Ann");
    // The field and the panel are filled separately: setPlayerName changes the newest panel's row,
    // while the field's text is what later panels start with.
    w->setPlayerName(1, "Ann");
    QCOMPARE(w->currentTable()->text(1, 0), QString("Ann"));

    w->addGamePanel();
    w->addGamePanel();
    PanelTable* first = w->panelTable(0);
    PanelTable* second = w->panelTable(1);
    PanelTable* third = w->currentTable();
    QCOMPARE(third->text(1, 0), QString("Ann")); // taken from the field when built

    w->setPlayerName(3, "Cid");
    w->setPlayerName(1, "Anna");
    QCOMPARE(third->text(3, 0), QString("Cid"));
    QCOMPARE(third->text(1, 0), QString("Anna"));
    // Both older panels keep "Ann" in row 1 and no name in row 3: names set later reach the newest
    // panel alone.
    for (PanelTable* older : {first, second}) {
        QCOMPARE(older->text(1, 0), QString("Ann"));
        QCOMPARE(older->text(3, 0), QString());
    }

    // Out-of-range rows change nothing, the column title included.
    w->setPlayerName(0, "title");
    // Row 0 holds the titles and rows 1 to 4 the players, so 0 and 5 are the nearest values
    // outside the range.
    w->setPlayerName(5, "nobody");
    QCOMPARE(third->text(0, 0), QString());
}

void TestMainWindow::viewFollowsNewestPanel()
{
    Window w;
    QWidget* window = w->scrollArea->window();
    // Five panels of 300 pixels need at least 1500, more than this window's height, so there is
    // something to scroll.
    window->resize(700, 800);
    // The visible regions checked below mean something only once the window is really on screen.
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QScrollBar* bar = w->scrollArea->verticalScrollBar();
    for (int i = 0; i < 4; ++i)
        w->addGamePanel();
    // Wait for the layout to take in all five panels before looking at the view.
    QTRY_VERIFY(w->panelContainer->height() >= 5 * 300);
    QTRY_COMPARE(bar->value(), bar->maximum());
    QVERIFY(bar->maximum() > 0);
    QVERIFY(!w->panelTable(4)->parentWidget()->visibleRegion().isEmpty());
    QVERIFY(w->panelTable(0)->parentWidget()->visibleRegion().isEmpty());

    // Scrolling up by hand holds until the content grows again.
    bar->setValue(0);
    // Lets any scrolling that is still pending run first, so that the check shows the view staying
    // at the top and not just a move that has yet to happen.
    QCoreApplication::processEvents();
    QCOMPARE(bar->value(), 0);
    QVERIFY(w->panelTable(4)->parentWidget()->visibleRegion().isEmpty());
    w->addGamePanel();
    QTRY_VERIFY(w->panelContainer->height() >= 6 * 300);
    QTRY_COMPARE(bar->value(), bar->maximum());
    QVERIFY(!w->panelTable(5)->parentWidget()->visibleRegion().isEmpty());
}

void TestMainWindow::linkLabelShowsPlainText()
{
    Window w;
    QSelectableLabel* label = w->linkLabel;
    QCOMPARE(label->textInteractionFlags(),
             Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QVERIFY(label->testAttribute(Qt::WA_Hover));
    QVERIFY(!label->openExternalLinks());

    const QString page = "http://localhost:4666/series/abc123";
    w->setId(page);
    QCOMPARE(label->text(), page);
    // Selecting the whole length and reading it back compares the text as laid out, not just the
    // string that was stored.
    label->setSelection(0, page.size());
    QCOMPARE(label->selectedText(), page);

    // A peer's markup is shown as the characters it sent, never rendered.
    const QString markup = "<img src=\"file:///etc/passwd\"><b>x</b>";
    w->setId(markup);
    QCOMPARE(label->text(), markup);
    QCOMPARE(label->textFormat(), Qt::PlainText);
    label->setSelection(0, markup.size());
    // In rich text the tags would not be part of the selectable text, so getting all of the markup
    // back shows that it was laid out as plain characters.
    QCOMPARE(label->selectedText(), markup);

    w->setId(QString());
    QVERIFY(label->text().isEmpty());
}

// Override cursors form one stack for the whole application, so the label has to take off exactly
// what it put on. The events are sent directly, and no window or real mouse is needed.
void TestMainWindow::overrideCursorStack()
{
    QSelectableLabel label;
    QVERIFY(!QGuiApplication::overrideCursor());
    // After each leave the stack must be empty again; several rounds show that nothing piles up.
    for (int i = 0; i < 5; ++i) {
        QEvent enter(QEvent::Enter);
        QCoreApplication::sendEvent(&label, &enter);
        QVERIFY(QGuiApplication::overrideCursor());
        QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::IBeamCursor);
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(&label, &leave);
        QVERIFY(!QGuiApplication::overrideCursor());
    }

    // A cursor set by someone else comes back after the leave.
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    QEvent enter(QEvent::Enter);
    QCoreApplication::sendEvent(&label, &enter);
    // The label's cursor goes on top of the waiting one, and the leave must remove that top entry
    // and nothing beneath it.
    QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::IBeamCursor);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&label, &leave);
    QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
    // The test takes its own cursor off again, so that later tests start with an empty stack.
    QGuiApplication::restoreOverrideCursor();
    QVERIFY(!QGuiApplication::overrideCursor());
}

void TestMainWindow::withoutPictures()
{
    QTemporaryDir elsewhere;
    QVERIFY(elsewhere.isValid());
    // The current folder belongs to the whole process, so it is remembered here and set back once
    // the window in the inner block is gone and before the temporary folder is removed.
    const QString home = QDir::currentPath();
    QVERIFY(QDir::setCurrent(elsewhere.path()));
    {
        Window w;
        QVERIFY(w->scrollArea->window()->isVisible());
        QWidget* centre =
            w->scrollArea->window()->layout()->itemAt(0)->widget()->layout()->itemAt(1)->widget();
        QVERIFY(qobject_cast<QLabel*>(centre->layout()->itemAt(0)->widget())
                    ->pixmap(Qt::ReturnByValue)
                    .isNull());
        QVERIFY(w->currentStageLabel()->pixmap(Qt::ReturnByValue).isNull());
        QVERIFY(pictureLabel(w->currentTable(), 1)->pixmap(Qt::ReturnByValue).isNull());

        // The players count as they do with pictures: the score is the game's.
        playGame(w.main, "0 4 - -");
        QVERIFY(pictureLabel(w->currentTable(), 1)->pixmap(Qt::ReturnByValue).isNull());
        w->addGamePanel();
        // The labels had no picture at any time, so the players can only have been counted from
        // the character ids that were written.
        QCOMPARE(w->scoreLabel->text(), QString("1 - 0 "));
        QCOMPARE(w->scores[0], 1);
    }
    QVERIFY(QDir::setCurrent(home));
}

// A window told to show no pictures reads none, though they are there, and counts the same.
void TestMainWindow::picturesLeftUnread()
{
    // The file has to be there for this test to mean anything: the empty labels below must come
    // from the setting and not from a missing picture.
    QVERIFY(QFile::exists("images/ui/logo.png"));
    MainWindow* main = new MainWindow(testArgc, testArgv, WindowPictures::None);
    Window w{main};
    QWidget* header = w->scoreLabel->parentWidget();
    // The header's pattern would be named by its path in the style sheet, so no such path means
    // that the pattern is not asked for.
    QVERIFY2(!header->styleSheet().contains("images/"), qPrintable(header->styleSheet()));
    QWidget* centre =
        w->scrollArea->window()->layout()->itemAt(0)->widget()->layout()->itemAt(1)->widget();
    QVERIFY(qobject_cast<QLabel*>(centre->layout()->itemAt(0)->widget())
                ->pixmap(Qt::ReturnByValue)
                .isNull());
    PanelWriter* panels = w.main;
    // A stage and characters are set although no pictures are wanted: the writes must be accepted
    // and counted while the labels stay empty.
    panels->setStage("Battlefield");
    QVERIFY(w->currentStageLabel()->pixmap(Qt::ReturnByValue).isNull());
    playGame(w.main, "4 - 0 -");
    for (int row = 1; row <= 4; ++row)
        QVERIFY(pictureLabel(w->currentTable(), row)->pixmap(Qt::ReturnByValue).isNull());
    panels->openNextPanelKeepingPictures();
    QCOMPARE(w->scoreLabel->text(), QString("0 - 1 "));
}

// Each way a row can come to show a player or nobody: the picture's rule (with the pictures
// there) and the tally's rule from the character ids give the same answer; without the
// pictures only the look changes.
void TestMainWindow::presence_data()
{
    QTest::addColumn<QVector<qint64>>("steps"); // on row 2
    QTest::addColumn<bool>("present");

    QTest::newRow("a new panel") << QVector<qint64>{} << false;
    QTest::newRow("the empty slot") << QVector<qint64>{EmptyCharacter} << false;
    // Covers every id below the empty slot, so a character whose picture is transparent at the
    // tested pixel fails under its own name.
    for (std::uint32_t id = 0; id < EmptyCharacter; ++id)
        QTest::newRow(qPrintable(QStringLiteral("character %1, %2").arg(id).arg(characterName(id))))
            << QVector<qint64>{id} << true;
    // Ids past the names still count as players; of the ids that can be written, the empty slot's
    // is the one that means nobody.
    QTest::newRow("the first id past the names") << QVector<qint64>{EmptyCharacter + 1} << true;
    QTest::newRow("the largest id") << QVector<qint64>{0xFFFFFFFF} << true;
    QTest::newRow("a player, then the empty slot") << QVector<qint64>{Fox, EmptyCharacter} << false;
    QTest::newRow("the empty slot, then a player") << QVector<qint64>{EmptyCharacter, Fox} << true;
    QTest::newRow("a player kept into the next panel")
        << QVector<qint64>{Falco, NextPanelKeeping} << true;
    QTest::newRow("kept twice") << QVector<qint64>{Falco, NextPanelKeeping, NextPanelKeeping}
                                << true;
    QTest::newRow("the empty slot kept")
        << QVector<qint64>{EmptyCharacter, NextPanelKeeping} << false;
    QTest::newRow("kept, then the empty slot")
        << QVector<qint64>{Fox, NextPanelKeeping, EmptyCharacter} << false;
    // Opening a panel without keeping the pictures also forgets who was present, so the look and
    // the tally start empty together.
    QTest::newRow("the next panel without the pictures")
        << QVector<qint64>{Fox, NextPanel} << false;
    QTest::newRow("after Reset") << QVector<qint64>{Fox, Reset} << false;
    QTest::newRow("after Reset, a player") << QVector<qint64>{Fox, Reset, Falco} << true;
}

void TestMainWindow::presence()
{
    QFETCH(QVector<qint64>, steps);
    QFETCH(bool, present);

    {
        // Here the pictures can be read, so the pixel rule and the tally must agree on row 2.
        Window w;
        playSteps(w.main, steps);
        QCOMPARE(pictureShowsPlayer(pictureLabel(w->currentTable(), 2)), present);
        QCOMPARE(w->tally.present(2), present);
        // The steps write to row 2 alone, so a player in another row would mean that a write or a
        // kept picture went astray.
        for (int row : {1, 3, 4})
            QVERIFY(!w->tally.present(row));
    }

    QTemporaryDir elsewhere;
    QVERIFY(elsewhere.isValid());
    const QString home = QDir::currentPath();
    QVERIFY(QDir::setCurrent(elsewhere.path()));
    {
        Window w;
        playSteps(w.main, steps);
        // Without picture files the pixel rule finds nobody for any steps, while the tally must
        // still give the expected answer.
        QVERIFY(!pictureShowsPlayer(pictureLabel(w->currentTable(), 2)));
        QCOMPARE(w->tally.present(2), present);
    }
    QVERIFY(QDir::setCurrent(home));
}

void TestMainWindow::cellWrites_data()
{
    QTest::addColumn<bool>("number");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("changed");

    QTest::newRow("a text") << false << 1 << 3 << "2"
                            << "2" << true;
    QTest::newRow("the text the cell shows changes nothing") << false << 2 << 7 << "0"
                                                             << "0" << false;
    // 57.6 is shown as "58": numbers are rounded to whole ones before they are shown.
    QTest::newRow("a number, rounded as shown") << true << 1 << 5 << "57.6"
                                                << "58" << true;
    // 0.4 rounds to "0", which a new cell already shows, so the write counts as no change.
    QTest::newRow("a number that shows as the cell does") << true << 4 << 6 << "0.4"
                                                          << "0" << false;
    // -1.6 becomes "-2", the nearest whole number; cutting off the fraction would give "-1".
    QTest::newRow("a negative number") << true << 3 << 4 << "-1.6"
                                       << "-2" << true;
}

// The handlers' writes land in the newest panel; a write that leaves the text as it was tells
// the table nothing, so that nothing repaints.
void TestMainWindow::cellWrites()
{
    QFETCH(bool, number);
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(QString, value);
    QFETCH(QString, shown);
    QFETCH(bool, changed);

    Window w;
    // A second panel is opened so that the test can tell a write to the newest panel from one that
    // reaches the older panel too.
    w->addGamePanel();
    PanelWriter* panels = w.main;
    PanelTable* table = w->currentTable();
    // The spy has to exist before the write, and it is attached after the new panel is open so
    // that it watches that panel's table.
    QSignalSpy changes(table, &QTableWidget::cellChanged);
    // The cells go through no item model.
    QSignalSpy itemChanges(table->model(), &QAbstractItemModel::dataChanged);
    // The value travels as text in the test data, so that one column serves both kinds of write.
    if (number)
        panels->setCellNumber(row, column, value.toDouble());
    else
        panels->setCellText(row, column, value);
    QCOMPARE(w->cellText(1, row, column), shown);
    // The older panel must still show the "0" it started with.
    QCOMPARE(w->cellText(0, row, column), QString("0"));
    QCOMPARE(changes.size(), changed ? 1 : 0);
    if (changed)
        QCOMPARE(changes.at(0), QVariantList({row, column}));
    QCOMPARE(itemChanges.size(), 0);
}

void TestMainWindow::picturesAndNextPanels()
{
    Window w;
    PanelWriter* panels = w.main;
    const QImage empty = fileImage("images/characters/Empty.png");
    const QImage fox = fileImage("images/characters/Fox.png");
    const QImage falco = fileImage("images/characters/Falco.png");
    // Were the pictures missing or alike, the comparisons below would prove nothing, so this is
    // settled first.
    QVERIFY(!fox.isNull() && fox != falco && fox != empty);

    panels->setCharacter(2, Fox);
    panels->setCharacter(3, Falco);
    panels->setStage("Battlefield");
    QCOMPARE(imageOf(pictureLabel(w->currentTable(), 2)), fox);
    QCOMPARE(imageOf(pictureLabel(w->currentTable(), 3)), falco);
    QCOMPARE(imageOf(pictureLabel(w->currentTable(), 1)), empty);
    QCOMPARE(imageOf(w->currentStageLabel()), fileImage("images/stages/Battlefield.png"));

    // The next panel keeps the pictures of the characters, not the stage.
    panels->openNextPanelKeepingPictures();
    QCOMPARE(w->panelCount, 2);
    QCOMPARE(imageOf(pictureLabel(w->currentTable(), 1)), empty);
    QCOMPARE(imageOf(pictureLabel(w->currentTable(), 2)), fox);
    QCOMPARE(imageOf(pictureLabel(w->currentTable(), 3)), falco);
    QCOMPARE(imageOf(w->currentStageLabel()), fileImage("images/stages/Unknown.png"));

    // Without them it starts empty; the earlier panels keep theirs.
    panels->setCharacter(1, Falco);
    // Falco was just written to row 1 of the second panel. The third must start empty while the
    // second keeps Falco and the first keeps its empty slot, which the last two checks confirm.
    panels->openNextPanel();
    QCOMPARE(w->panelCount, 3);
    for (int row = 1; row <= 4; ++row)
        QCOMPARE(imageOf(pictureLabel(w->currentTable(), row)), empty);
    QCOMPARE(imageOf(pictureLabel(w->panelTable(1), 1)), falco);
    QCOMPARE(imageOf(pictureLabel(w->panelTable(0), 1)), empty);
}

// The score the handlers credit is the window's, and a new panel tallies the ending one first.
void TestMainWindow::scoreThroughPanelWriter()
{
    Window w;
    PanelWriter* panels = w.main;
    QList<QByteArray> emitted;
    QObject::connect(w.main, &MainWindow::signalScores,
                     [&emitted](const char* scoreText) { emitted << QByteArray(scoreText); });

    panels->setScore(3, 2);
    // The interface counts players from 1 and the array from 0, so player 3 is at index 2.
    QCOMPARE(w->scores[2], 2);
    QCOMPARE(panels->score(3), 2);
    QCOMPARE(panels->score(1), -1);

    panels->setCharacter(1, Fox);
    panels->setCharacter(2, Falco);
    // Column 3 is the deaths column. Player 2 is out with "4" and player 1 still has "0", so
    // player 1 wins when the next panel opens.
    panels->setCellText(2, 3, "4");
    panels->openNextPanel();
    QCOMPARE(panels->score(1), 1);
    QCOMPARE(panels->score(2), 0);
    // Player 3 is absent from this game and keeps the 2 points set before; player 4 never had a
    // score and stays at -1.
    QCOMPARE(panels->score(3), 2);
    QCOMPARE(panels->score(4), -1);
    // A single emission also shows that setScore sends none of its own: the text goes out with the
    // tally.
    QCOMPARE(emitted, QList<QByteArray>{QByteArray("1 - 0 - 2 ")});
    QCOMPARE(w->scoreLabel->text(), QString("1 - 0 - 2 "));
}

// The program's icon on the window (the title bar, the task bar): drawn for each size the
// desktops ask for, not one picture scaled.
void TestMainWindow::windowIcon()
{
    Window w;
    const QIcon icon = w->scrollArea->window()->windowIcon();
    QVERIFY(!icon.isNull());
    // Lists the sizes of the pictures the icon was given, so a missing one is noticed even though
    // the icon could scale another to fit.
    const QList<QSize> sizes = icon.availableSizes();
    for (int size : {16, 20, 24, 32, 40, 48, 64, 256})
        QVERIFY2(sizes.contains(QSize(size, size)), qPrintable(QString::number(size)));
    const QImage small = icon.pixmap(16, 16).toImage();
    // The 16 pixel picture must be the drawn file, pixel for pixel, and not a larger one scaled
    // down. The file is converted to the same format first because the comparison includes it.
    QCOMPARE(small, QImage("images/ui/icon-16.png").convertToFormat(small.format()));
}

// Makes a QApplication, which widgets need, before any test runs. As the test class with Q_OBJECT
// is in a source file, its generated .moc file has to be included below.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
