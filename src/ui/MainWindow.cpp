#include "ui/MainWindow.h"

#include "game/Names.h"
#include "stats/PanelCells.h"
#include "stats/SeriesScore.h"
#include "ui/PanelTable.h"
#include "ui/PictureLabel.h"
#include "ui/QSelectableLabel.h"
#include "ui/WindowSight.h"

#include <QApplication>
#include <QColor>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSizePolicy>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QWidget>

namespace {

const char* const columnTitles[8] = {"", "C", "K", "D", "A/M", "DA", "D/M", "S"};

// The ground of a panel's table, as its style sheet gives it and as its viewport fills it.
const QColor tableGround(0x5e, 0x5e, 0x5e);
// The ground of its title row.
const QColor titleGround(73, 73, 73);

// Every size Windows and the desktops ask of the icon, each drawn for its size.
QIcon programIcon()
{
    QIcon icon;
    for (int size : {16, 20, 24, 32, 40, 48, 64, 256})
        icon.addFile(QString("images/ui/icon-%1.png").arg(size), QSize(size, size));
    return icon;
}

} // namespace

MainWindow::MainWindow(int& argc, char** argv, WindowPictures pictures)
    : QObject(nullptr), panelCount(0), scores{-1, -1, -1, -1}, pictures(pictures)
{
    scaleWithTheScreen();
    application = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!application)
        application = new QApplication(argc, argv);
    if (pictures != WindowPictures::None)
        application->setWindowIcon(programIcon());

    auto* logo = new PictureLabel(QSize(50, 43));
    logo->setPicture(picture(QStringLiteral("ui/logo.png")));
    logo->setFixedWidth(50);
    logo->setFixedHeight(43);
    logo->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    resetButton = new QPushButton("Reset");
    resetButton->setFixedHeight(36);
    resetButton->setFixedWidth(96);
    // 96 wide less the margin leaves a 64-pixel button: padding 15 at each side left too little
    // room for its word, which lost its edges.
    resetButton->setStyleSheet("background-color: #07b34c; padding: 9px 4px; font-size: 14px; "
                               "border-radius: 5px; margin-left: 32px;");

    linkLabel = new QSelectableLabel("");
    linkLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    linkLabel->setFixedWidth(350);
    linkLabel->setStyleSheet("font-size: 14px;");

    auto* header = new QWidget();
    auto* headerLayout = new QVBoxLayout();
    auto* names = new QWidget();
    auto* namesLayout = new QGridLayout();

    for (int i = 0; i < 4; ++i) {
        nameEdits[i] = new QLineEdit();
        nameEdits[i]->setStyleSheet("color: #ffffff; background: transparent; font-size: 14px; "
                                    "border-bottom: 1px solid #2a2a2a;");
        nameEdits[i]->setFixedWidth(300);
        nameEdits[i]->setPlaceholderText(QString("Player %1...").arg(i + 1));
    }
    namesLayout->addWidget(nameEdits[0], 0, 0);
    namesLayout->addWidget(nameEdits[1], 0, 1);
    namesLayout->addWidget(nameEdits[2], 1, 0);
    namesLayout->addWidget(nameEdits[3], 1, 1);
    names->setLayout(namesLayout);
    names->setFixedHeight(250);

    scoreLabel = new QLabel();
    scoreLabel->setStyleSheet("background: transparent; color: #ffffff; font-size: 50px; "
                              "font-weight: 700; margin-top: 16px; margin-bottom: 16px;");
    scoreLabel->setAlignment(Qt::AlignCenter);

    headerLayout->addWidget(names);
    headerLayout->addWidget(scoreLabel);
    header->setLayout(headerLayout);
    // A style sheet's picture is read when the widget is shown.
    header->setStyleSheet(
        pictures == WindowPictures::Shown
            ? "background-image: url(\"images/ui/pattern.png\"); border-radius: 0;"
            : "border-radius: 0;");
    headerLayout->setSpacing(0);
    headerLayout->setContentsMargins(0, 0, 0, 0);

    auto* window = new QWidget();

    panelContainer = new QWidget();
    panelContainer->setLayout(new QGridLayout());

    auto* topBar = new QWidget();
    topBar->setFixedHeight(64);
    QSizePolicy sidePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    QSizePolicy centrePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    sidePolicy.setHorizontalStretch(1);
    centrePolicy.setHorizontalStretch(4);
    auto* leftSpacer = new QWidget();
    leftSpacer->setSizePolicy(sidePolicy);
    auto* centreBar = new QWidget();
    centreBar->setSizePolicy(centrePolicy);
    auto* rightSpacer = new QWidget();
    rightSpacer->setSizePolicy(sidePolicy);

    auto* topBarLayout = new QHBoxLayout();
    topBarLayout->addWidget(leftSpacer);
    topBarLayout->addWidget(centreBar);
    topBarLayout->addWidget(rightSpacer);
    auto* centreLayout = new QHBoxLayout();
    centreLayout->addWidget(logo);
    centreLayout->addWidget(resetButton);
    centreLayout->addWidget(linkLabel);
    topBarLayout->setSpacing(0);
    topBarLayout->setContentsMargins(0, 0, 0, 0);
    centreLayout->setSpacing(0);
    centreLayout->setContentsMargins(0, 0, 0, 0);
    topBar->setLayout(topBarLayout);
    topBar->setStyleSheet("color: #ffffff; background-color: #2a2a2a; border-radius: 0;");
    centreBar->setLayout(centreLayout);
    centreBar->setStyleSheet("background-color: #2a2a2a; border-radius: 0;");

    scrollArea = new QScrollArea();
    scrollArea->setWidgetResizable(true);
    scrollArea->setWidget(panelContainer);
    // Whenever the content grows (a new panel), jump to the bottom, where the newest panel is.
    QScrollBar* bar = scrollArea->verticalScrollBar();
    connect(
        bar, &QScrollBar::rangeChanged, bar, [bar](int, int) { bar->setValue(bar->maximum()); },
        Qt::DirectConnection);

    auto* windowLayout = new QVBoxLayout();
    windowLayout->addWidget(topBar);
    windowLayout->addWidget(header);
    windowLayout->addWidget(scrollArea);
    windowLayout->setSpacing(0);
    windowLayout->setContentsMargins(0, 0, 0, 0);
    window->setLayout(windowLayout);
    window->setStyleSheet("background-color: #333333; border-radius: 5px;");

    resetPanels();
    window->show();
    // While no one can see the window (minimised, covered) its cells change but nothing paints.
    new WindowSight(window);
}

