/*
 * Checks characterName() and stageName(), which turn a numeric id into the text shown for it. Each
 * lookup has a function that fills a table of ids and expected names and a test that runs once per
 * row. A last test goes over the character names again for what they need when used as file names.
 */
#include "game/Names.h"

#include <QtTest>
#include <utility>

class TestNames : public QObject
{
    Q_OBJECT

private slots:
    void characters_data()
    {
        QTest::addColumn<quint32>("id");
        QTest::addColumn<QString>("name");
        QTest::newRow("first") << 0u << "Captain Falcon";
        QTest::newRow("3") << 3u << "Mr. Game and Watch";
        QTest::newRow("19") << 19u << "Shiek";
        QTest::newRow("last fighter") << 25u << "Ganondorf";
        QTest::newRow("empty port") << 26u << "Empty";
        QTest::newRow("past the table") << 27u << "Unknown";
        // As a signed 32-bit number this id would be -1, so an upper bound checked on signed
        // values would let it through.
        QTest::newRow("largest") << 0xFFFFFFFFu << "Unknown";
        // Every other row of the table.
        const std::pair<quint32, const char*> rest[] = {
            {1, "Donkey Kong"},   {2, "Fox"},         {4, "Kirby"},       {5, "Bowser"},
            {6, "Link"},          {7, "Luigi"},       {8, "Mario"},       {9, "Marth"},
            {10, "Mewtwo"},       {11, "Ness"},       {12, "Peach"},      {13, "Pikachu"},
            {14, "Ice Climbers"}, {15, "Jigglypuff"}, {16, "Samus"},      {17, "Yoshi"},
            {18, "Zelda"},        {20, "Falco"},      {21, "Young Link"}, {22, "Dr. Mario"},
            {23, "Roy"},          {24, "Pichu"},
        };
        // With the rows above, each id from 0 to 27 is asked exactly once.
        for (const auto& [id, name] : rest)
            QTest::addRow("%u", id) << id << QString::fromLatin1(name);
    }
    void characters()
    {
        QFETCH(quint32, id);
        QFETCH(QString, name);
        QCOMPARE(QString::fromUtf8(characterName(id)), name);
    }

    void stages_data()
    {
        QTest::addColumn<quint32>("id");
        QTest::addColumn<QString>("name");
        QTest::newRow("0") << 0u << "Unknown";
        // The stage ids have gaps, so the rows next to known ids (9, 11, 27, 29, 35, 38) catch a
        // lookup that is off by one.
        QTest::newRow("below") << 9u << "Unknown";
        QTest::newRow("10") << 10u << "Yoshi's Story";
        QTest::newRow("11") << 11u << "Unknown";
        QTest::newRow("12") << 12u << "Fountain of Dreams";
        QTest::newRow("16") << 16u << "Pokemon Stadium";
        QTest::newRow("27") << 27u << "Unknown";
        QTest::newRow("28") << 28u << "Dream Land";
        QTest::newRow("29") << 29u << "Unknown";
        QTest::newRow("35") << 35u << "Unknown";
        QTest::newRow("36") << 36u << "Battlefield";
        QTest::newRow("37") << 37u << "Final Destination";
        QTest::newRow("38") << 38u << "Unknown";
        QTest::newRow("largest") << 0xFFFFFFFFu << "Unknown";
    }
    void stages()
    {
        QFETCH(quint32, id);
        QFETCH(QString, name);
        QCOMPARE(QString::fromUtf8(stageName(id)), name);
    }

    void everyNameIsAFileName()
    {
        // The range takes in 26 and 27, so "Empty" and "Unknown" are held to the same rule.
        for (quint32 id = 0; id <= 27; ++id) {
            const QString name = QString::fromUtf8(characterName(id));
            QVERIFY(!name.isEmpty());
            QVERIFY2(!name.contains('/'), qPrintable(name));
        }
    }
};

QTEST_APPLESS_MAIN(TestNames)
#include "tst_names.moc"
