#pragma once

#include <QJsonObject>
#include <QStringList>

// Every token the query server answers, game keys first, then each port's figures.
QStringList allTokens();

// What the query server would answer for allTokens(), from a feed client's state.
QStringList answersFrom(const QJsonObject& state);
