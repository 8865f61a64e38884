#include "ui/X11WindowCover.h"

#include <QGuiApplication>
#include <QSocketNotifier>
#include <QWindow>
#include <cstdlib>

X11WindowCover::X11WindowCover(QWindow* window, QObject* parent) : WindowCover(parent)
{
    // DISPLAY: the display Qt connects to too, unless its -display option names another.
    connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        connection = nullptr;
        return;
    }
    // Event masks are per client: selecting on our connection leaves Qt's own mask alone.
    const uint32_t mask = XCB_EVENT_MASK_VISIBILITY_CHANGE;
    xcb_change_window_attributes(connection, xcb_window_t(window->winId()), XCB_CW_EVENT_MASK,
                                 &mask);
    xcb_flush(connection);
    notifier =
        new QSocketNotifier(xcb_get_file_descriptor(connection), QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &X11WindowCover::readEvents);
}

X11WindowCover::~X11WindowCover()
{
    if (connection)
        xcb_disconnect(connection);
}

void X11WindowCover::readEvents()
{
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
        // Errors (response type 0) and every other event are of no interest here.
        if ((event->response_type & 0x7f) == XCB_VISIBILITY_NOTIFY) {
            const auto* visibility = reinterpret_cast<xcb_visibility_notify_event_t*>(event);
            emit coveredChanged(visibility->state == XCB_VISIBILITY_FULLY_OBSCURED);
        }
        std::free(event);
    }
    if (xcb_connection_has_error(connection)) {
        // The display went away: stop watching and paint as usual.
        notifier->setEnabled(false);
        emit coveredChanged(false);
    }
}

WindowCover* WindowCover::create(QWindow* window, QObject* parent)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    auto* cover = new X11WindowCover(window, parent);
    if (cover->isWatching())
        return cover;
    delete cover;
    return nullptr;
}
