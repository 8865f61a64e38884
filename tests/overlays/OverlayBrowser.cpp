/*
 * Drives a Node script through its standard input and output: a request is one line of text, its
 * answer one line of JSON. start() must have succeeded before anything is asked, and the number
 * open() returns names the page in later calls. Requests go through command(), which keeps the
 * reason for a failure in lastError.
 */
#include "tests/overlays/OverlayBrowser.h"

#include <QJsonDocument>
#include <QTest>

namespace {

// Chromium may take several seconds to load a page on a busy machine.
constexpr int AnswerTimeoutMs = 60000;

} // namespace

// Asks first, so that the script can close its browser, and kills only after ten seconds without
// an end.
OverlayBrowser::~OverlayBrowser()
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.write("quit\n");
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

bool OverlayBrowser::start()
{
    // The script's error output goes to the test's own, leaving standard output to the answers.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral("node"), {QStringLiteral(RINGSIDE_OVERLAYPAGES_JS)});
    if (!process.waitForStarted(20000)) {
        lastError = QStringLiteral("node did not start: ") + process.errorString();
        return false;
    }
    return true;
}

int OverlayBrowser::open(const QUrl& url)
{
    const QJsonObject answer = command("open " + url.toEncoded());
    // A missing number would read as 0, so the key is looked for first.
    return answer.contains("page") ? answer["page"].toInt() : -1;
}

QJsonObject OverlayBrowser::read(int page)
{
    return command("read " + QByteArray::number(page));
}

bool OverlayBrowser::resize(int page, int width, int height)
{
    return command("size " + QByteArray::number(page) + ' ' + QByteArray::number(width) + ' ' +
                   QByteArray::number(height))
        .contains("size");
}

bool OverlayBrowser::screenshot(int page, const QString& file)
{
    return command("shot " + QByteArray::number(page) + ' ' + file.toUtf8()).contains("saved");
}

QJsonObject OverlayBrowser::command(const QByteArray& line)
{
    process.write(line + '\n');
    // Also stops when the process ends, rather than sitting out the full minute.
    const bool answered = QTest::qWaitFor(
        [this] { return process.canReadLine() || process.state() == QProcess::NotRunning; },
        AnswerTimeoutMs);
    if (!answered || !process.canReadLine()) {
        lastError = QStringLiteral("no answer to ") + QString::fromUtf8(line);
        return {{"error", lastError}};
    }
    // A line that is not JSON gives an empty object, which lacks the key callers look for and so
    // counts as failure.
    const QJsonObject answer = QJsonDocument::fromJson(process.readLine()).object();
    if (answer.contains("error"))
        lastError = answer["error"].toString();
    return answer;
}
