/*
 * Feeds byte streams to an IdMessageReader and compares what comes out with the expected messages.
 * The ids rows use the next() that hands out bare ids, the messages rows the one that fills a
 * Message, which drain() turns into text so that whole runs compare as string lists. The rows fix
 * the protocol: commands count only once an id has come, names takes exactly four lines, and a
 * refused name spoils its command without shifting the lines after it. The last two tests check
 * that clear() drops this state.
 */
#include "protocol/IdMessageReader.h"

#include <QtTest>

namespace {

// Each message as one text: "id:ab", "names:a|b|c|d", "newSeries", "bad".
QStringList drain(IdMessageReader& reader)
{
    QStringList got;
    IdMessageReader::Message message;
    // Stops when the buffered bytes hold no further whole message; an unfinished one stays in the
    // reader, so the caller can append and drain again.
    while (reader.next(&message)) {
        switch (message.kind) {
        case IdMessageReader::Message::Kind::Id:
            got << "id:" + QString::fromUtf8(message.id);
            break;
        case IdMessageReader::Message::Kind::Names:
            got << "names:" + message.names.join('|');
            break;
        case IdMessageReader::Message::Kind::NewSeries:
            got << "newSeries";
            break;
        case IdMessageReader::Message::Kind::BadNames:
            got << "bad";
            break;
        }
    }
    return got;
}

} // namespace

class TestIdMessageReader : public QObject
{
    Q_OBJECT

private slots:
    void ids_data()
    {
        QTest::addColumn<QByteArrayList>("pieces");
        QTest::addColumn<QByteArrayList>("ids");

        QTest::newRow("one message") << QByteArrayList{"id\nab12\n"} << QByteArrayList{"ab12"};
        // The third piece both ends the "id" line and begins its value.
        QTest::newRow("cut everywhere")
            << QByteArrayList{"i", "d", "\na", "b1", "2", "\n"} << QByteArrayList{"ab12"};
        QTest::newRow("two messages")
            << QByteArrayList{"id\nfirst\nid\nsecond\n"} << QByteArrayList{"first", "second"};
        QTest::newRow("other lines first")
            << QByteArrayList{"hello\nid\nab\n"} << QByteArrayList{"ab"};
        QTest::newRow("empty id") << QByteArrayList{"id\n\n"} << QByteArrayList{""};
        // The length 9 is given because the array would otherwise end at the NUL. The reader drops
        // the rest of that line, "cd".
        QTest::newRow("id up to its NUL")
            << QByteArrayList{QByteArray("id\nab\0cd\n", 9)} << QByteArrayList{"ab"};
        QTest::newRow("id line up to its NUL")
            << QByteArrayList{QByteArray("id\0x\nab\n", 8)} << QByteArrayList{"ab"};
        // The lines are "id\r" and "ab\r"; the first does not equal "id", so no value is expected.
        QTest::newRow("carriage return is no id line")
            << QByteArrayList{"id\r\nab\r\n"} << QByteArrayList{};
        QTest::newRow("unfinished id waits") << QByteArrayList{"id\nab"} << QByteArrayList{};
        // The second "id" is the value of the first, which leaves "ab" as a plain line.
        QTest::newRow("id line twice") << QByteArrayList{"id\nid\nab\n"} << QByteArrayList{"id"};
        // The dropped line uses up the place of the value, so "ab" must not be taken for the id.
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

    // Commands with their arity, read whole and cut at every byte.
    void messages_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("messages");

        QTest::newRow("names after the id") << QByteArray("id\nab\nnames\nAnn\nBo\nCy\nDee\n")
                                            << QStringList{"id:ab", "names:Ann|Bo|Cy|Dee"};
        QTest::newRow("new series") << QByteArray("id\nab\nnewSeries\nid\ncd\n")
                                    << QStringList{"id:ab", "newSeries", "id:cd"};
        // The four lines after names are names whatever they say; read as commands, they would
        // give a false id and a new series.
        QTest::newRow("names called id and newSeries")
            << QByteArray("id\nab\nnames\nid\nnewSeries\nnames\nresume\nid\ncd\n")
            << QStringList{"id:ab", "names:id|newSeries|names|resume", "id:cd"};
        QTest::newRow("empty and UTF-8 names")
            << QByteArray("id\nab\nnames\n\nJos\xc3\xa9\n\xe3\x82\xa2\n \n")
            << QStringList{"id:ab", QString::fromUtf8("names:|Jos\xc3\xa9|\xe3\x82\xa2| ")};
        // Were names obeyed here, it would swallow "id", "ab", "newSeries" and "c" as its four
        // names.
        QTest::newRow("commands before the id are lines like others")
            << QByteArray("names\nid\nab\nnewSeries\nc\nd\n") << QStringList{"id:ab", "newSeries"};
        // Neither resume nor its token gives a message, and the command behind them is still
        // found.
        QTest::newRow("resume token and a command")
            << QByteArray("id\nab\nresume\ntok\nnewSeries\n") << QStringList{"id:ab", "newSeries"};
        QTest::newRow("names waits for its fourth line")
            << QByteArray("id\nab\nnames\na\nb\nc\n") << QStringList{"id:ab"};
        // "names\r" takes no names, so the "id" after it is a real id line.
        QTest::newRow("carriage return is no command")
            << QByteArray("id\nab\nnewSeries\r\nnames\r\nid\ncd\n")
            << QStringList{"id:ab", "id:cd"};
        // The dropped line still counts as the second name. Otherwise newSeries would be taken as
        // the fourth.
        QTest::newRow("overlong name keeps the arity")
            << QByteArray("id\nab\nnames\na\n" + QByteArray(5000, 'x') + "\nc\nd\nnewSeries\n")
            << QStringList{"id:ab", "bad", "newSeries"};
        QTest::newRow("name over 256 bytes")
            << QByteArray("id\nab\nnames\n" + QByteArray(257, 'x') + "\nb\nc\nd\n")
            << QStringList{"id:ab", "bad"};
        QTest::newRow("name of 256 bytes")
            << QByteArray("id\nab\nnames\n" + QByteArray(256, 'x') + "\nb\nc\nd\n")
            << QStringList{"id:ab", "names:" + QString(256, 'x') + "|b|c|d"};
        QTest::newRow("name with a control character")
            << QByteArray("id\nab\nnames\na\tb\nb\nc\nd\n") << QStringList{"id:ab", "bad"};
        // A name is refused for its NUL, whereas an id is cut there. The length 22 keeps the bytes
        // behind the NUL in the row.
        QTest::newRow("name with a NUL")
            << QByteArray("id\nab\nnames\na\0b\nb\nc\nd\n", 22) << QStringList{"id:ab", "bad"};
        // C2 85 is valid UTF-8 for U+0085, so neither the decoding nor a check for bytes below
        // 0x20 would catch it.
        QTest::newRow("name with a C1 control")
            << QByteArray("id\nab\nnames\na\xc2\x85\nb\nc\nd\n") << QStringList{"id:ab", "bad"};
        QTest::newRow("name that is not UTF-8")
            << QByteArray("id\nab\nnames\na\xff\nb\nc\nd\n") << QStringList{"id:ab", "bad"};
        // C3 opens a two-byte sequence, and the line ends before the second byte.
        QTest::newRow("name cut in its UTF-8")
            << QByteArray("id\nab\nnames\na\xc3\nb\nc\nd\n") << QStringList{"id:ab", "bad"};
    }

