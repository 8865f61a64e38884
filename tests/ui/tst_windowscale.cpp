#include "ui/MainWindow.h"
#include "ui/PictureLabel.h"

#include <QApplication>
#include <QHash>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
#include <QTextStream>
#include <QtTest>

// The window at the scales of usual screens (QT_SCALE_FACTOR, as a desktop sets it): it grows
// with the scale, no button loses part of its text, and every picture is the one drawn for the
// scale, shown pixel for pixel. The scale is fixed when the application object is made, so
// each scale runs in a process of its own: this test started again with SCALE_CHILD set, which
// reports what it sees and saves a picture of the window (build/window-scale-SCALE.png).

namespace {

const char ChildVariable[] = "RINGSIDE_WINDOW_SCALE_CHILD";

// The child: the window with one game's pictures, measured once it is shown.
int reportWindow(int argc, char** argv)
{
    MainWindow window(argc, argv);
    window.setStage("Battlefield");
    // Ids as the game keeps them: Fox and Marth.
    window.setCharacter(1, 2);
    window.setCharacter(2, 9);
    QWidget* top = window.scrollArea->window();
    if (!QTest::qWaitForWindowExposed(top, 60000))
        return 3;

    int clipped = 0;
    for (QPushButton* button : top->findChildren<QPushButton*>()) {
        if (button->sizeHint().width() > button->width() ||
            button->sizeHint().height() > button->height())
            ++clipped;
    }
    const qreal ratio = top->devicePixelRatioF();
    int pictures = 0;
    int blurred = 0;
    for (PictureLabel* label : top->findChildren<PictureLabel*>()) {
        const QPixmap shown = label->pixmap(Qt::ReturnByValue);
        if (shown.isNull())
            continue;
        ++pictures;
        // Drawn for another scale, Qt would stretch it on the screen.
        if (qAbs(shown.devicePixelRatio() - ratio) > 0.01)
            ++blurred;
    }
    const QPixmap grabbed = top->grab();
    grabbed.save(QString::fromLocal8Bit(qgetenv(ChildVariable)), "PNG");

    QTextStream out(stdout);
    out << "ratio " << ratio << "\n"
        << "window " << top->width() << " " << top->height() << "\n"
        << "device " << grabbed.width() << " " << grabbed.height() << "\n"
        << "clipped " << clipped << "\n"
        << "pictures " << pictures << "\n"
        << "blurred " << blurred << "\n";
    return 0;
}

QHash<QString, QList<double>> runAtScale(const QString& scale)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(ChildVariable, QString("window-scale-%1.png").arg(scale));
    env.insert("QT_SCALE_FACTOR", scale);
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    QHash<QString, QList<double>> report;
    if (!child.waitForFinished(120000) || child.exitCode() != 0)
        return report;
    for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> words = line.split(' ');
        for (int i = 1; i < words.size(); ++i)
            report[QString::fromLatin1(words[0])] << words[i].toDouble();
    }
    return report;
}

} // namespace

class TestWindowScale : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void scaled_data();
    void scaled();

private:
    QList<double> atOne;
};

void TestWindowScale::initTestCase()
{
    atOne = runAtScale("1").value("window");
    QCOMPARE(atOne.size(), 2);
}

void TestWindowScale::scaled_data()
{
    QTest::addColumn<QString>("scale");
    for (const char* scale : {"1", "1.25", "1.5", "1.75", "2"})
        QTest::newRow(scale) << QString(scale);
}

void TestWindowScale::scaled()
{
    QFETCH(QString, scale);
    const auto report = runAtScale(scale);
    QVERIFY2(!report.isEmpty(), "the window did not show");
    const double factor = scale.toDouble();
    QCOMPARE(report.value("ratio").value(0), factor);
    // In window pixels the window is as at 100 %; on the screen it is `scale` times as large.
    const QList<double> window = report.value("window");
    const QList<double> device = report.value("device");
    QVERIFY2(qAbs(window.value(0) - atOne.value(0)) <= 2,
             qPrintable(QString("%1 wide, %2 at 100 %").arg(window.value(0)).arg(atOne.value(0))));
    QVERIFY(qAbs(device.value(0) - qRound(window.value(0) * factor)) <= 1);
    QVERIFY(qAbs(device.value(1) - qRound(window.value(1) * factor)) <= 1);
    QCOMPARE(report.value("clipped").value(0), 0.0);
    // The logo, the stage, two characters and two empty slots.
    QCOMPARE(report.value("pictures").value(0), 6.0);
    QCOMPARE(report.value("blurred").value(0), 0.0);
}

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsSet(ChildVariable))
        return reportWindow(argc, argv);
    QCoreApplication application(argc, argv);
    TestWindowScale test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_windowscale.moc"
