#include "app/Replayer.h"

#include "app/Tracker.h"
#include "game/Game.h"
#include "net/RVClient.h"
#include "net/RVFeed.h"
#include "recording/RecordBytes.h"
#include "recording/ReplayNotifier.h"
#include "recording/ReplayProcessAccess.h"
#include "stats/FigureStream.h"
#include "ui/MainWindow.h"

#include <QCoreApplication>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSaveFile>
#include <cstdio>

using RecordingFormat::Frame;
using RecordingFormat::Item;

namespace {

// The next tick waits while the service link holds more than this unsent.
constexpr qint64 MaxUnsent = 256 * 1024;
// How long the replay waits for the service's id and for a feed client before it starts.
constexpr qint64 ListenerWait = 20000; // ms
// How long the end waits for the service link to send what it holds.
constexpr qint64 DrainWait = 20000; // ms

} // namespace

Replayer::Replayer(Options options) : QObject(nullptr), options(std::move(options))
{
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    connect(&timer, &QTimer::timeout, this, &Replayer::step);
}

Replayer::~Replayer() = default;

void Replayer::say(const QString& text)
{
    std::fprintf(stderr, "ringside-replay: %s\n", qPrintable(text));
}

bool Replayer::start(int& argc, char** argv)
{
    const QString name = options.file;
    // UTF-8, as the recording's files take their paths on every platform (QFile::encodeName
    // gives Windows' ANSI code page there).
    if (!reader.open(name.toStdString())) {
        using Refusal = RecordReader::Refusal;
        switch (reader.refusal()) {
        case Refusal::Unreadable:
            code = Unreadable;
            break;
        case Refusal::NotRecording:
            code = NotRecording;
            break;
        case Refusal::LaterVersion:
            code = LaterVersion;
            break;
        case Refusal::HeaderCut:
            code = CutShort;
            break;
        default:
            code = Damaged;
            break;
        }
        say(name + QStringLiteral(": ") + QString::fromStdString(reader.error()));
        return false;
    }

    // The first frame is the attach that found the emulator.
    const RecordReader::Status first = reader.next();
    if (first != RecordReader::Status::Frame || reader.kind() != Frame::Attach) {
        code = first == RecordReader::Status::Truncated ? CutShort : Damaged;
        const std::string why = first == RecordReader::Status::Broken ? reader.error()
                                : first == RecordReader::Status::Truncated
                                    ? "the recording is cut short before its first frame"
                                    : "the recording does not begin with its attach";
        say(name + QStringLiteral(": ") + QString::fromStdString(why));
        return false;
    }
    RecordIn in(reader.payload().data(), reader.payload().size());
    in.number(); // the attach is the recording's time 0
    std::string names[4];
    for (auto& text : names)
        text = in.text(RecordingFormat::MaxTextBytes);
    if (in.failed()) {
        code = Damaged;
        say(name + QStringLiteral(": the recording's first frame is damaged"));
        return false;
    }
    const std::size_t itemsAt = reader.payload().size() - in.left();
    script.begin(std::vector<std::uint8_t>(reader.payload().begin() + std::ptrdiff_t(itemsAt),
                                           reader.payload().end()));

    AgentParts parts;
    parts.access = std::make_unique<ReplayProcessAccess>(script);
    parts.notifier = std::make_unique<ReplayNotifier>(script);
    ReplayScript* replay = &script;
    parts.clock = [replay] { return replay->clock(std::chrono::steady_clock::now()); };

    Endpoints endpoints = programEndpoints();
    endpoints.statsHost = options.statsHost;
    endpoints.statsPort = options.statsPort;
    endpoints.queryPort = options.queryPort;
    // A window no one sees needs no pictures: the figures never depend on them.
    running = startProgram(argc, argv, endpoints, std::move(parts), QString(),
                           options.headless ? WindowPictures::None : WindowPictures::Shown);
    // Ticks come from the recording, not from the timer.
    running.tickTimer->stop();
    QObject::disconnect(running.tickTimer, nullptr, nullptr, nullptr);
    script.end();
    if (!script.mismatch().empty() || !running.tracker->isAttached()) {
        code = Mismatch;
        say(name + QStringLiteral(": the recording does not replay here: ") +
            QString::fromStdString(script.mismatch().empty() ? "its attach does not attach"
                                                             : script.mismatch()));
        return false;
    }

    // The names in the fields when the stretch began: shown, not sent again.
    for (int k = 0; k < 4; ++k)
        applyName(k + 1, names[k], false);
    script.setUserAction([this](Item kind, int player, const std::string& text) {
        if (kind == Item::Name)
            applyName(player, text, true);
        else
            pressReset();
    });

    if (!options.jsonOut.isEmpty() || !options.csvOut.isEmpty()) {
        MainWindow* window = running.window;
        exporter = std::make_unique<SeriesExport>(
            running.game, [window](int player) { return window->nameEdits[player - 1]->text(); });
        running.stream->addSink(exporter.get());
    }

    say(QStringLiteral("%1: a recording of Ringside %2, format %3")
            .arg(name, QString::fromStdString(reader.programVersion()))
            .arg(reader.formatVersion()));
    waited.start();
    QTimer::singleShot(0, this, &Replayer::waitForListeners);
    return true;
}

