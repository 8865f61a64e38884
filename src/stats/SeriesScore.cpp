#include "stats/SeriesScore.h"

void creditSoleSurvivor(int (&scores)[4], const bool (&present)[4], const QString (&deaths)[4])
{
    bool standing[4];
    int standingCount = 0;
    for (int i = 0; i < 4; ++i) {
        // "4" means every stock is lost; the test is on the text as shown.
        standing[i] = present[i] && deaths[i] != QLatin1String("4");
        if (standing[i])
            ++standingCount;
    }
    if (standingCount != 1)
        return;
    for (int i = 0; i < 4; ++i) {
        if (present[i] && scores[i] == -1)
            scores[i] = 0;
        if (standing[i])
            ++scores[i];
    }
}

QString seriesScoreText(const int (&scores)[4])
{
    QString text;
    for (int score : scores) {
        if (score != -1)
            text += QString::number(score) + QStringLiteral(" - ");
    }
    // Two, not three: the blank after the last number stays.
    if (text.size() > 2)
        text.chop(2);
    return text;
}
