#include "game/Game.h"
#include "tests/game/RecordFiller.h"

#include <QtTest>
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

// The GUI thread writes the record on every tick and resets it; query threads read single
// fields meanwhile. Run under ThreadSanitizer too: it must report nothing.
class TestConcurrency : public QObject
{
    Q_OBJECT

private slots:
    void readersSeeWholeValuesWhileTheRecordIsWritten()
    {
        Game game;
        std::atomic<bool> stop{false};
        std::atomic<long> reads{0};
        std::atomic<int> badValues{0};

        // Every value the writer stores is k + 0.5 (doubles and floats) or a whole number
        // below 100000; zero after a reset. Anything else would be a torn or invented read.
        auto plausible = [](double v) {
            return v == 0.0 ||
                   (v > 0 && v < 100000 && (v - std::floor(v) == 0.5 || v == std::floor(v)));
        };

        auto reader = [&] {
            while (!stop.load()) {
                double sum =
                    game.menu.value + game.stage.value + game.secondsLeft.value + game.seconds;
                for (int i = 0; i < 4; ++i) {
                    const Player& p = game.player(i);
                    const double figures[] = {
                        p.aboveFraction, p.actions,         p.apm, p.closestFraction,
                        p.damage.value,  p.averageDistance, p.dpm, p.shieldedFraction};
                    for (double f : figures)
                        if (!plausible(f))
                            ++badValues;
                    sum += p.killTotal() + p.rolls + p.spotDodges + p.airDodges + p.stocks.value +
                           p.suicides.value;
                }
                if (sum < 0)
                    ++badValues;
                ++reads;
            }
        };

        std::vector<std::thread> readers;
        for (int i = 0; i < 3; ++i)
            readers.emplace_back(reader);

        // Write until the readers have really overlapped with the writes.
        for (int tick = 0; tick < 20000 || reads.load() < 3000; ++tick) {
            const std::uint32_t k = tick % 1000;
            writeEveryField(game, k, {0x80, k, k + 0.5, k + 0.5});
            if (tick % 97 == 0)
                game.resetGame();
        }
        stop = true;
        for (auto& t : readers)
            t.join();

        QCOMPARE(badValues.load(), 0);
        QVERIFY(reads.load() > 0);
    }
};

QTEST_APPLESS_MAIN(TestConcurrency)
#include "tst_concurrency.moc"
