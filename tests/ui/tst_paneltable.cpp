// A panel's table paints its cells itself, without the style, on an opaque viewport: what it
// shows must be, pixel for pixel, what a plain QTableWidget with the same settings shows.
#include "ui/MainWindow.h"
#include "ui/PanelTable.h"

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableWidget>
#include <QtTest>

namespace {

int testArgc = 1;
char testName[] = "tst_paneltable";
char* testArgv[] = {testName, nullptr};

// A plain table made like the panel's, in the same place of the same panel, from the same
// texts: an item per cell but the pictures', with no flags, the title row's on its ground.
QTableWidget* plainCopy(PanelTable* table)
{
    auto* copy = new QTableWidget(table->rowCount(), table->columnCount(), table->parentWidget());
    for (int r = 0; r < table->rowCount(); ++r) {
        for (int c = 0; c < table->columnCount(); ++c) {
            if (r > 0 && c == 1)
                continue;
            auto* item = new QTableWidgetItem(table->text(r, c));
            item->setFlags(Qt::NoItemFlags);
            if (r == 0)
                item->setBackground(QBrush(QColor(73, 73, 73, 255)));
            copy->setItem(r, c, item);
        }
    }
    copy->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    copy->verticalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    copy->horizontalHeader()->hide();
    copy->verticalHeader()->hide();
    copy->setEditTriggers(QAbstractItemView::NoEditTriggers);
    copy->setSelectionMode(QAbstractItemView::NoSelection);
    copy->setShowGrid(false);
    copy->setAlternatingRowColors(true);
    copy->setStyleSheet(table->styleSheet());
    copy->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    copy->verticalScrollBar()->setDisabled(true);
    copy->setGeometry(table->geometry());
    copy->show();
    return copy;
}

} // namespace

class TestPanelTable : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void drawsAsPlainTable_data();
    void drawsAsPlainTable();
};

void TestPanelTable::initTestCase()
{
    QVERIFY2(QFile::exists("images/characters/Empty.png"),
             "run from the build folder, where the pictures are drawn");
}

void TestPanelTable::drawsAsPlainTable_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("figure");
    QTest::addColumn<int>("width");
    QTest::newRow("a new panel") << QString() << QString("0") << 1200;
    QTest::newRow("names and figures") << QString("Kestrel") << QString("312") << 1200;
    QTest::newRow("a name too long for its cell")
        << QString("Kestrel of the Northern Marches") << QString("1024") << 1200;
    QTest::newRow("a narrow window") << QString("Quill") << QString("65535") << 500;
    QTest::newRow("a name with markup and accents")
        << QString("<b>Zoë</b> & Ångström") << QString("7") << 900;
}

void TestPanelTable::drawsAsPlainTable()
{
    QFETCH(QString, name);
    QFETCH(QString, figure);
    QFETCH(int, width);
    MainWindow* w = new MainWindow(testArgc, testArgv);
    QWidget* window = w->scrollArea->window();
    window->resize(width, 900);
    PanelTable* table = w->currentTable();
    QVERIFY(table);
    for (int r = 1; r <= 4; ++r) {
        w->setPlayerName(r, r == 3 ? QString() : name);
        for (int c = 2; c < 8; ++c)
            w->setCellText(r, c, c == 4 ? figure : QString::number(r * c));
    }
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QTRY_COMPARE(table->height(), 142);

    QTableWidget* plain = plainCopy(table);
    QTRY_COMPARE(plain->viewport()->size(), table->viewport()->size());
    // The picture column holds cell widgets in the panel's table only: compare the rest.
    const QImage drawn = table->viewport()->grab().toImage();
    const QImage expected = plain->viewport()->grab().toImage();
    const int pictureLeft = table->columnViewportPosition(1);
    const int pictureRight = pictureLeft + table->columnWidth(1);
    int differing = 0;
    for (int y = 0; y < drawn.height(); ++y) {
        for (int x = 0; x < drawn.width(); ++x) {
            const bool picture = x >= pictureLeft && x < pictureRight && y >= table->rowHeight(0);
            if (!picture && drawn.pixel(x, y) != expected.pixel(x, y))
                ++differing;
        }
    }
    QCOMPARE(differing, 0);

    delete window;
    delete w;
}

QTEST_MAIN(TestPanelTable)
#include "tst_paneltable.moc"
