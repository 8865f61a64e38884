/*
 * Cuts streams into lines with a LineReader limited to 8 bytes and checks the lines, the dropped
 * ones and the bytes left waiting. Each piece is drained before the next is appended, so a row's
 * cuts decide what the reader has to carry over.
 */
#include "protocol/LineReader.h"

#include <QtTest>

class TestLineReader : public QObject
{
    Q_OBJECT

private slots:
    void lines_data()
    {
        QTest::addColumn<QByteArrayList>("pieces");
        QTest::addColumn<QByteArrayList>("lines"); // "<overlong>" for a dropped line
        // Bytes held for a line without its end: "ab\ncd" leaves 2.
        QTest::addColumn<int>("pending");

        // The reader in this test keeps lines of up to 8 bytes.
        QTest::newRow("whole lines")
            << QByteArrayList{"ab\ncd\n"} << QByteArrayList{"ab", "cd"} << 0;
        QTest::newRow("empty lines") << QByteArrayList{"\n\n"} << QByteArrayList{"", ""} << 0;
        QTest::newRow("partial line waits")
            << QByteArrayList{"ab\ncd"} << QByteArrayList{"ab"} << 2;
        QTest::newRow("line across pieces")
            << QByteArrayList{"a", "b", "c\n"} << QByteArrayList{"abc"} << 0;
        QTest::newRow("carriage return kept")
            << QByteArrayList{"id\r\n"} << QByteArrayList{"id\r"} << 0;
        // The newline does not count towards the 8 bytes.
        QTest::newRow("longest line")
            << QByteArrayList{"12345678\n"} << QByteArrayList{"12345678"} << 0;
        QTest::newRow("complete overlong line")
            << QByteArrayList{"123456789\nok\n"} << QByteArrayList{"<overlong>", "ok"} << 0;
        // The limit is passed at 5 + 4 = 9 bytes. Everything up to the newline is then dropped
        // with one report, even "abcdefgh", which alone would fit.
        QTest::newRow("growing overlong line")
            << QByteArrayList{"12345", "6789", "abcdefgh", "ij\nok\n"}
            << QByteArrayList{"<overlong>", "ok"} << 0;
        // Reported before any newline comes, and the dropped bytes do not count as pending.
        QTest::newRow("overlong line without end")
            << QByteArrayList{"123456789", "abcdefghijkl", "mnop"} << QByteArrayList{"<overlong>"}
            << 0;
    }

    void lines()
    {
        QFETCH(QByteArrayList, pieces);
        QFETCH(QByteArrayList, lines);
        QFETCH(int, pending);

        LineReader reader(8);
        QByteArrayList got;
        for (const QByteArray& piece : pieces) {
            reader.append(piece);
            QByteArray line;
            for (;;) {
                const LineReader::Result result = reader.next(&line);
                if (result == LineReader::Result::NeedMore)
                    break;
                got << (result == LineReader::Result::Line ? line : "<overlong>");
            }
        }
        QCOMPARE(got, lines);
        QCOMPARE(reader.pending(), pending);
    }
};

QTEST_GUILESS_MAIN(TestLineReader)
#include "tst_linereader.moc"