void Replayer::waitForListeners()
{
    // The service hears the same bytes as it did live only once it is connected (a score
    // goes out only then), and a feed client sees every frame only when it is there first.
    const bool serviceReady = options.statsHost.isEmpty() || !running.client->currentId().isEmpty();
    const bool feedReady =
        !options.waitForFeed || (running.feed && running.feed->clientCount() > 0);
    if ((!serviceReady || !feedReady) && waited.elapsed() < ListenerWait) {
        QTimer::singleShot(10, this, &Replayer::waitForListeners);
        return;
    }
    if (!serviceReady)
        say(QStringLiteral("the statistics service at %1 gave no id; replaying without waiting")
                .arg(options.statsHost));
    if (!feedReady)
        say(QStringLiteral("no feed client came; replaying without waiting"));
    clock.start();
    step();
}

void Replayer::step()
{
    if (done)
        return;
    // A slow service: wait until the link has sent most of what it holds.
    if (running.client->unsentBytes() > MaxUnsent) {
        timer.start(1);
        return;
    }
    if (!framePending) {
        const RecordReader::Status status = reader.next();
        if (status == RecordReader::Status::Finished) {
            end(Replayed, QString());
            return;
        }
        if (status == RecordReader::Status::Truncated) {
            end(CutShort, QStringLiteral("the recording is cut short; replayed up to its last "
                                         "complete frame"));
            return;
        }
        if (status == RecordReader::Status::Broken) {
            end(Damaged,
                QString::fromStdString(reader.error()) + QStringLiteral("; replayed up to there"));
            return;
        }
        framePending = true;
        frameTime = 0;
        if (reader.kind() == Frame::Tick) {
            RecordIn in(reader.payload().data(), reader.payload().size());
            frameTime = in.number();
            // Times only go forward; a damaged one is played at once.
            if (in.failed() || frameTime < lastTickTime)
                frameTime = lastTickTime;
            lastTickTime = frameTime;
        }
    }
    if (options.speed > 0 && reader.kind() == Frame::Tick) {
        const double due = double(frameTime) / 1000.0 / options.speed;
        const qint64 now = clock.elapsed();
        if (due > double(now) + 0.5) {
            timer.start(int(std::min(due - double(now), 1000.0)));
            return;
        }
    }
    framePending = false;
    if (!play())
        return;
    timer.start(0);
}

bool Replayer::play()
{
    const std::vector<std::uint8_t>& payload = reader.payload();
    RecordIn in(payload.data(), payload.size());
    switch (reader.kind()) {
    case Frame::Tick: {
        in.number();
        const std::size_t itemsAt = payload.size() - in.left();
        script.begin(
            std::vector<std::uint8_t>(payload.begin() + std::ptrdiff_t(itemsAt), payload.end()));
        running.tracker->tick();
        script.end();
        ++ticks;
        if (!script.mismatch().empty()) {
            end(Mismatch, QStringLiteral("the recording does not replay here (tick %1): %2")
                              .arg(ticks)
                              .arg(QString::fromStdString(script.mismatch())));
            return false;
        }
        return true;
    }
    case Frame::Name: {
        const int player = in.byte();
        const std::string text = in.text(RecordingFormat::MaxTextBytes);
        if (in.failed() || player < 1 || player > 4) {
            end(Damaged, QStringLiteral("a typed name in the recording is damaged"));
            return false;
        }
        applyName(player, text, true);
        return true;
    }
    case Frame::Reset:
        pressReset();
        return true;
    case Frame::Id: {
        const std::string id = in.text(RecordingFormat::MaxTextBytes);
        say(QStringLiteral("the recorded series had the id %1").arg(QString::fromStdString(id)));
        return true;
    }
    case Frame::End:
        return true; // the reader says Finished next
    case Frame::Attach:
        end(Damaged, QStringLiteral("the recording holds a second attach"));
        return false;
    }
    return true;
}

void Replayer::applyName(int player, const std::string& text, bool send)
{
    QLineEdit* edit = running.window->nameEdits[player - 1];
    const QString name = QString::fromUtf8(text.data(), int(text.size()));
    edit->setText(name);
    if (send)
        emit edit->textEdited(name); // as the user's typing: the service, then the window
    else
        running.window->setPlayerName(player, name);
}

void Replayer::pressReset()
{
    // The button's own signal, so that the window and the tracker act in their usual order.
    emit running.window->resetButton->released();
}

void Replayer::end(int exitCode, const QString& why)
{
    done = true;
    code = exitCode;
    outcome = why;
    const double seconds = double(lastTickTime) / 1e6;
    const double took = double(clock.nsecsElapsed()) / 1e9;
    if (!why.isEmpty())
        say(why);
    say(QStringLiteral("%1 ticks, %2 s of play, replayed in %3 s (%4 times real time)")
            .arg(ticks)
            .arg(seconds, 0, 'f', 1)
            .arg(took, 0, 'f', 2)
            .arg(took > 0 ? seconds / took : 0.0, 0, 'f', 0));
    if (exporter)
        exporter->finish();
    waited.start();
    drainAndExport();
}

void Replayer::drainAndExport()
{
    if (running.client->unsentBytes() > 0 && waited.elapsed() < DrainWait) {
        QTimer::singleShot(5, this, &Replayer::drainAndExport);
        return;
    }
    // A replay without a window ends here: the service gets the rest of the drain's time to
    // read what the system still holds for it, rather than the short wait of a program's end.
    if (options.headless)
        running.client->close(int(qMax<qint64>(0, DrainWait - waited.elapsed())));
    if (exporter && !writeExport() && code == Replayed)
        code = ExportFailed;
    emit finished(code);
}

bool Replayer::writeExport()
{
    bool written = true;
    const auto save = [&](const QString& path, const QByteArray& bytes) {
        if (path.isEmpty())
            return;
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() ||
            !file.commit()) {
            say(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
            written = false;
        }
    };
    save(options.jsonOut, exporter->json());
    save(options.csvOut, exporter->csv());
    return written;
}
