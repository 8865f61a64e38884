#include "protocol/IdMessageReader.h"

#include <QtTest>

class TestIdMessageReader : public QObject
{
    Q_OBJECT

private slots:
    void ids_data()
    {
        QTest::addColumn<QByteArrayList>("pieces");
        QTest::addColumn<QByteArrayList>("ids");

        QTest::newRow("one message") << QByteArrayList{"id\nab12\n"} << QByteArrayList{"ab12"};
        QTest::newRow("cut everywhere")
            << QByteArrayList{"i", "d", "\na", "b1", "2", "\n"} << QByteArrayList{"ab12"};
        QTest::newRow("two messages")
            << QByteArrayList{"id\nfirst\nid\nsecond\n"} << QByteArrayList{"first", "second"};
        QTest::newRow("other lines first")
            << QByteArrayList{"hello\nid\nab\n"} << QByteArrayList{"ab"};
        QTest::newRow("empty id") << QByteArrayList{"id\n\n"} << QByteArrayList{""};
        QTest::newRow("id up to its NUL")
            << QByteArrayList{QByteArray("id\nab\0cd\n", 9)} << QByteArrayList{"ab"};
        QTest::newRow("id line up to its NUL")
            << QByteArrayList{QByteArray("id\0x\nab\n", 8)} << QByteArrayList{"ab"};
        QTest::newRow("carriage return is no id line")
            << QByteArrayList{"id\r\nab\r\n"} << QByteArrayList{};
        QTest::newRow("unfinished id waits") << QByteArrayList{"id\nab"} << QByteArrayList{};
        QTest::newRow("id line twice") << QByteArrayList{"id\nid\nab\n"} << QByteArrayList{"id"};
        QTest::newRow("overlong line cancels the id line")
            << QByteArrayList{"id\n", QByteArray(5000, 'x'), "\nab\nid\ncd\n"}
            << QByteArrayList{"cd"};
    }

    void ids()
    {
        QFETCH(QByteArrayList, pieces);
        QFETCH(QByteArrayList, ids);

        IdMessageReader reader;
        QByteArrayList got;
        for (const QByteArray& piece : pieces) {
            reader.append(piece);
            QByteArray id;
            while (reader.next(&id))
                got << id;
        }
        QCOMPARE(got, ids);
    }

    void clearForgetsAnIdLine()
    {
        IdMessageReader reader;
        reader.append("id\nab");
        QByteArray id;
        QVERIFY(!reader.next(&id));
        reader.clear();
        reader.append("cd\n");
        QVERIFY(!reader.next(&id));
    }
};

QTEST_APPLESS_MAIN(TestIdMessageReader)
#include "tst_idmessagereader.moc"
