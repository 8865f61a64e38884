#pragma once

#include <cstdint>

// One entry of the program's stream of figures: a message the service link forms, the id
// the service sent, or a mark of the tracker's (attached, detached, a tick has ended). Texts
// and keys are borrowed: they are valid only while the event is being handed out, so a sink
// that keeps one copies it.
struct FigureEvent
{
    enum class Kind
    {
        Name,       // player, text: a name typed by the user
        Value,      // player, key, value: a figure of one player
        Text,       // player, key, text: a text of one player (the character)
        GameText,   // key, text: a text of the game (the stage)
        GameNumber, // key, number: a number of the game (the seconds)
        NewRound,   // a game has ended and the next panel is open
        Reset,      // the series starts afresh
        Scores,     // text: the series score as the window shows it
        Id,         // text: the id the service sent; link: the series page it leads to
        Attach,     // the emulator's game is being read
        Detach,     // the emulator's game is no longer read
        TickEnd,    // the end of one tick: everything it changed has been handed out
    };

    Kind kind;
    int player = 0;
    const char* key = "";
    const char* text = "";
    const char* link = "";
    double value = 0.0;
    std::int64_t number = 0;

    static FigureEvent name(int player, const char* text)
    {
        FigureEvent event{Kind::Name};
        event.player = player;
        event.text = text;
        return event;
    }
    static FigureEvent figure(int player, const char* key, double value)
    {
        FigureEvent event{Kind::Value};
        event.player = player;
        event.key = key;
        event.value = value;
        return event;
    }
    static FigureEvent playerText(int player, const char* key, const char* text)
    {
        FigureEvent event{Kind::Text};
        event.player = player;
        event.key = key;
        event.text = text;
        return event;
    }
    static FigureEvent gameText(const char* key, const char* text)
    {
        FigureEvent event{Kind::GameText};
        event.key = key;
        event.text = text;
        return event;
    }
    static FigureEvent gameNumber(const char* key, std::int64_t number)
    {
        FigureEvent event{Kind::GameNumber};
        event.key = key;
        event.number = number;
        return event;
    }
    static FigureEvent scores(const char* text)
    {
        FigureEvent event{Kind::Scores};
        event.text = text;
        return event;
    }
    static FigureEvent id(const char* id, const char* link)
    {
        FigureEvent event{Kind::Id};
        event.text = id;
        event.link = link;
        return event;
    }
    static FigureEvent mark(Kind kind) { return FigureEvent{kind}; }
};