QString MainWindow::picture(const QString& path) const
{
    // Relative to the working directory; a missing file shows nothing.
    if (pictures == WindowPictures::None)
        return QString();
    return QStringLiteral("images/") + path;
}

// Window pixels, not the screen's, so that the window keeps its looks at any scaling: fonts,
// widths and pictures grow together. Windows' scale is the one the user chose (125 %, 150 %),
// taken as it is: rounded, the window would come out too small or too large; the pictures are
// drawn for those scales. An X server's is measured from the screen (1.04 for a 100-dpi one),
// so there Qt's own rounding to whole scales stays (QT_SCALE_FACTOR sets any).
void MainWindow::scaleWithTheScreen()
{
    if (QCoreApplication::instance())
        return;
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
#ifdef Q_OS_WIN
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
#endif
}

void MainWindow::showStation(const QString& station)
{
    QWidget* window = scrollArea->window();
    if (station.isEmpty())
        window->setWindowTitle(QString());
    else
        window->setWindowTitle(QCoreApplication::applicationName() + QStringLiteral(" - ") +
                               station);
}

void MainWindow::addGamePanel()
{
    addPanel(false);
}

void MainWindow::addPanel(bool keepPlayers)
{
    // Tally the game being closed while its panel is still the newest.
    updateOverallScore();
    tally.next(keepPlayers);

    auto* gameLabel = new QLabel(QString("Game %1").arg(panelCount + 1));
    gameLabel->setAlignment(Qt::AlignCenter);
    gameLabel->setStyleSheet("color: #ffffff; font-size: 32px;");
    auto* stageLabel = new PictureLabel();
    stageLabel->setPicture(picture(QStringLiteral("stages/Unknown.png")));
    stageLabel->setAlignment(Qt::AlignCenter);
    auto* titleRow = new QWidget();
    auto* titleLayout = new QHBoxLayout();
    titleLayout->addWidget(gameLabel);
    titleLayout->addWidget(stageLabel);
    titleRow->setLayout(titleLayout);

    auto* table = new PanelTable(tableGround, titleGround);
    const QString zero = QStringLiteral("0");
    for (int c = 0; c < PanelModel::Columns; ++c)
        table->setText(PanelModel::TitleRow, c, QString::fromLatin1(columnTitles[c]));
    for (int r = 1; r < PanelModel::Rows; ++r) {
        table->setText(r, 0, nameEdits[r - 1]->text());
        auto* character = new PictureLabel();
        character->setPicture(picture(QStringLiteral("characters/Empty.png")));
        if (r % 2 == 1)
            character->setStyleSheet("background-color: #515151;");
        table->setCellWidget(r, PictureColumn, character);
        for (int c = KillsColumn; c < PanelModel::Columns; ++c)
            table->setText(r, c, zero);
    }
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    // The five rows share the fixed height: at the default row height the fourth player's row
    // would be cut off, with no scroll bar to reach it.
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    table->horizontalHeader()->hide();
    table->verticalHeader()->hide();
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionMode(QAbstractItemView::NoSelection);
    table->setShowGrid(false);
    table->setAlternatingRowColors(true);
    table->setStyleSheet(QString("color: #ffffff; background-color: %1; "
                                 "alternate-background-color: #515151; border-radius: 0;")
                             .arg(tableGround.name()));
    table->setMinimumHeight(142);
    table->setMaximumHeight(142);
    table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table->verticalScrollBar()->setDisabled(true);

    auto* panel = new QWidget();
    panel->setMinimumHeight(300);
    panel->setMaximumHeight(300);
    panel->setStyleSheet("background-color: #494949;");
    auto* panelLayout = new QVBoxLayout();
    panelLayout->addWidget(titleRow);
    panelLayout->addWidget(table);
    panelLayout->setSpacing(16);
    panelLayout->setContentsMargins(16, 16, 16, 16);
    panel->setLayout(panelLayout);

    const int row = panelCount;
    ++panelCount;
    static_cast<QGridLayout*>(panelContainer->layout())->addWidget(panel, row, 0);
    newestTable = table;
}

