#pragma once

#include <QByteArray>
#include <functional>
#include <string_view>

struct Game;
struct Player;

// One query connection's conversation, without the socket: received bytes go in, the
// 16-byte replies come out. Tokens end with a NUL; a game key is answered at once, a
// player token ("p1".."p4") selects the player whose figure the very next token names.
// Reads the record only through its shared values, so it may run on any thread.
class QueryProtocol
{
public:
    using IdSource = std::function<QByteArray()>;

    static constexpr int ReplySize = 16;
    // A token that reaches this many bytes without its NUL cannot be a key: its bytes are
    // dropped up to its NUL and it counts as an unknown token.
    static constexpr int TokenLimit = 64;

    // Every key the server answers: game keys on their own, figure keys after "p1".."p4".
    static constexpr const char* GameKeys[] = {"id", "menu", "stage", "secondsLeft", "seconds"};
    static constexpr const char* FigureKeys[] = {"abovePercentage",
                                                 "actions",
                                                 "airDodges",
                                                 "apm",
                                                 "closestPercentage",
                                                 "damage",
                                                 "distanceFromCenter",
                                                 "dpm",
                                                 "kills",
                                                 "rolls",
                                                 "shieldPercentage",
                                                 "spotDodges",
                                                 "stocks",
                                                 "suicides"};

    QueryProtocol(const Game* game, IdSource currentId);

    // Cuts `size` received bytes into tokens and appends one reply per answered token.
    // A token cut off at the end is kept and joined with the bytes of the next call.
    void receive(const char* data, int size, QByteArray& replies);

    bool playerSelected = false; // the next token is a figure key of `playerToken`
    QByteArray playerToken;      // the last player token, "p1".."p4"

private:
    void handleToken(std::string_view token, QByteArray& replies);
    void handleOverlongToken(QByteArray& replies);
    void answerGameKey(std::string_view token, QByteArray& replies) const;
    void answerFigure(const Player& player, std::string_view token, QByteArray& replies) const;
    void keepPartialToken(const char* data, int length);

    const Game* game;
    IdSource currentId;

    char partial[TokenLimit]; // the start of a token still waiting for its NUL
    int partialLength = 0;
    bool discarding = false; // inside an overlong token, dropping bytes up to its NUL
};
