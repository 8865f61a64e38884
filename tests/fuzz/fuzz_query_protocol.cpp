// The query server's token handling: any bytes, in any pieces, give the same replies, all of
// them 16 bytes long, and never more replies than tokens.
#include "game/Game.h"
#include "net/QueryProtocol.h"
#include "tests/fuzz/FuzzInput.h"

#include <QByteArray>
#include <algorithm>
#include <cstdlib>

namespace {

// The id stays the same for both protocols of a run, so a difference between their replies can
// only come from how the bytes were cut.
QByteArray currentId()
{
    return QByteArrayLiteral("q3ZcV81a");
}

// Garbage figures, as a record may hold them: NaN, infinities, huge numbers.
void fillRecord(Game& game, const FuzzInput& input)
{
    // 2147483648 is one above the largest signed 32-bit integer and -2147483649 one below the
    // smallest, so a conversion to int meets both edges.
    static const double odd[] = {
        0.0,   -0.0, 1e300, -1e300, 2147483648.0, -2147483649.0, __builtin_nan(""), __builtin_inf(),
        12.75, -3.5};
    const std::size_t n = sizeof odd / sizeof odd[0];
    // The input's size picks where the list starts, and each player starts one further on. With 23
    // bytes, from is 3: player 0 gets -1e300 as actions and player 1 gets 2147483648.
    const std::size_t from = input.size() % n;
    game.stage.value = std::uint32_t(input.size() * 2654435761u);
    game.secondsLeft.value = std::uint32_t(input.size() * 40503u);
    game.menu.value = std::uint8_t(input.size());
    for (int i = 0; i < 4; ++i) {
        Player& p = game.player(i);
        p.actions = odd[(from + i) % n];
        p.apm = odd[(from + i + 1) % n];
        p.dpm = odd[(from + i + 2) % n];
        p.averageDistance = odd[(from + i + 3) % n];
        p.shieldedFraction = odd[(from + i + 4) % n];
        p.closestFraction = odd[(from + i + 5) % n];
        p.aboveFraction = odd[(from + i + 6) % n];
        p.damage.value = float(odd[(from + i + 7) % n]);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput input(data, size);
    // Kept from one input to the next; fillRecord overwrites the same fields every time, so none
    // of them carries a figure over from an earlier input.
    static Game game;
    fillRecord(game, input);

    QueryProtocol whole(&game, currentId);
    QByteArray wholeReplies;
    whole.receive(input.data(), int(input.size()), wholeReplies);

    QueryProtocol pieces(&game, currentId);
    QByteArray pieceReplies;
    for (std::size_t at = 0; at < input.size();) {
        const std::size_t n = std::min(input.nextPieceSize(), input.size() - at);
        pieces.receive(input.data() + at, int(n), pieceReplies);
        at += n;
    }

    // A NUL ends a token, so their number is the upper bound for the replies; bytes after the last
    // NUL are an unfinished token.
    const auto tokens = std::count(input.data(), input.data() + input.size(), '\0');
    if (wholeReplies != pieceReplies || wholeReplies.size() % QueryProtocol::ReplySize != 0 ||
        wholeReplies.size() / QueryProtocol::ReplySize > tokens)
        std::abort();
    return 0;
}
