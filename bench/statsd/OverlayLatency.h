#pragma once

#include <QString>

// Overlays following stations through the service: `stations` setups each name a station and
// report a figure that rises every 50 ms; `viewers` WebSocket clients follow the stations
// (spread over them, and over the services when there are several, so that most follow a
// station another service holds). For every value a setup sent, the time until a frame
// at each following client shows it: p50, p99 and the largest, printed. `balanced`: the
// clients reach the services' feeds through HAProxy.
void measureOverlayLatency(const QString& database, int services, int stations, int viewers,
                           int seconds, bool balanced = false);