PanelTable* MainWindow::currentTable()
{
    return newestTable;
}

QLabel* MainWindow::currentStageLabel()
{
    return panelStageLabel(panelCount - 1);
}

QWidget* MainWindow::panel(int index) const
{
    if (index < 0 || index >= panelCount)
        return nullptr;
    auto* grid = static_cast<QGridLayout*>(panelContainer->layout());
    QLayoutItem* item = grid->itemAtPosition(index, 0);
    return item ? item->widget() : nullptr;
}

QLabel* MainWindow::titleRowLabel(int index, int position) const
{
    QWidget* shown = panel(index);
    if (!shown)
        return nullptr;
    QWidget* titleRow = shown->layout()->itemAt(0)->widget();
    return qobject_cast<QLabel*>(titleRow->layout()->itemAt(position)->widget());
}

PanelTable* MainWindow::panelTable(int index) const
{
    QWidget* shown = panel(index);
    return shown ? qobject_cast<PanelTable*>(shown->layout()->itemAt(1)->widget()) : nullptr;
}

QString MainWindow::panelTitle(int index) const
{
    QLabel* title = titleRowLabel(index, 0);
    return title ? title->text() : QString();
}

QLabel* MainWindow::panelStageLabel(int index) const
{
    return titleRowLabel(index, 1);
}

QString MainWindow::cellText(int index, int row, int column) const
{
    const PanelTable* table = panelTable(index);
    return table ? table->text(row, column) : QString();
}

QLabel* MainWindow::characterLabel(const QTableWidget* table, int row)
{
    return qobject_cast<QLabel*>(table->cellWidget(row, 1));
}

void MainWindow::updateOverallScore()
{
    if (panelCount > 0)
        tally.credit(scores);

    const QString text = seriesScoreText(scores);
    scoreLabel->setText(text);
    const QByteArray bytes = text.toLatin1();
    emit signalScores(bytes.constData());
}

void MainWindow::resetPanels()
{
    const QList<QWidget*> panels =
        panelContainer->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    for (QWidget* panel : panels)
        delete panel;
    panelCount = 0;
    newestTable = nullptr;
    for (int& score : scores)
        score = -1;
    tally = PanelTally();
    addGamePanel();
}

void MainWindow::setPlayerName(int row, QString name)
{
    // Row 0 holds the column titles; only the four player rows take names.
    if (row < 1 || row > 4)
        return;
    newestTable->setText(row, 0, name);
}

void MainWindow::setId(const QString& id)
{
    linkLabel->setText(id);
}

void MainWindow::setCellText(int row, int column, const QString& text)
{
    // A cell given the text it already shows tells the table nothing, and nothing repaints.
    newestTable->setText(row, column, text);
    if (column == DeathsColumn)
        tally.showDeaths(row, text);
}

void MainWindow::setCellNumber(int row, int column, double value)
{
    // The text is made again only when the value differs from the one last shown at this
    // position (of whichever panel).
    setCellText(row, column, shownNumbers[row][column].text(value));
}

void MainWindow::setCharacter(int row, std::uint32_t character)
{
    tally.showCharacter(row, character);
    if (auto* label = qobject_cast<PictureLabel*>(characterLabel(newestTable, row)))
        label->setPicture(picture(QStringLiteral("characters/") +
                                  QString::fromUtf8(characterName(character)) +
                                  QStringLiteral(".png")));
}

void MainWindow::setStage(const char* stageName)
{
    if (auto* label = qobject_cast<PictureLabel*>(currentStageLabel()))
        label->setPicture(picture(QStringLiteral("stages/") + QString::fromUtf8(stageName) +
                                  QStringLiteral(".png")));
}

void MainWindow::openNextPanel()
{
    addGamePanel();
}

void MainWindow::openNextPanelKeepingPictures()
{
    // The closed panel stays in the window, and with it the pictures to copy.
    PictureLabel* previous[4];
    for (int row = 1; row <= 4; ++row)
        previous[row - 1] = qobject_cast<PictureLabel*>(characterLabel(newestTable, row));
    addPanel(true);
    for (int row = 1; row <= 4; ++row) {
        auto* label = qobject_cast<PictureLabel*>(characterLabel(newestTable, row));
        if (label && previous[row - 1])
            label->showSameAs(*previous[row - 1]);
    }
}

int MainWindow::score(int port) const
{
    return scores[port - 1];
}

void MainWindow::setScore(int port, int games)
{
    scores[port - 1] = games;
}