    void messages()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, messages);

        IdMessageReader whole;
        whole.append(bytes);
        QCOMPARE(drain(whole), messages);

        IdMessageReader pieces;
        QStringList got;
        // Draining after each byte puts a cut inside every line and UTF-8 sequence; the joined
        // results must equal those of the single read.
        for (int i = 0; i < bytes.size(); ++i) {
            pieces.append(bytes.mid(i, 1));
            got << drain(pieces);
        }
        QCOMPARE(got, messages);
    }

    void clearForgetsTheId()
    {
        // A new connection's commands count from its own id on.
        IdMessageReader reader;
        reader.append("id\nab\n");
        QCOMPARE(drain(reader), QStringList{"id:ab"});
        reader.clear();
        // With the old id kept, newSeries would be reported and names would wait with "id" and
        // "cd" as its first two names.
        reader.append("newSeries\nnames\nid\ncd\n");
        QCOMPARE(drain(reader), QStringList{"id:cd"});
    }

    void clearForgetsAnIdLine()
    {
        IdMessageReader reader;
        reader.append("id\nab");
        QByteArray id;
        QVERIFY(!reader.next(&id));
        reader.clear();
        // Both the "id" line and the partial "ab" must be gone: either "cd" or "abcd" as an id
        // would be wrong.
        reader.append("cd\n");
        QVERIFY(!reader.next(&id));
    }
};

QTEST_APPLESS_MAIN(TestIdMessageReader)
#include "tst_idmessagereader.moc"
