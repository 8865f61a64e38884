#pragma once

#include <string_view>

// The figures a setup reports for each player, in one table: the key in the service's
// messages and the feed, the column that stores it in the service's database, and the token
// that asks the local query server for it. Adding a figure is adding a row here (and the
// handler that measures it).
enum class Figure
{
    Suicides,
    Stocks,
    Damage,
    Kills,
    Actions,
    Rolls,
    SpotDodges,
    AirDodges,
    ShieldedPercentage,
    ClosestPercentage,
    AbovePercentage,
};

struct FigureKey
{
    Figure figure;
    const char* key;      // "update" messages, the feed and the API's JSON
    const char* column;   // the service's game_players table
    const char* queryKey; // the local query server's token
};

inline constexpr FigureKey FigureKeys[] = {
    {Figure::Suicides, "suicides", "suicides", "suicides"},
    {Figure::Stocks, "stocks", "stocks", "stocks"},
    {Figure::Damage, "damage", "damage", "damage"},
    {Figure::Kills, "kills", "kills", "kills"},
    {Figure::Actions, "actions", "actions", "actions"},
    {Figure::Rolls, "rolls", "rolls", "rolls"},
    {Figure::SpotDodges, "spotDodges", "spot_dodges", "spotDodges"},
    {Figure::AirDodges, "airDodges", "air_dodges", "airDodges"},
    {Figure::ShieldedPercentage, "shieldedPercentage", "shielded_percentage", "shieldPercentage"},
    {Figure::ClosestPercentage, "closestPercentage", "closest_percentage", "closestPercentage"},
    {Figure::AbovePercentage, "abovePercentage", "above_percentage", "abovePercentage"},
};

inline constexpr int FigureCount = int(sizeof FigureKeys / sizeof FigureKeys[0]);

// The row of a figure; the table lists the figures in their enum's order.
constexpr const FigureKey& figureKey(Figure figure)
{
    return FigureKeys[int(figure)];
}

// The index of a message key in the table, or -1 for a key that is no figure.
int figureIndex(std::string_view key);
// The index of a query token in the table, or -1.
int figureIndexOfQuery(std::string_view token);
