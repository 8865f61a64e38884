// The platform defaults the program sets before its application object exists: each only
// where the user has not set the variable, an empty value included.
#include "app/PlatformDefaults.h"

#include <QtTest>

// Each row puts both variables into a known state, runs setPlatformDefaults and compares what the
// environment then holds with the row's last two columns. The rows share one process, so what one
// leaves behind is still there when the next begins.
class TestPlatformDefaults : public QObject
{
    Q_OBJECT

private slots:
    void userValuesWin_data();
    void userValuesWin();
};

void TestPlatformDefaults::userValuesWin_data()
{
    // "-" stands for a variable that is not set.
    QTest::addColumn<QString>("userIntegration");
    QTest::addColumn<QString>("userNoGlib");
    QTest::addColumn<QString>("integration");
    QTest::addColumn<QString>("noGlib");

    QTest::newRow("neither set") << "-"
                                 << "-"
                                 << "none"
                                 << "1";
    QTest::newRow("the user's integration") << "xcb_glx"
                                            << "-"
                                            << "xcb_glx"
                                            << "1";
    // Being set is what counts, not having text: QT_NO_GLIB is there but empty, so it must stay
    // empty and not become 1.
    QTest::newRow("GLib's loop kept by an empty value") << "-"
                                                        << ""
                                                        << "none"
                                                        << "";
    QTest::newRow("both the user's") << "xcb_egl"
                                     << "0"
                                     << "xcb_egl"
                                     << "0";
    QTest::newRow("an empty integration is the user's") << ""
                                                        << "-"
                                                        << ""
                                                        << "1";
}

void TestPlatformDefaults::userValuesWin()
{
    QFETCH(QString, userIntegration);
    QFETCH(QString, userNoGlib);
    QFETCH(QString, integration);
    QFETCH(QString, noGlib);

    // Skipping "-" would not do: without the unset, the second row would still find the QT_NO_GLIB
    // value of 1 left by the first.
    const auto prepare = [](const char* name, const QString& value) {
        if (value == "-")
            qunsetenv(name);
        else
            qputenv(name, value.toLatin1());
    };
    prepare("QT_XCB_GL_INTEGRATION", userIntegration);
    prepare("QT_NO_GLIB", userNoGlib);

    setPlatformDefaults();

    // For an unset variable qEnvironmentVariable returns a null string, which equals an empty one,
    // so the comparisons below could not tell the last row's empty integration from a missing
    // variable.
    QVERIFY(qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION"));
    QVERIFY(qEnvironmentVariableIsSet("QT_NO_GLIB"));
    QCOMPARE(qEnvironmentVariable("QT_XCB_GL_INTEGRATION"), integration);
    QCOMPARE(qEnvironmentVariable("QT_NO_GLIB"), noGlib);
}

QTEST_GUILESS_MAIN(TestPlatformDefaults)
#include "tst_platformdefaults.moc"
