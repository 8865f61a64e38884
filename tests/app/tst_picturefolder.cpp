// Where the program finds its pictures: the working directory first, then the installed data
// folder next to the executable's, on real folders.
#include "app/PictureFolder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class TestPictureFolder : public QObject
{
    Q_OBJECT

private slots:
    void found_data();
    void found();
    void installedFolderFollowsTheExecutable();
};

void TestPictureFolder::found_data()
{
    // Folders under a fresh root: "work" is the working directory, "prefix/bin" holds the
    // executable, "prefix/share/ringside" is the installed data folder. `images` lists the
    // folders given an images/ folder, `plainFile` those given a file named images instead.
    QTest::addColumn<QStringList>("images");
    QTest::addColumn<QStringList>("plainFile");
    QTest::addColumn<QString>("expected");

    QTest::newRow("working directory first")
        << QStringList{"work", "prefix/share/ringside"} << QStringList{} << "work";
    QTest::newRow("installed folder when the working directory has none")
        << QStringList{"prefix/share/ringside"} << QStringList{} << "prefix/share/ringside";
    QTest::newRow("a file named images is no picture folder")
        << QStringList{"prefix/share/ringside"} << QStringList{"work"} << "prefix/share/ringside";
    QTest::newRow("nowhere") << QStringList{} << QStringList{"work"} << "";
    QTest::newRow("pictures beside the executable count on Windows only")
        << QStringList{"prefix/bin"} << QStringList{}
#ifdef Q_OS_WIN
        << "prefix/bin";
#else
        << "";
#endif
}

void TestPictureFolder::found()
{
    QFETCH(QStringList, images);
    QFETCH(QStringList, plainFile);
    QFETCH(QString, expected);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QDir dir(root.path());
    for (const char* folder : {"work", "prefix/bin", "prefix/share/ringside"})
        QVERIFY(dir.mkpath(folder));
    for (const QString& folder : images)
        QVERIFY(dir.mkpath(folder + "/images"));
    for (const QString& folder : plainFile) {
        QFile file(dir.filePath(folder + "/images"));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    const QString found = findPictureFolder(
        pictureFolders(dir.filePath("work"), dir.filePath("prefix/bin"), "../share/ringside"));
    QCOMPARE(found, expected.isEmpty() ? QString() : dir.filePath(expected));
}

void TestPictureFolder::installedFolderFollowsTheExecutable()
{
    // A moved install looks beside its own executable, not at the prefix it was built for.
    const QStringList folders =
        pictureFolders("/home/user", "/opt/elsewhere/bin", "../share/ringside");
    QCOMPARE(folders.value(0), QString("/home/user"));
    QCOMPARE(folders.value(1), QString("/opt/elsewhere/share/ringside"));
    // Without a known executable folder only the working directory is left.
    QCOMPARE(pictureFolders("/home/user", QString(), "../share/ringside"),
             QStringList{"/home/user"});
}

QTEST_APPLESS_MAIN(TestPictureFolder)
#include "tst_picturefolder.moc"
