#pragma once

#include "net/QueryProtocol.h"

#include <QByteArray>
#include <QVector>
#include <initializer_list>

// The bytes of the query protocol, as the tests write and expect them.

// The 16 bytes that answer with `text`.
inline QByteArray reply(const QByteArray& text)
{
    QByteArray block = text.left(QueryProtocol::ReplySize);
    block.append(QueryProtocol::ReplySize - block.size(), '\0');
    return block;
}

// The tokens, each ended by its NUL.
inline QByteArray tokens(std::initializer_list<const char*> list)
{
    QByteArray bytes;
    for (const char* token : list)
        bytes.append(token).append('\0');
    return bytes;
}

// One request asking every key once, every figure of all four players; `keys` receives the
// key answered by each reply in turn.
inline QByteArray everyKey(QVector<QByteArray>* keys)
{
    QByteArray request;
    for (const char* key : QueryProtocol::GameKeys) {
        request.append(key).append('\0');
        keys->append(key);
    }
    for (char p = '1'; p <= '4'; ++p) {
        for (const char* key : QueryProtocol::FigureKeys) {
            request.append('p').append(p).append('\0').append(key).append('\0');
            keys->append(key);
        }
    }
    return request;
}
